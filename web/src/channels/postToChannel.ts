// Posting one library medium to one of the user's own channels, asked through the page's own prompts.
import type { MobileApiClient, ProducerChannel } from "../api/client";
import type { Translate } from "../i18n/locale";

export type ChannelPostingClient = Pick<MobileApiClient, "listChannels" | "publishPost">;

export interface PromptAsker {
  prompt(message?: string, defaultValue?: string): string | null;
}

/** The question listing the channels as "{n}: {name}", one per line. */
export function channelChoiceQuestion(channels: ProducerChannel[], t: Translate): string {
  const lines = channels.map((channel, index) => `${index + 1}: ${channel.name ?? ""}`);
  return `${t("Channel auswählen", "Choose a channel", "Elegir canal")}:\n${lines.join("\n")}`;
}

/** The channel an answer names by its number, or undefined (cancel, blank, not a number in range). */
export function chosenChannel(channels: ProducerChannel[], answer: string | null): ProducerChannel | undefined {
  const value = (answer ?? "").trim();
  if (!/^\d+$/.test(value)) return undefined;
  return channels[Number(value) - 1];
}

/**
 * Lists the user's own channels, asks which one and for an accompanying text, and publishes the medium there.
 * Answers the channel posted to, or null when the user stopped; a failure rejects with its text.
 */
export async function postMediumToOwnedChannel(
  client: ChannelPostingClient,
  mediaId: string,
  t: Translate,
  asker: PromptAsker = window,
): Promise<ProducerChannel | null> {
  const owned = (await client.listChannels()).filter((channel) => channel.owned === true);
  if (owned.length === 0) {
    throw new Error(t("Kein eigener Channel ist verfügbar.", "No channel of your own is available.", "No hay ningún canal propio disponible."));
  }
  const channel = chosenChannel(owned, asker.prompt(channelChoiceQuestion(owned, t), "1"));
  if (!channel) return null;
  const body = asker.prompt(t("Begleittext (optional)", "Accompanying text (optional)", "Texto adjunto (opcional)"), "") ?? "";
  await client.publishPost({ channelId: channel.id, body, mediaId });
  return channel;
}
