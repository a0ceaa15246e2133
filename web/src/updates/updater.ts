// The updater plugin, the visible restart and the store-migration check, as the update screens use them.
import { errorText, failureText, isDesktopShell, invoke, plugins } from "../shell/shell";
import { hostPlatform } from "../shell/detect";
import { clearVisibleRestartPending, markVisibleRestartPending } from "../shell/runtime";
import type { UpdateChannel } from "./preferences";

export type UpdateStatus = "idle" | "checking" | "current" | "available" | "downloading" | "ready" | "error";

export interface UpdateHandle {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson?: Record<string, unknown> | null;
}

export interface StoreMigrationStatus {
  available: boolean;
  packaged?: boolean;
  packageFamilyName?: string | null;
  storeVersion?: string | null;
  storeUrl?: string | null;
  message?: string | null;
}

export const rollbackRefusedText = "Dieser Rollback ist nicht für die installierte Version freigegeben.";

// The updater plugin answers short English texts written for developers ("the update feed answered
// HTTP 404"); the update screens show their own sentence instead. The plugin's plain statement that this
// build has no update key is the one text a user needs to read.
const updatesNotConfiguredText = "Updates are not configured in this build.";

/**
 * What follows "Updateprüfung fehlgeschlagen" and "Update konnte nicht installiert werden": the page's own
 * refusals in their standard form, nothing for the plugin's developer texts and for faults of the page.
 */
export function updateFailureText(error: unknown): string {
  if (error instanceof Error) return failureText(error, "");
  if (errorText(error) === updatesNotConfiguredText) return "Updates sind in diesem Build nicht eingerichtet.";
  return "";
}

/** A status message with its failure text, or the message alone with a full stop. */
export function withFailure(message: string, error: unknown): string {
  const text = updateFailureText(error);
  return text ? `${message}: ${text}` : `${message}.`;
}

/** The feed's platform part: Windows, Linux (this build's platform layer), else macOS. */
export function updatePlatform(agent?: string): "windows" | "linux" | "darwin" {
  const platform = hostPlatform(agent);
  return platform === "macos" ? "darwin" : platform;
}

export function updateTarget(channel: UpdateChannel, agent?: string): string {
  return `${channel}-${updatePlatform(agent)}`;
}

export async function checkSignedUpdate(channel: UpdateChannel): Promise<UpdateHandle | null> {
  const found = (await plugins.updaterCheck({
    target: updateTarget(channel),
    allowDowngrades: channel === "rollback",
    timeout: 15000,
  })) as UpdateHandle | null;
  if (!found) return null;
  if (channel === "rollback") {
    const from = found.rawJson && typeof found.rawJson === "object" ? found.rawJson.rollback_from : undefined;
    if (from !== found.currentVersion) {
      await plugins.closeResource(found.rid).catch(() => undefined);
      throw new Error(rollbackRefusedText);
    }
  }
  return found;
}

export async function restartVisibly(): Promise<void> {
  markVisibleRestartPending();
  try {
    await invoke("desktop_restart_visible");
  } catch (error) {
    clearVisibleRestartPending();
    throw error;
  }
}

/** The migration offer; only where a store version can exist (Windows, and this build's stand-in for it). */
export async function loadStoreMigrationStatus(): Promise<StoreMigrationStatus | null> {
  if (!isDesktopShell() || updatePlatform() === "darwin") return null;
  try {
    const answer = await invoke<StoreMigrationStatus | null>("quorin_windows_store_migration");
    return answer && typeof answer === "object" ? answer : null;
  } catch {
    return null;
  }
}

export function migrationOffered(status: StoreMigrationStatus | null): status is StoreMigrationStatus & { storeUrl: string } {
  return !!status && status.available === true && typeof status.storeUrl === "string" && status.storeUrl !== "";
}
