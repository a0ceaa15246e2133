// Autostart, background web lock and visible-restart helpers shared by the root and the settings.
import { invoke, plugins } from "./shell";

export const autostartStorageKey = "quorin.desktop.autostart.v1";
export const visibleRestartStorageKey = "quorin.desktop.visible-restart.v1";
export const backgroundLockName = "quorin-desktop-background-runtime";

const notEnabledText = "Der Autostart wurde vom Betriebssystem nicht aktiviert.";
const notDisabledText = "Der Autostart wurde vom Betriebssystem nicht deaktiviert.";

function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStorage(key: string, value: string | null) {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // Storage failures are ignored.
  }
}

let autostartQueue: Promise<unknown> = Promise.resolve();

/** Runs autostart work one task after another; a failing task does not stop the queue. */
export function runAutostartTask<T>(task: () => Promise<T>): Promise<T> {
  const run = autostartQueue.then(task, task);
  autostartQueue = run.catch(() => undefined);
  return run;
}

export function reconcileAutostart(native: boolean): Promise<boolean> {
  if (!native) return Promise.resolve(false);
  return runAutostartTask(async () => {
    const stored = readStorage(autostartStorageKey);
    const enabled = (await plugins.autostartIsEnabled()) === true;
    if (stored === "enabled" || stored === "disabled") {
      writeStorage(autostartStorageKey, enabled ? "enabled" : "disabled");
      return enabled;
    }
    if (!enabled) {
      await plugins.autostartEnable();
      if ((await plugins.autostartIsEnabled()) !== true) throw notEnabledText;
    }
    writeStorage(autostartStorageKey, "enabled");
    return true;
  });
}

export function setAutostart(enabled: boolean, native: boolean): Promise<boolean> {
  return runAutostartTask(async () => {
    if (native) {
      await (enabled ? plugins.autostartEnable() : plugins.autostartDisable());
      const state = (await plugins.autostartIsEnabled()) === true;
      if (state !== enabled) throw enabled ? notEnabledText : notDisabledText;
    }
    writeStorage(autostartStorageKey, enabled ? "enabled" : "disabled");
    return enabled;
  });
}

interface LockManagerLike {
  request(name: string, options: { mode: "exclusive" }, callback: () => Promise<void>): Promise<unknown>;
}

export function holdBackgroundRuntimeLock(native: boolean): () => void {
  const locks = (typeof navigator === "undefined" ? undefined : (navigator as { locks?: LockManagerLike }).locks);
  if (!native || !locks || typeof locks.request !== "function") return () => undefined;
  let release: () => void = () => undefined;
  const released = new Promise<void>((resolve) => {
    release = resolve;
  });
  try {
    void Promise.resolve(locks.request(backgroundLockName, { mode: "exclusive" }, () => released)).catch(() => undefined);
  } catch {
    // A refused lock request is ignored.
  }
  return release;
}

export function markVisibleRestartPending(): void {
  writeStorage(visibleRestartStorageKey, "pending");
}

export function clearVisibleRestartPending(): void {
  writeStorage(visibleRestartStorageKey, null);
}

export async function restoreVisibleRestart(native: boolean): Promise<boolean> {
  if (!native) return false;
  if ((await invoke<boolean>("desktop_restore_visible_restart")) === true) {
    clearVisibleRestartPending();
    return true;
  }
  if (readStorage(visibleRestartStorageKey) === "pending") {
    await invoke("desktop_show_main_window");
    clearVisibleRestartPending();
    return true;
  }
  return false;
}
