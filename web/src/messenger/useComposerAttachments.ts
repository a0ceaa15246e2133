// Attachments of the open conversation's composer: chosen, pasted and recorded media.
import { useCallback, useRef, useState } from "react";
import type { ConversationSummary, MobileApiClient } from "../api/client";
import { encodeBase64, isPasteableMedia, type UploadTokenRecord } from "../api/clipboard";
import type { DraftUpdate } from "../chat/drafts";
import {
  maxPickedAttachments,
  memoContentType,
  memoFileName,
  uploadVideoAttachment,
  type ComposerAttachment,
} from "./attachments";
import { errorMessage, useVoiceMemoRecorder, type FinishedRecording } from "./useVoiceMemoRecorder";

export const noMemoText = "Für diese Unterhaltung kann keine Sprachmemo aufgenommen werden.";

type SetAttachments = (update: DraftUpdate<ComposerAttachment[]>) => void;

export interface ComposerAttachmentsInput {
  client: MobileApiClient;
  conversation: ConversationSummary | undefined;
  attachments: ComposerAttachment[];
  setAttachments: SetAttachments;
  setError: (text: string) => void;
}

const keepPicked = (list: ComposerAttachment[]) => list.slice(0, maxPickedAttachments);

async function attachmentOf(client: MobileApiClient, source: File | UploadTokenRecord): Promise<ComposerAttachment> {
  const type = source instanceof File ? source.type : source.contentType;
  if (!type.startsWith("image/")) return uploadVideoAttachment(client, source);
  const uploaded =
    source instanceof File
      ? await client.uploadMessageImage({ file: source, fileName: source.name, contentType: source.type, sizeBytes: source.size })
      : await client.uploadMessageImage(source);
  return uploaded;
}

async function blobBytes(blob: Blob): Promise<Uint8Array> {
  return new Uint8Array(await blob.arrayBuffer());
}

export function useComposerAttachments({ client, conversation, attachments, setAttachments, setError }: ComposerAttachmentsInput) {
  const [busy, setBusyState] = useState(false);
  const busyRef = useRef(false);
  const setBusy = (value: boolean) => {
    busyRef.current = value;
    setBusyState(value);
  };
  const latest = useRef({ conversation, setAttachments, attachments, setError });
  latest.current = { conversation, setAttachments, attachments, setError };

  const finishMemo = useCallback(
    async ({ recording, durationSeconds }: FinishedRecording) => {
      const { conversation: open, setAttachments: add, setError: fail } = latest.current;
      if (!open?.producerId) return;
      setBusy(true);
      let memoId: string | undefined;
      try {
        const created = await client.createMessageMemo(open.id, open.producerId, durationSeconds);
        memoId = created.memoId;
        const type = recording.type || "audio/webm";
        const dataBase64 = encodeBase64(await blobBytes(recording));
        const uploaded = await client.uploadMessageMemo({
          memoId,
          fileName: memoFileName(type),
          contentType: memoContentType(type),
          dataBase64,
        });
        add((list) => [...list, uploaded]);
      } catch (error) {
        if (memoId) void client.deleteMessageMemo(memoId).catch(() => undefined);
        fail(errorMessage(error));
      } finally {
        setBusy(false);
      }
    },
    [client],
  );

  const recorder = useVoiceMemoRecorder(
    (finished) => void finishMemo(finished),
    (text) => latest.current.setError(text),
  );

  const choose = useCallback(async () => {
    const { attachments: present, setAttachments: add, setError: fail } = latest.current;
    if (busyRef.current || present.length >= maxPickedAttachments) return;
    setBusy(true);
    fail("");
    try {
      const record = await client.pickMessageMedia();
      if (!record) return;
      const attachment = await attachmentOf(client, record);
      add((list) => keepPicked([...list, attachment]));
    } catch (error) {
      fail(errorMessage(error));
    } finally {
      setBusy(false);
    }
  }, [client]);

  const paste = useCallback(
    async (files: File[]) => {
      const { attachments: present, setAttachments: add, setError: fail } = latest.current;
      const room = Math.max(0, maxPickedAttachments - present.length);
      const chosen = files.filter(isPasteableMedia).slice(0, room);
      if (chosen.length === 0 || busyRef.current) return;
      setBusy(true);
      fail("");
      try {
        for (const file of chosen) {
          const attachment = await attachmentOf(client, file);
          add((list) => keepPicked([...list, attachment]));
        }
      } catch (error) {
        fail(errorMessage(error));
      } finally {
        setBusy(false);
      }
    },
    [client],
  );

  const remove = useCallback(
    async (attachment: ComposerAttachment) => {
      const { setAttachments: change, setError: fail } = latest.current;
      change((list) => list.filter((a) => !(a.id === attachment.id && a.kind === attachment.kind)));
      try {
        if (attachment.kind === "image") await client.deleteMessageImage(attachment.id);
        else if (attachment.kind === "video") await client.deleteMedia(attachment.id);
        else await client.deleteMessageMemo(attachment.id);
      } catch (error) {
        fail(errorMessage(error));
      }
    },
    [client],
  );

  const toggleRecording = useCallback(() => {
    if (recorder.recording) {
      recorder.stop();
      return;
    }
    if (!latest.current.conversation?.producerId || busyRef.current) {
      latest.current.setError(noMemoText);
      return;
    }
    void recorder.start();
  }, [recorder]);

  return { busy, recording: recorder.recording, choose, paste, remove, toggleRecording };
}
