// Records one voice memo from the microphone; the end of the owner stops it without a memo.
import { useCallback, useEffect, useRef, useState } from "react";
import { memoDurationSeconds, memoRecordingType } from "./attachments";

export interface FinishedRecording {
  recording: Blob;
  durationSeconds: number;
}

interface Running {
  recorder: MediaRecorder;
  stream: MediaStream;
  chunks: Blob[];
  startedAt: number;
  discard: boolean;
}

const releaseStream = (stream: MediaStream) => {
  for (const track of stream.getTracks()) track.stop();
};

export function errorMessage(error: unknown): string {
  if (error instanceof Error || error instanceof DOMException) return error.message;
  return String(error ?? "");
}

export function useVoiceMemoRecorder(onFinished: (finished: FinishedRecording) => void, onError: (text: string) => void) {
  const [recording, setRecording] = useState(false);
  const running = useRef<Running | null>(null);
  const alive = useRef(true);
  const latest = useRef({ onFinished, onError });
  latest.current = { onFinished, onError };

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      const current = running.current;
      running.current = null;
      if (!current) return;
      current.discard = true;
      try {
        if (current.recorder.state !== "inactive") current.recorder.stop();
      } catch {
        // the stream is released below all the same
      }
      releaseStream(current.stream);
    };
  }, []);

  const start = useCallback(async () => {
    if (running.current) return;
    let stream: MediaStream | null = null;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      if (!alive.current) {
        releaseStream(stream);
        return;
      }
      const type = memoRecordingType((t) => MediaRecorder.isTypeSupported(t));
      const recorder = type ? new MediaRecorder(stream, { mimeType: type }) : new MediaRecorder(stream);
      const mine: Running = { recorder, stream, chunks: [], startedAt: Date.now(), discard: false };
      recorder.ondataavailable = (event) => {
        if (event.data && event.data.size > 0) mine.chunks.push(event.data);
      };
      recorder.onstop = () => {
        releaseStream(mine.stream);
        if (running.current === mine) running.current = null;
        if (mine.discard || !alive.current) return;
        setRecording(false);
        const recordingType = recorder.mimeType || "audio/webm";
        latest.current.onFinished({
          recording: new Blob(mine.chunks, { type: recordingType }),
          durationSeconds: memoDurationSeconds(Date.now() - mine.startedAt),
        });
      };
      running.current = mine;
      recorder.start(250);
      setRecording(true);
      latest.current.onError("");
    } catch (error) {
      if (stream) releaseStream(stream);
      running.current = null;
      if (alive.current) {
        setRecording(false);
        latest.current.onError(`Mikrofon konnte nicht verwendet werden: ${errorMessage(error)}`);
      }
    }
  }, []);

  const stop = useCallback(() => {
    const current = running.current;
    if (!current) return;
    try {
      current.recorder.stop();
    } catch (error) {
      running.current = null;
      releaseStream(current.stream);
      setRecording(false);
      latest.current.onError(`Mikrofon konnte nicht verwendet werden: ${errorMessage(error)}`);
    }
  }, []);

  return { recording, start, stop };
}
