// Desktop notification permission and the test notification, native inside the shell, the browser's outside.
import { invoke } from "../shell/shell";

export type PermissionState = "granted" | "denied" | "default" | "unsupported";
const states: PermissionState[] = ["granted", "denied", "default", "unsupported"];

function browserNotification(): typeof Notification | undefined {
  return typeof window !== "undefined" && "Notification" in window ? window.Notification : undefined;
}

export async function readNotificationPermission(native: boolean, request = false): Promise<PermissionState> {
  if (native) {
    const answer = await invoke<unknown>("quorin_notification_permission", { request });
    if (typeof answer === "string" && (states as string[]).includes(answer)) return answer as PermissionState;
    throw new Error("Unknown native notification permission status.");
  }
  const api = browserNotification();
  if (!api) return "unsupported";
  const value = request ? await api.requestPermission() : api.permission;
  return (states as string[]).includes(value) ? (value as PermissionState) : "default";
}

export async function hasNativeNotificationPermission(): Promise<boolean> {
  return (await readNotificationPermission(true)) === "granted";
}

export async function showTestNotification(native: boolean, title: string, body: string): Promise<void> {
  if (native) {
    await invoke("quorin_notification_test", { title, body });
    return;
  }
  const api = browserNotification();
  if (!api || api.permission !== "granted") throw new Error("Notifications are not permitted.");
  new api(title, { body });
}
