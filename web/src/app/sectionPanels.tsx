// The screens of the personal sections, as the frame mounts them.
export { ChannelsScreen } from "../channels/ChannelsScreen";
export { MediaLibraryScreen } from "../library/MediaLibraryScreen";
export { MessengerScreen } from "../messenger/MessengerScreen";
import type { NavigationRequest } from "../links/navigation";

export interface NavigableScreenProps {
  navigationRequest: NavigationRequest | null;
  onNavigationHandled: (id: string) => void;
}
