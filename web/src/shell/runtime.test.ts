import { expect, test } from "vitest";
import { autostartStorageKey, reconcileAutostart, restoreVisibleRestart, runAutostartTask, setAutostart, visibleRestartStorageKey } from "./runtime";
import { installFakeShell, Rejection } from "../test/fakeShell";

function autostartShell(initial: boolean, honours = true) {
  let enabled = initial;
  return installFakeShell({
    "plugin:autostart|is_enabled": () => enabled,
    "plugin:autostart|enable": () => {
      if (honours) enabled = true;
    },
    "plugin:autostart|disable": () => {
      if (honours) enabled = false;
    },
  });
}

test("first run enables autostart and stores it; a refusal stores nothing", async () => {
  autostartShell(false);
  await expect(reconcileAutostart(true)).resolves.toBe(true);
  expect(localStorage.getItem(autostartStorageKey)).toBe("enabled");
  localStorage.clear();
  autostartShell(false, false);
  await expect(reconcileAutostart(true)).rejects.toBe("Der Autostart wurde vom Betriebssystem nicht aktiviert.");
  expect(localStorage.getItem(autostartStorageKey)).toBeNull();
});

test("the system's state wins over a stored choice and nothing is switched", async () => {
  localStorage.setItem(autostartStorageKey, "disabled");
  const shell = autostartShell(true);
  await expect(reconcileAutostart(true)).resolves.toBe(true);
  expect(localStorage.getItem(autostartStorageKey)).toBe("enabled");
  expect(shell.callsOf("plugin:autostart|disable")).toHaveLength(0);
});

test("tasks run one after another and a failing task does not stop the queue", async () => {
  const order: string[] = [];
  let release!: () => void;
  const first = runAutostartTask(
    () =>
      new Promise<void>((_, reject) => {
        release = () => {
          order.push("first");
          reject(new Error("x"));
        };
      }),
  );
  const second = runAutostartTask(async () => {
    order.push("second");
    return 2;
  });
  await Promise.resolve();
  expect(order).toEqual([]);
  release();
  await expect(first).rejects.toThrow("x");
  await expect(second).resolves.toBe(2);
  expect(order).toEqual(["first", "second"]);
});

test("setAutostart reports a refused disable; outside the shell it only stores", async () => {
  autostartShell(true, false);
  await expect(setAutostart(false, true)).rejects.toBe("Der Autostart wurde vom Betriebssystem nicht deaktiviert.");
  expect(localStorage.getItem(autostartStorageKey)).toBeNull();
  await expect(setAutostart(false, false)).resolves.toBe(false);
  expect(localStorage.getItem(autostartStorageKey)).toBe("disabled");
});

test("visible restart: marker leads to showing the window, without marker nothing happens", async () => {
  const shell = installFakeShell({ desktop_restore_visible_restart: false, desktop_show_main_window: null });
  await expect(restoreVisibleRestart(true)).resolves.toBe(false);
  expect(shell.callsOf("desktop_show_main_window")).toHaveLength(0);
  localStorage.setItem(visibleRestartStorageKey, "pending");
  await expect(restoreVisibleRestart(true)).resolves.toBe(true);
  expect(shell.callsOf("desktop_show_main_window")).toHaveLength(1);
  expect(localStorage.getItem(visibleRestartStorageKey)).toBeNull();
  localStorage.setItem(visibleRestartStorageKey, "pending");
  shell.answers.set("desktop_show_main_window", new Rejection("Main window unavailable"));
  await expect(restoreVisibleRestart(true)).rejects.toBe("Main window unavailable");
  expect(localStorage.getItem(visibleRestartStorageKey)).toBe("pending");
});

test("outside the shell nothing is invoked", async () => {
  await expect(reconcileAutostart(false)).resolves.toBe(false);
  await expect(restoreVisibleRestart(false)).resolves.toBe(false);
});
