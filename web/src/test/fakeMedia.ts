// Media capture for jsdom: tracks, streams and navigator.mediaDevices answered by the test.

let trackCounter = 0;

export class FakeTrack extends EventTarget {
  readonly id = `track-${(trackCounter += 1)}`;
  enabled = true;
  readyState: "live" | "ended" = "live";
  constructor(
    readonly kind: "audio" | "video",
    readonly deviceId = "",
  ) {
    super();
  }
  stop() {
    this.readyState = "ended";
  }
  /** The system ends the track. */
  end() {
    this.readyState = "ended";
    this.dispatchEvent(new Event("ended"));
  }
}

export class FakeMediaStream {
  private tracks: FakeTrack[];
  constructor(tracks: FakeTrack[] = []) {
    this.tracks = [...tracks];
  }
  getTracks() {
    return [...this.tracks];
  }
  getAudioTracks() {
    return this.tracks.filter((t) => t.kind === "audio");
  }
  getVideoTracks() {
    return this.tracks.filter((t) => t.kind === "video");
  }
  addTrack(track: FakeTrack) {
    this.tracks.push(track);
  }
  removeTrack(track: FakeTrack) {
    this.tracks = this.tracks.filter((t) => t !== track);
  }
}

export interface FakeMediaControls {
  /** Failures by kind ("audio", "video", "display"), used once each unless `sticky`. */
  fail: Partial<Record<"audio" | "video" | "display", unknown>>;
  requests: MediaStreamConstraints[];
  acquired: FakeTrack[];
  devices: Pick<MediaDeviceInfo, "deviceId" | "kind" | "label" | "groupId">[];
  display: boolean;
}

function deviceOf(constraint: unknown): string {
  const exact = (constraint as { deviceId?: { exact?: string } } | undefined)?.deviceId?.exact;
  return typeof exact === "string" ? exact : "";
}

export function installFakeMedia(options: Partial<Pick<FakeMediaControls, "devices" | "display">> = {}): FakeMediaControls {
  const controls: FakeMediaControls = {
    fail: {},
    requests: [],
    acquired: [],
    devices: options.devices ?? [
      { deviceId: "mic-1", kind: "audioinput", label: "", groupId: "" },
      { deviceId: "mic-2", kind: "audioinput", label: "Headset", groupId: "" },
      { deviceId: "cam-1", kind: "videoinput", label: "Mock camera", groupId: "" },
      { deviceId: "cam-2", kind: "videoinput", label: "", groupId: "" },
    ],
    display: options.display ?? true,
  };
  const take = (kind: "audio" | "video" | "display") => {
    const failure = controls.fail[kind];
    if (failure !== undefined) {
      delete controls.fail[kind];
      throw failure;
    }
  };
  const media = {
    async getUserMedia(constraints: MediaStreamConstraints) {
      controls.requests.push(constraints);
      const kind = constraints.audio ? "audio" : "video";
      take(kind);
      const track = new FakeTrack(kind, deviceOf(constraints[kind]));
      controls.acquired.push(track);
      return new FakeMediaStream([track]);
    },
    async enumerateDevices() {
      return controls.devices.map((d) => ({ ...d, toJSON: () => d }));
    },
    ...(controls.display
      ? {
          async getDisplayMedia(constraints: MediaStreamConstraints) {
            controls.requests.push(constraints);
            take("display");
            const track = new FakeTrack("video", "screen");
            controls.acquired.push(track);
            return new FakeMediaStream([track]);
          },
        }
      : {}),
    addEventListener() {},
    removeEventListener() {},
  };
  Object.defineProperty(navigator, "mediaDevices", { configurable: true, value: media });
  (globalThis as { MediaStream?: unknown }).MediaStream = FakeMediaStream;
  return controls;
}

export function removeFakeMedia(): void {
  delete (navigator as { mediaDevices?: unknown }).mediaDevices;
  delete (globalThis as { MediaStream?: unknown }).MediaStream;
}
