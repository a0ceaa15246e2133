// The page's one road to the native host: commands, events and the shell plugins.
import { noteFailure, refusalOf, type RequestBinding } from "./binding";
import { shellBridge } from "./detect";

export { isDesktopShell, shellBridge } from "./detect";

export const shellUnavailableText = "Die Desktop-Laufzeit ist nicht verfügbar.";

/** The one text of a failure: an error's message, a native text as it comes. Decisions read this text. */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error ?? "");
}

// The status the workspace sender puts in front of its failures; only the outbox decisions read it.
const workspaceStatusPrefix = /^\[workspace-http-status:\d{3}\] /;

/** A fault of the program itself (a bad address, a type error), whose message is no text for the user. */
export function isProgramFault(error: unknown): boolean {
  return (
    error instanceof TypeError ||
    error instanceof RangeError ||
    error instanceof SyntaxError ||
    error instanceof ReferenceError ||
    error instanceof URIError ||
    error instanceof EvalError
  );
}

/**
 * A failure as a screen shows it: a native text as it comes and an error's message, both without the
 * workspace status prefix. A fault of the program, or a failure without text, shows `general` when given.
 */
export function displayText(error: unknown, general?: string): string {
  if (general !== undefined && isProgramFault(error)) return general;
  const text = errorText(error).replace(workspaceStatusPrefix, "");
  return text || general || "";
}

/** A failure in its standard text form (an error's name, a colon and its message), as `displayText` shows it. */
export function failureText(error: unknown, general?: string): string {
  if (general !== undefined && isProgramFault(error)) return general;
  if (error instanceof Error) {
    const message = displayText(error);
    return message ? `${error.name}: ${message}` : error.name;
  }
  return displayText(error, general);
}

/**
 * Invokes a native command; rejects with the command's error text as it comes. A bound command is
 * refused, and nothing sent, once its user or workspace membership is no longer the current one.
 */
export function invoke<T = unknown>(command: string, args?: Record<string, unknown>, binding?: RequestBinding): Promise<T> {
  const bridge = shellBridge();
  if (!bridge) return Promise.reject(shellUnavailableText);
  const refused = refusalOf(binding);
  if (refused) return refused;
  let answer: Promise<T>;
  try {
    answer = (args === undefined ? bridge.invoke(command) : bridge.invoke(command, args)) as Promise<T>;
  } catch (error) {
    noteFailure(error);
    return Promise.reject(error);
  }
  return Promise.resolve(answer).catch((error: unknown) => {
    noteFailure(error);
    throw error;
  });
}

/** A command road bound to one session or membership. */
export type BoundInvoke = <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;

export function boundInvoke(binding: RequestBinding | undefined): BoundInvoke {
  return (command, args) => invoke(command, args, binding);
}

export type UnlistenFn = () => void;

/**
 * Subscribes to a shell event. The returned function removes the listener; calling it
 * before the registration completed removes the listener as soon as it exists, and no
 * payload reaches the handler after it was called.
 */
export async function listen(event: string, handler: (payload: unknown) => void): Promise<UnlistenFn> {
  const bridge = shellBridge();
  if (!bridge || typeof bridge.listen !== "function") throw shellUnavailableText;
  let active = true;
  const id = await bridge.listen(event, (payload) => {
    if (active) handler(payload);
  });
  return () => {
    if (!active) return;
    active = false;
    void unlisten(event, id).catch(() => undefined);
  };
}

export function unlisten(event: string, id: number): Promise<void> {
  const bridge = shellBridge();
  if (!bridge || typeof bridge.unlisten !== "function") return Promise.reject(shellUnavailableText);
  return bridge.unlisten(event, id);
}

/** Listens for an event until the returned stop function runs; registration failures are ignored. */
export function listenWhileActive(event: string, handler: (payload: unknown) => void): () => void {
  let stopped = false;
  let remove: UnlistenFn | null = null;
  listen(event, (payload) => {
    if (!stopped) handler(payload);
  }).then(
    (fn) => {
      if (stopped) fn();
      else remove = fn;
    },
    () => undefined,
  );
  return () => {
    stopped = true;
    remove?.();
    remove = null;
  };
}

/** A callback channel for a command argument (progress messages); fails outside the shell. */
export function callbackChannel(handler: (message: unknown) => void): unknown {
  const bridge = shellBridge();
  if (!bridge || typeof bridge.channel !== "function") throw shellUnavailableText;
  return bridge.channel(handler);
}

export const shellEvents = {
  deepLinkNewUrl: "deep-link://new-url",
  automationNavigation: "quorin-automation-navigation",
} as const;

// Plugin commands the page calls directly.
export const plugins = {
  deepLinkCurrent: () => invoke<string[] | null>("plugin:deep-link|get_current"),
  setAppTheme: (theme: "light" | "dark") => invoke<void>("plugin:app|set_app_theme", { theme }),
  autostartIsEnabled: () => invoke<boolean>("plugin:autostart|is_enabled"),
  autostartEnable: () => invoke<void>("plugin:autostart|enable"),
  autostartDisable: () => invoke<void>("plugin:autostart|disable"),
  openUrl: (url: string) => invoke<void>("plugin:opener|open_url", { url }),
  updaterCheck: (args?: Record<string, unknown>) => invoke<unknown>("plugin:updater|check", args),
  updaterDownloadAndInstall: (rid: number, onEvent: (message: unknown) => void) =>
    invoke<void>("plugin:updater|download_and_install", { onEvent: callbackChannel(onEvent), rid }),
  closeResource: (rid: number) => invoke<void>("plugin:resources|close", { rid }),
};
