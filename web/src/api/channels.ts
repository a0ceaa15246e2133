// Channels area of the mobile-API client: producer channels, their access, publishing, assets and posts.
import type { UploadTokenRecord } from "./clipboard";
import { confirmLoop, uploadToPlan, nothing, pathsOf, text, type AreaContext, type Json } from "./common";
import { formatDayTime, newCompactUuid, newUuid } from "./format";
import { records } from "./records";
import { libraryPath, mediumNotReleasedText } from "./library";

export const channelPaths = {
  channels: "/api/mobile/channels",
  channel: "/api/mobile/channels/{channelId}",
  channelPublishing: "/api/mobile/channels/{channelId}/publishing",
  channelContacts: "/api/mobile/channels/{channelId}/contacts",
  channelAccess: "/api/mobile/channels/{channelId}/access",
  channelAssetUploadPlan: "/api/mobile/channels/{channelId}/assets/upload-plan",
  channelAssetConfirm: "/api/mobile/channels/{channelId}/assets/{assetId}/confirm",
  channelPosts: "/api/mobile/channels/{ownerUserId}/{channelId}/posts",
  createChannelPost: "/api/mobile/channels/{channelId}/posts",
} as const;

const at = pathsOf(channelPaths);

export interface ProducerChannel {
  id: string;
  name?: string;
  description?: string;
  imageUrl?: string;
  members: string;
  owned?: boolean;
  linkedSenderAccount?: string;
  publishingProfileId?: string;
  ownerUserId?: string;
  publishingTargets?: string[];
  coverAssetId?: string;
}

export type DeliveryLabel = "Geplant" | "Veröffentlicht" | "Nicht gesendet";

export interface ChannelPost {
  id: string;
  channelId?: string;
  body?: string;
  timestamp: string;
  createdAtUtc?: string;
  mediaUrl?: string;
  destinations: { quorin: DeliveryLabel; timeline: DeliveryLabel; telegram: DeliveryLabel };
}

export interface PublishPostDraft {
  channelId: string;
  body: string;
  mediaId?: string;
  assetIds?: string[];
}

export function mapChannel(raw: Json, withPublishing = true): ProducerChannel {
  const channel: ProducerChannel = {
    id: raw.channelId,
    name: raw.name,
    description: raw.description,
    imageUrl: raw.coverImageUrl,
    members: new Intl.NumberFormat().format(Number(raw.viewerCount ?? 0)),
    owned: raw.isOwner,
    ownerUserId: raw.ownerUserId,
    coverAssetId: raw.coverAssetId,
  };
  if (withPublishing) {
    const publishing = raw.publishing ?? {};
    channel.linkedSenderAccount = publishing.senderAccountName;
    channel.publishingProfileId = publishing.producerId;
    channel.publishingTargets = [
      ...(publishing.rivoTimelineEnabled === true ? ["timeline"] : []),
      ...(publishing.telegramVipEnabled === true ? ["telegram"] : []),
    ];
  }
  return channel;
}

export function mapPostDelivery(status: unknown): DeliveryLabel {
  const s = text(status).toLowerCase();
  if (["scheduled", "pending", "queued"].some((w) => s.includes(w))) return "Geplant";
  if (["publish", "deliver", "success"].some((w) => s.includes(w))) return "Veröffentlicht";
  return "Nicht gesendet";
}

export function mapChannelPost(raw: Json): ChannelPost {
  const deliveries = records(raw.deliveries);
  const delivery = (word: string) => deliveries.find((d) => text(d?.target).toLowerCase().includes(word))?.status;
  return {
    id: raw.postId,
    channelId: raw.channelId,
    body: raw.text,
    timestamp: formatDayTime(raw.createdAtUtc),
    createdAtUtc: typeof raw.createdAtUtc === "string" ? raw.createdAtUtc : undefined,
    mediaUrl: records(raw.assets)[0]?.mediaUrl,
    destinations: {
      quorin: mapPostDelivery(raw.status),
      timeline: mapPostDelivery(delivery("rivo")),
      telegram: mapPostDelivery(delivery("telegram")),
    },
  };
}

export function createChannelsApi({ send, pause, invoke, channelOwners }: AreaContext) {
  // The owners serve the posts path.
  const remember = (channel: ProducerChannel) => {
    if (channel.ownerUserId) channelOwners.set(channel.id, channel.ownerUserId);
  };

  return {
    channelOwners,

    async listChannels(): Promise<ProducerChannel[]> {
      const answer: Json = (await send("GET", at("channels"))) ?? {};
      const channels = [...records(answer.ownedChannels, "channelId"), ...records(answer.sharedChannels, "channelId")].map((c) =>
        mapChannel(c),
      );
      channels.forEach(remember);
      return channels;
    },

    async createChannel(name: string, description: string): Promise<ProducerChannel> {
      const channel = mapChannel((await send("POST", at("channels"), { name, description })) ?? {}, false);
      remember(channel);
      return channel;
    },

    async updateChannel(channel: ProducerChannel, name: string, description: string): Promise<ProducerChannel> {
      const answer: Json =
        (await send("PATCH", at("channel", { channelId: channel.id }), {
          name,
          description,
          coverAssetId: channel.coverAssetId ?? "",
        })) ?? {};
      return {
        ...channel,
        name: answer.name,
        description: answer.description,
        coverAssetId: answer.coverAssetId,
        imageUrl: answer.coverImageUrl || channel.imageUrl,
      };
    },

    async updateChannelCover(channel: ProducerChannel, assetId: string): Promise<ProducerChannel> {
      const answer: Json =
        (await send("PATCH", at("channel", { channelId: channel.id }), {
          name: channel.name,
          description: channel.description,
          coverAssetId: assetId,
        })) ?? {};
      return { ...channel, imageUrl: answer.coverImageUrl, coverAssetId: answer.coverAssetId };
    },

    async deleteChannel(channelId: string): Promise<void> {
      await send("DELETE", at("channel", { channelId }));
      channelOwners.delete(channelId);
    },

    async listChannelContacts(channelId: string): Promise<unknown[]> {
      const answer = await send("GET", at("channelContacts", { channelId }));
      return Array.isArray(answer?.contacts) ? answer.contacts : [];
    },

    updateChannelAccess: (channelId: string, contactUserIds: string[]) =>
      nothing(send("PUT", at("channelAccess", { channelId }), { contactUserIds })),

    async uploadChannelAsset(asset: UploadTokenRecord & { channelId: string }): Promise<Json> {
      const plan: Json =
        (await send("POST", at("channelAssetUploadPlan", { channelId: asset.channelId }), {
          clientAssetId: newCompactUuid(),
          fileName: asset.fileName,
          contentType: asset.contentType,
          sizeBytes: asset.sizeBytes,
          sha256: asset.sha256,
        })) ?? {};
      await uploadToPlan(invoke, asset.uploadToken, plan);
      const assetId = plan.asset?.assetId;
      return confirmLoop(pause, () => send("POST", at("channelAssetConfirm", { channelId: asset.channelId, assetId })));
    },

    configureChannelPublishing: (
      channelId: string,
      producerId: string,
      rivoTimelineEnabled: boolean,
      telegramVipEnabled: boolean,
    ) =>
      nothing(
        send("PUT", at("channelPublishing", { channelId }), { producerId, rivoTimelineEnabled, telegramVipEnabled }),
      ),

    disconnectChannelPublishing: (channelId: string) =>
      nothing(send("DELETE", at("channelPublishing", { channelId }))),

    async listChannelPosts(channelId: string): Promise<ChannelPost[]> {
      const ownerUserId = channelOwners.get(channelId);
      if (!ownerUserId) return [];
      const answer = await send("GET", at("channelPosts", { ownerUserId, channelId }));
      return records(answer?.posts, "postId").map(mapChannelPost);
    },

    async publishPost(post: PublishPostDraft): Promise<ChannelPost> {
      const assetIds: string[] = [];
      if (post.mediaId) {
        const materialized = await send(
          "POST",
          libraryPath("materializeLibraryItem", { itemId: post.mediaId, channelId: post.channelId }),
        );
        // A medium that did not become an asset would be dropped from the post: nothing is posted then.
        const assetId = text(materialized?.assetId);
        if (!assetId) throw new Error(mediumNotReleasedText);
        assetIds.push(assetId);
      }
      for (const id of post.assetIds ?? []) if (!assetIds.includes(id)) assetIds.push(id);
      const answer = await send("POST", at("createChannelPost", { channelId: post.channelId }), {
        clientMessageId: newUuid(),
        text: post.body,
        assetIds,
      });
      return mapChannelPost(answer ?? {});
    },
  };
}
