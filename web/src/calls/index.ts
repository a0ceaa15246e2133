// What other screens use of the calls area.
export { CallOverlay } from "./CallOverlay";
export type { CallConversation, CallOverlayProps } from "./CallOverlay";
