// The native host injects this object at document start; its presence is read once per page.
export interface ShellBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen?(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten?(event: string, id: number): Promise<void>;
  channel?(handler: (message: unknown) => void): unknown;
}

declare global {
  interface Window {
    __QUORIN_SHELL__?: ShellBridge;
  }
}

let detected: ShellBridge | null | undefined;

export function shellBridge(): ShellBridge | null {
  if (detected === undefined) {
    const candidate = typeof window === "undefined" ? undefined : window.__QUORIN_SHELL__;
    detected = candidate && typeof candidate.invoke === "function" ? candidate : null;
  }
  return detected;
}

export function isDesktopShell(): boolean {
  return shellBridge() !== null;
}

/** Tests only: forget the detected bridge. */
export function resetShellDetectionForTests(): void {
  detected = undefined;
}

export type HostPlatform = "windows" | "linux" | "macos";

/** The system the program runs on, from the webview's user agent: Windows, Linux, else macOS. */
export function hostPlatform(agent = typeof navigator === "undefined" ? "" : navigator.userAgent || ""): HostPlatform {
  if (agent.includes("Windows")) return "windows";
  if (/linux/i.test(agent) && !/android/i.test(agent)) return "linux";
  return "macos";
}
