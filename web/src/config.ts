// Build settings of the web UI (overridable at build time through VITE_ variables).
const env = import.meta.env as Record<string, string | undefined>;

/** The product's web domain: deep links on it are accepted, the sign-in card names it, and the pages
 *  the opener shows there (support) lie on it; the native build sets it with the opener's scope. */
export const webDomain = (env.VITE_QUORIN_WEB_DOMAIN || "quorin.app").toLowerCase();
/** `sourceChannel` of call requests sent to the mobile API. */
export const mobileApiSourceChannel = env.VITE_QUORIN_MOBILE_SOURCE_CHANNEL || "api";
/** `sourceChannel` of delegated call requests sent to the messenger API. */
export const messengerApiSourceChannel = env.VITE_QUORIN_MESSENGER_SOURCE_CHANNEL || "messenger";
/** XMPP domain of the realtime service; it is also the host of its secure WebSocket. */
export const realtimeXmppDomain = (env.VITE_QUORIN_REALTIME_DOMAIN || "realtime.quorin.app").toLowerCase();
/** The installed version, fixed at build time. */
export const appVersion = env.VITE_QUORIN_APP_VERSION || "0.1.104";
/** The web application's public address on the product's web domain: the support page, external file
 *  links, invitation links and web administration begin with it. */
export const webAppAddress = `https://${webDomain}`;
/** Base address of the team documents service; its verification page is the only one the screen reopens. */
export const documentsBase = env.VITE_QUORIN_DOCUMENTS_BASE || "https://documents.quorin.app";
/** Base address of the workspace API (the SCIM endpoint shown to owners lies below it). */
export const workspaceApiBase = (env.VITE_QUORIN_WORKSPACE_API_BASE || "https://workspaces.quorin.app").replace(/\/+$/, "");
/** Host names of the workspace file storage: the bucket's global and two regional spellings. */
export const workspaceStorageHosts: readonly string[] = (
  env.VITE_QUORIN_WORKSPACE_STORAGE_HOSTS ||
  "workspace-files.storage.quorin-cloud.net,workspace-files.storage.eu-central-1.quorin-cloud.net,workspace-files.storage-eu-central-1.quorin-cloud.net"
)
  .split(",")
  .map((host) => host.trim().toLowerCase())
  .filter((host) => host !== "");
/** Hosts of the call-control and media services: call tokens go only to these (https, wss). */
export const callHosts: readonly string[] = (env.VITE_QUORIN_CALL_HOSTS || "calls.quorin.app;media.calls.quorin.app")
  .split(/[;,\s]+/)
  .map((host) => host.trim().toLowerCase())
  .filter(Boolean);
