// The user's update preferences, kept in browser storage.
export type UpdateChannel = "stable" | "rollback";
export type UpdateMode = "automatic" | "notify";

export interface UpdatePreferences {
  channel: UpdateChannel;
  mode: UpdateMode;
}

export const updatePreferencesKey = "quorin.desktop.update-preferences.v1";
export const defaultUpdatePreferences: UpdatePreferences = { channel: "stable", mode: "automatic" };

/** A rollback channel always notifies only. */
export function normalizePreferences(preferences: UpdatePreferences): UpdatePreferences {
  return preferences.channel === "rollback" ? { channel: "rollback", mode: "notify" } : { ...preferences };
}

export function loadUpdatePreferences(): UpdatePreferences {
  let stored: string | null = null;
  try {
    stored = window.localStorage.getItem(updatePreferencesKey);
  } catch {
    return { ...defaultUpdatePreferences };
  }
  if (stored === null) return { ...defaultUpdatePreferences };
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return { ...defaultUpdatePreferences };
  }
  const record = parsed && typeof parsed === "object" ? (parsed as Record<string, unknown>) : {};
  const channel: UpdateChannel = record.channel === "rollback" ? "rollback" : "stable";
  if (channel === "rollback") return { channel, mode: "notify" };
  if (record.mode === "automatic" || record.mode === "notify") return { channel, mode: record.mode };
  return { ...defaultUpdatePreferences };
}

export function storeUpdatePreferences(preferences: UpdatePreferences): void {
  try {
    window.localStorage.setItem(
      updatePreferencesKey,
      JSON.stringify({ channel: preferences.channel, mode: preferences.mode }),
    );
  } catch {
    // Storage failures are ignored.
  }
}
