// Continuous QR decoding from the camera; the reader script is loaded on first use.
export interface QrScanner {
  stop(): void;
}

const attemptMs = 250;

export async function startQrScanner(video: HTMLVideoElement, onText: (text: string) => void): Promise<QrScanner> {
  const { default: jsQR } = await import("jsqr");
  const stream = await navigator.mediaDevices.getUserMedia({ video: { facingMode: { ideal: "environment" } }, audio: false });
  let stopped = false;
  let timer: number | undefined;
  const stop = () => {
    stopped = true;
    if (timer !== undefined) window.clearTimeout(timer);
    // The video lets go of the stream before its tracks end (WebKitGTK's player can hang otherwise).
    if (video.srcObject === stream) video.srcObject = null;
    for (const track of stream.getTracks()) track.stop();
  };
  try {
    video.srcObject = stream;
    await video.play();
  } catch (error) {
    stop();
    throw error;
  }
  const canvas = document.createElement("canvas");
  const context = canvas.getContext("2d", { willReadFrequently: true });
  if (!context) {
    stop();
    throw new Error("Canvas 2D is not available.");
  }
  const attempt = () => {
    if (stopped) return;
    const width = video.videoWidth;
    const height = video.videoHeight;
    if (width > 0 && height > 0) {
      canvas.width = width;
      canvas.height = height;
      context.drawImage(video, 0, 0, width, height);
      const code = jsQR(context.getImageData(0, 0, width, height).data, width, height);
      if (code?.data && !stopped) onText(code.data);
    }
    if (!stopped) timer = window.setTimeout(attempt, attemptMs);
  };
  timer = window.setTimeout(attempt, attemptMs);
  return { stop };
}
