// What the channel screen decides without the service: targets, profiles, media types, limits and notices.
import type { UploadTokenRecord } from "../api/clipboard";
import type { Translate } from "../i18n/locale";
import type { ProducerDelegation } from "../signin/DesktopAuthProvider";

export type TargetKey = "quorin" | "timeline" | "telegram";

export const targetKeys: readonly TargetKey[] = ["quorin", "timeline", "telegram"];

export function targetLabel(key: TargetKey, t: Translate): string {
  if (key === "timeline") return t("Timeline", "Timeline", "Timeline");
  if (key === "telegram") return t("VIP-Channel", "VIP channel", "Canal VIP");
  return t("Quorin Channel", "Quorin channel", "Canal de Quorin");
}

export const channelNameLimit = 80;
export const channelDescriptionLimit = 500;
export const postTextLimit = 4000;
export const postMediaLimit = 10;

const channelMediaTypes = ["image/jpeg", "image/png", "video/mp4", "video/quicktime"];
const coverTypes = ["image/jpeg", "image/png"];

export const isChannelMediaType = (type: string) => channelMediaTypes.includes(type.toLowerCase());
export const isCoverType = (type: string) => coverTypes.includes(type.toLowerCase());

/** Delegations that may publish somewhere beyond the channel itself, in their given order. */
export function publishingProfiles(delegations: ProducerDelegation[]): ProducerDelegation[] {
  return delegations.filter((d) => d.permissions?.canPublishTimeline === true || d.permissions?.canPublishTelegramVip === true);
}

export function selectedProfile(profiles: ProducerDelegation[], chosenId: string | undefined): ProducerDelegation | undefined {
  return profiles.find((p) => chosenId !== undefined && p.producerId === chosenId) ?? profiles[0];
}

export function availableTargets(profile: ProducerDelegation | undefined): TargetKey[] {
  const keys: TargetKey[] = ["quorin"];
  if (profile?.permissions?.canPublishTimeline === true) keys.push("timeline");
  if (profile?.permissions?.canPublishTelegramVip === true) keys.push("telegram");
  return keys;
}

/** The selection kept when the available targets change; "quorin" alone when nothing is left. */
export function keepAvailable(selected: TargetKey[], available: TargetKey[]): TargetKey[] {
  const kept = selected.filter((key) => available.includes(key));
  return kept.length > 0 ? kept : ["quorin"];
}

/** The selection a shown channel starts with. */
export function channelTargets(publishingTargets: string[] | undefined): TargetKey[] {
  const keys: TargetKey[] = ["quorin"];
  for (const key of publishingTargets ?? []) {
    if ((key === "timeline" || key === "telegram") && !keys.includes(key)) keys.push(key);
  }
  return keys;
}

/** How many of the picked files still fit into the post. */
export function filesThatFit(picked: number, assets: number, hasMedium: boolean): number {
  return Math.max(0, Math.min(picked, postMediaLimit - assets - (hasMedium ? 1 : 0)));
}

export function checkingNotice(position: number, count: number, fileName: string, t: Translate): string {
  return t(
    `${position}/${count} · ${fileName} wird geprüft …`,
    `${position}/${count} · checking ${fileName} …`,
    `${position}/${count} · comprobando ${fileName} …`,
  );
}

export function batchNotice(approved: number, failures: string[], t: Translate): string {
  if (failures.length === 0) {
    return t(
      `${approved} Medien wurden geprüft und sind bereit.`,
      `${approved} media were checked and are ready.`,
      `${approved} medios se han comprobado y están listos.`,
    );
  }
  const head = t(
    `${approved} Medien bereit, ${failures.length} fehlgeschlagen. `,
    `${approved} media ready, ${failures.length} failed. `,
    `${approved} medios listos, ${failures.length} fallidos. `,
  );
  return head + failures.slice(0, 2).join(" · ");
}

export const channelMediaRefusal = (t: Translate) =>
  t(
    "Für Channels sind JPEG, PNG, MP4 und MOV erlaubt.",
    "Channels accept JPEG, PNG, MP4 and MOV.",
    "Los canales admiten JPEG, PNG, MP4 y MOV.",
  );

/** A channel contact as the access dialog shows it, read field by field from the service's record. */
export interface ChannelContact {
  userId: string;
  displayName: string;
  handle: string;
  avatarUrl?: string;
  hasAccess: boolean;
}

const textOf = (value: unknown) => (typeof value === "string" ? value : "");

export function mapChannelContacts(raw: unknown[]): ChannelContact[] {
  const contacts: ChannelContact[] = [];
  for (const entry of raw) {
    if (!entry || typeof entry !== "object") continue;
    const record = entry as Record<string, unknown>;
    const userId = textOf(record.userId);
    if (!userId) continue;
    const contact: ChannelContact = {
      userId,
      displayName: textOf(record.displayName),
      handle: textOf(record.handle),
      hasAccess: record.hasAccess === true,
    };
    const avatar = textOf(record.avatarUrl);
    if (avatar) contact.avatarUrl = avatar;
    contacts.push(contact);
  }
  return contacts;
}

/** A channel asset (the upload confirmation's answer) as the composer keeps it. */
export interface ChannelAsset {
  assetId: string;
  status: string;
  moderationMessage?: string;
  fileName: string;
  mediaType: string;
  mediaUrl?: string;
}

export function mapChannelAsset(raw: Record<string, unknown> | null | undefined, picked: UploadTokenRecord): ChannelAsset {
  const answer = raw ?? {};
  const asset: ChannelAsset = {
    assetId: textOf(answer.assetId),
    status: textOf(answer.status),
    fileName: textOf(answer.fileName) || picked.fileName,
    mediaType: textOf(answer.mediaType) || picked.contentType,
  };
  const moderation = textOf(answer.moderationMessage);
  if (moderation) asset.moderationMessage = moderation;
  const url = textOf(answer.mediaUrl);
  if (url) asset.mediaUrl = url;
  return asset;
}

/** An approved asset that names no asset id cannot be attached: it counts as not approved. */
export const isApproved = (asset: ChannelAsset) => asset.assetId !== "" && asset.status.toLowerCase() === "approved";

/** A failure as the screen shows it: an error's message, a native text as it comes. */
export function failureMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error ?? "");
}

/** The letter of a channel without a cover picture. */
export function channelInitial(name: string | undefined): string {
  const first = Array.from((name ?? "").trim())[0];
  return first ? first.toUpperCase() : "M";
}
