export type Theme = "light" | "dark";

export const themeStorageKey = "quorin.desktop.theme.v1";

export function readStoredTheme(): Theme | null {
  try {
    const value = window.localStorage.getItem(themeStorageKey);
    return value === "light" || value === "dark" ? value : null;
  } catch {
    return null;
  }
}

export function applyTheme(theme: Theme, root: HTMLElement = document.documentElement): void {
  root.dataset.theme = theme;
  root.style.colorScheme = theme;
}

export function applyStoredTheme(): Theme {
  let theme = readStoredTheme();
  if (!theme) {
    let dark = false;
    try {
      dark = typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: dark)").matches;
    } catch {
      dark = false;
    }
    theme = dark ? "dark" : "light";
  }
  applyTheme(theme);
  return theme;
}

export function storeTheme(theme: Theme): void {
  try {
    window.localStorage.setItem(themeStorageKey, theme);
  } catch {
    // Storage failures are ignored.
  }
}
