// The updater plugin, the visible restart and the store-migration check, as the update screens use them.
import { isDesktopShell, invoke, plugins } from "../shell/shell";
import { hostPlatform } from "../shell/detect";
import { clearVisibleRestartPending, markVisibleRestartPending } from "../app/runtime";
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

export { failureText } from "../shell/shell";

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
