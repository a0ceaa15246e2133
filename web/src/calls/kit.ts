// Loads the video-call kit once per page from the application's own assets.

export const callKitScript = "/call/vendor/videoclient-full.js";

/** The shipped kit's refusal to join (public/call/vendor/videoclient-full.js says it in English). */
export const kitMediaUnavailableText = "Video call media is not available in this desktop build.";

/** A failure text as the screens show it: the kit's refusal in the interface's language, others as they are. */
export function kitFailureText(text: string, t: (de: string, en: string, es: string) => string): string {
  if (text.trim() !== kitMediaUnavailableText) return text;
  return t(
    "Die Medien für Videoanrufe sind in dieser Desktop-Version nicht verfügbar.",
    kitMediaUnavailableText,
    "Los medios de videollamada no están disponibles en esta versión de escritorio.",
  );
}

/** The members of the kit's class that the call session uses. */
export interface VideoClientLike {
  joinCall(callId: string, options: { joinUrl: string }): Promise<any>;
  dispose?(): unknown;
}
export type VideoClientClass = new (options: {
  userId: string;
  displayName: string;
  backendEndpoints: string[];
  token: () => Promise<string>;
  playerOptions: { autoPlay: boolean; muted: boolean; dontEmitPlayer: boolean };
}) => VideoClientLike;

const loads = new Map<string, Promise<VideoClientClass>>();

/** The kit's class as the loaded script exposes it: `VideoClient` itself or a namespace holding it. */
export function exposedVideoClient<T>(missingText: string): T {
  const global = (window as unknown as { VideoClient?: unknown }).VideoClient;
  if (typeof global === "function") return global as T;
  const inner = global && typeof global === "object" ? (global as { VideoClient?: unknown }).VideoClient : undefined;
  if (typeof inner === "function") return inner as T;
  throw new Error(missingText);
}

const exposedClass = () => exposedVideoClient<VideoClientClass>("The VideoClient runtime was not exposed by the video-call script.");

function loadScript(address: string): Promise<void> {
  const existing = [...document.querySelectorAll<HTMLScriptElement>("script[data-dorvi-src]")].find(
    (element) => element.dataset.dorviSrc === address,
  );
  if (existing?.dataset.loaded === "true") return Promise.resolve();
  return new Promise((resolve, reject) => {
    const script = existing ?? document.createElement("script");
    script.addEventListener(
      "load",
      () => {
        script.dataset.loaded = "true";
        resolve();
      },
      { once: true },
    );
    script.addEventListener("error", () => reject(new Error(`Failed to load script ${address}`)), { once: true });
    if (!existing) {
      script.async = true;
      script.src = address;
      script.dataset.dorviSrc = address;
      document.head.appendChild(script);
    }
  });
}

/** The kit's class; the script is fetched at most once per page, and a failed load stays failed. */
export function loadCallRuntime(address = callKitScript): Promise<VideoClientClass> {
  let load = loads.get(address);
  if (!load) {
    load = loadScript(address).then(exposedClass);
    loads.set(address, load);
  }
  return load;
}
