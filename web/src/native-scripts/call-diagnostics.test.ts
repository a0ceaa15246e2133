import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import scriptText from "./call-diagnostics.js?raw";
import restartText from "./lifecycle-restart.js?raw";

type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;
type Sample = Record<string, number | string | boolean>;

class FakeTrack {
  constructor(public readyState: "live" | "ended" = "live") {}
}

class FakePeerConnection extends EventTarget {
  static instances: FakePeerConnection[] = [];
  connectionState = "connected";
  senders: { track: FakeTrack | null }[] = [];
  receivers: { track: FakeTrack | null }[] = [];
  stats: Record<string, unknown>[] = [];
  statsFail = false;
  constructor(public config?: unknown) {
    super();
    FakePeerConnection.instances.push(this);
  }
  getSenders() {
    return this.senders;
  }
  getReceivers() {
    return this.receivers;
  }
  async getStats() {
    if (this.statsFail) throw new Error("stats unavailable");
    return new Map(this.stats.map((s, i) => [String(i), s]));
  }
}

const win = window as unknown as Record<string, unknown>;

function install(answers: { enabled?: unknown; sample?: (s: Sample) => unknown } = {}) {
  const samples: Sample[] = [];
  const invoke = vi.fn<Invoke>(async (command, args) => {
    if (command === "desktop_call_diagnostics_enabled") {
      if (answers.enabled instanceof Error) throw answers.enabled;
      return answers.enabled ?? true;
    }
    if (command === "desktop_call_diagnostics_sample") {
      const sample = (args as { value: Sample }).value;
      samples.push(sample);
      if (answers.sample) return answers.sample(sample);
      return null;
    }
    throw new Error(`unexpected ${command}`);
  });
  win.__QUORIN_SHELL__ = { invoke };
  return { invoke, samples };
}

const run = () => (0, eval)(scriptText) as Promise<void>;
const tick = () => vi.advanceTimersByTimeAsync(2000);

// The offer's SHA-256 settles outside the fake clock, so a pass that hashes finishes at its own pace:
// poll on the real clock until the sample is there.
const realSetTimeout = globalThis.setTimeout;
async function untilSamples(samples: Sample[], count: number) {
  for (let i = 0; i < 1000 && samples.length < count; i++) await new Promise((r) => realSetTimeout(r, 5));
  expect(samples).toHaveLength(count);
}

let gum: ReturnType<typeof vi.fn>;

beforeEach(() => {
  vi.useFakeTimers();
  FakePeerConnection.instances = [];
  win.RTCPeerConnection = FakePeerConnection;
  gum = vi.fn(async () => ({ getTracks: () => [new FakeTrack("live"), new FakeTrack("ended")] }));
  Object.defineProperty(navigator, "mediaDevices", { value: { getUserMedia: gum }, configurable: true });
  document.body.innerHTML = "";
});

afterEach(() => {
  vi.useRealTimers();
  delete win.__quorinCallDiagnosticsInstalled;
  delete win.__QUORIN_SHELL__;
  delete win.RTCPeerConnection;
});

describe("call-diagnostics page script", () => {
  it.each([
    ["diagnostics off", { enabled: false }],
    ["enabled call rejected", { enabled: new Error("nope") }],
  ])("installs nothing when %s", async (_, answers) => {
    const { invoke } = install(answers);
    await run();
    expect(win.__quorinCallDiagnosticsInstalled).toBeUndefined();
    expect(win.RTCPeerConnection).toBe(FakePeerConnection);
    expect(navigator.mediaDevices.getUserMedia).toBe(gum);
    await tick();
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it("does nothing without the shell bridge or when already installed", async () => {
    await run();
    expect(win.__quorinCallDiagnosticsInstalled).toBeUndefined();
    const { invoke } = install();
    win.__quorinCallDiagnosticsInstalled = true;
    await run();
    expect(invoke).not.toHaveBeenCalled();
  });

  it("samples every 2 s with zero counts while no call is shown", async () => {
    const { samples } = install();
    await run();
    expect(win.__quorinCallDiagnosticsInstalled).toBe(true);
    await vi.advanceTimersByTimeAsync(1999);
    expect(samples).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await tick();
    expect(samples.map((s) => s.sequence)).toEqual([1, 2]);
    expect(samples[0]).toEqual({
      sequence: 1, offerHash: "", incomingUi: false, mediaConnected: false, liveTracks: 0, openPeers: 0,
      statsErrors: 0, audioSentBytes: 0, audioReceivedBytes: 0, videoSentFrames: 0, videoReceivedFrames: 0,
      remoteWidth: 0, remoteHeight: 0,
    });
  });

  it("measures the call element, peers, tracks and statistics", async () => {
    const { samples } = install();
    await run();
    document.body.innerHTML = `
      <div class="incoming-call-prompt" data-quorin-call-offer="offer-1">
        <span data-testid="one-to-one-call-connection-state"> connected </span>
        <video data-testid="one-to-one-call-remote-video"></video>
      </div>`;
    const el = document.querySelector("div") as HTMLElement;
    el.getBoundingClientRect = () => ({ width: 10, height: 10 }) as DOMRect;
    const video = document.querySelector("video") as HTMLVideoElement;
    Object.defineProperty(video, "videoWidth", { value: 640 });
    Object.defineProperty(video, "videoHeight", { value: 360 });

    const Wrapped = win.RTCPeerConnection as typeof FakePeerConnection;
    expect(Wrapped).not.toBe(FakePeerConnection);
    const pc = new Wrapped({ iceServers: [] });
    expect(pc).toBeInstanceOf(FakePeerConnection);
    expect(pc.config).toEqual({ iceServers: [] });
    const remote = new FakeTrack("live");
    pc.dispatchEvent(Object.assign(new Event("track"), { track: remote }));
    pc.senders = [{ track: new FakeTrack("live") }, { track: null }];
    pc.stats = [
      { type: "outbound-rtp", kind: "audio", bytesSent: 100 },
      { type: "inbound-rtp", mediaType: "audio", kind: "", bytesReceived: 50 },
      { type: "outbound-rtp", kind: "video", framesEncoded: 7 },
      { type: "inbound-rtp", kind: "video", framesDecoded: 5 },
      { type: "inbound-rtp", kind: "video", framesDecoded: 3, isRemote: true },
      { type: "inbound-rtp", kind: "audio", bytesReceived: -1 },
      { type: "inbound-rtp", kind: "audio", bytesReceived: 2 ** 53 },
    ];
    const closed = new Wrapped();
    closed.connectionState = "closed";
    closed.statsFail = true;
    const failing = new Wrapped();
    failing.statsFail = true;
    await navigator.mediaDevices.getUserMedia({ audio: true });
    expect(gum.mock.contexts[0]).toBe(navigator.mediaDevices);

    await tick();
    await untilSamples(samples, 1);
    const expected = Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode("offer-1"))),
      (b) => b.toString(16).padStart(2, "0")).join("");
    expect(samples[0]).toMatchObject({
      sequence: 1, offerHash: expected, incomingUi: true, mediaConnected: true,
      liveTracks: 3, openPeers: 2, statsErrors: 3, audioSentBytes: 100, audioReceivedBytes: 50,
      videoSentFrames: 7, videoReceivedFrames: 5, remoteWidth: 640, remoteHeight: 360,
    });

    // The offer disappears: the last hash stays; a hidden element is no incoming prompt.
    el.setAttribute("data-quorin-call-offer", "");
    el.style.visibility = "hidden";
    remote.readyState = "ended";
    await tick();
    await untilSamples(samples, 2);
    expect(samples[1]).toMatchObject({ sequence: 2, offerHash: expected, incomingUi: false, liveTracks: 2 });
  });

  it("samples without RTCPeerConnection or media devices, as in this webview", async () => {
    delete win.RTCPeerConnection;
    Object.defineProperty(navigator, "mediaDevices", { value: undefined, configurable: true });
    const { samples } = install();
    await run();
    await tick();
    expect(win.RTCPeerConnection).toBeUndefined();
    expect(samples).toHaveLength(1);
    expect(samples[0]).toMatchObject({ sequence: 1, openPeers: 0, liveTracks: 0 });
  });

  it("stops for good on a refused sample and restores the page's constructors", async () => {
    install({ sample: (s) => (s.sequence === 2 ? Promise.reject("Invalid or expired diagnostics sample") : null) });
    await run();
    await tick();
    await tick();
    expect(win.RTCPeerConnection).toBe(FakePeerConnection);
    expect(navigator.mediaDevices.getUserMedia).toBe(gum);
    const invoke = (win.__QUORIN_SHELL__ as { invoke: ReturnType<typeof vi.fn> }).invoke;
    const before = invoke.mock.calls.length;
    await tick();
    await tick();
    expect(invoke.mock.calls.length).toBe(before);
    expect(win.__quorinCallDiagnosticsInstalled).toBe(true);
  });

  it("keeps one sample in flight and stops after sample 450", async () => {
    let release: (() => void) | null = null;
    const { samples } = install({
      sample: (s) => (s.sequence === 1 ? new Promise<void>((r) => (release = r)) : null),
    });
    await run();
    await tick();
    await tick();
    await tick();
    expect(samples).toHaveLength(1);
    release!();
    await tick();
    expect(samples.map((s) => s.sequence)).toEqual([1, 2]);
    await vi.advanceTimersByTimeAsync(2000 * 460);
    expect(samples).toHaveLength(450);
    expect(win.RTCPeerConnection).toBe(FakePeerConnection);
  });
});

describe("lifecycle restart script", () => {
  it("invokes the visible restart without arguments and discards the promise", () => {
    const invoke = vi.fn(() => new Promise(() => {}));
    win.__QUORIN_SHELL__ = { invoke };
    expect((0, eval)(restartText)).toBeUndefined();
    expect(invoke).toHaveBeenCalledWith("desktop_restart_visible");
    expect(invoke.mock.calls[0]).toHaveLength(1);
  });
});
