export type Density = "comfortable" | "compact";

export interface DisplayPreferences {
  density: Density;
  focusMode: boolean;
}

export const densityStorageKey = "quorin.desktop.density.v1";
export const focusModeStorageKey = "quorin.desktop.focus-mode.v1";

type StorageLike = Pick<Storage, "getItem" | "setItem">;

function defaultStorage(): StorageLike | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function readDisplayPreferences(storage: StorageLike | null = defaultStorage()): DisplayPreferences {
  try {
    return {
      density: storage?.getItem(densityStorageKey) === "compact" ? "compact" : "comfortable",
      focusMode: storage?.getItem(focusModeStorageKey) === "true",
    };
  } catch {
    return { density: "comfortable", focusMode: false };
  }
}

export function applyDisplayPreferences(
  preferences: DisplayPreferences,
  element: HTMLElement = document.documentElement,
): void {
  element.dataset.density = preferences.density;
  element.dataset.focusMode = preferences.focusMode ? "true" : "false";
}

export function storeDisplayPreferences(
  preferences: DisplayPreferences,
  storage: StorageLike | null = defaultStorage(),
): void {
  try {
    storage?.setItem(densityStorageKey, preferences.density);
    storage?.setItem(focusModeStorageKey, preferences.focusMode ? "true" : "false");
  } catch {
    // Storage failures are ignored.
  }
}

export function applyStoredDisplayPreferences(): DisplayPreferences {
  const preferences = readDisplayPreferences();
  applyDisplayPreferences(preferences);
  return preferences;
}
