import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, expect, test } from "vitest";
import { loadCallRuntime } from "./kit";

const kitSource = readFileSync(resolve(__dirname, "../../public/call/vendor/videoclient-full.js"), "utf8");

afterEach(() => {
  delete (window as { VideoClient?: unknown }).VideoClient;
  document.head.querySelectorAll("script").forEach((s) => s.remove());
});

const scriptFor = (address: string) =>
  [...document.head.querySelectorAll<HTMLScriptElement>("script")].filter((s) => s.dataset.dorviSrc === address);

test("the kit is fetched once per address; a failed load stays failed", async () => {
  const first = loadCallRuntime("/kit-a.js");
  const again = loadCallRuntime("/kit-a.js");
  expect(again).toBe(first);
  const [script] = scriptFor("/kit-a.js");
  expect(script.async).toBe(true);
  (window as { VideoClient?: unknown }).VideoClient = { VideoClient: function Kit() {} };
  script.dispatchEvent(new Event("load"));
  expect((await first).name).toBe("Kit");
  expect(script.dataset.loaded).toBe("true");
  expect(scriptFor("/kit-a.js")).toHaveLength(1);

  const broken = loadCallRuntime("/kit-b.js");
  scriptFor("/kit-b.js")[0].dispatchEvent(new Event("error"));
  await expect(broken).rejects.toThrow("Failed to load script /kit-b.js");
  await expect(loadCallRuntime("/kit-b.js")).rejects.toThrow("Failed to load script /kit-b.js");
});

test("a script that exposes no class fails with a clear text", async () => {
  const load = loadCallRuntime("/kit-c.js");
  scriptFor("/kit-c.js")[0].dispatchEvent(new Event("load"));
  await expect(load).rejects.toThrow("The VideoClient runtime was not exposed by the video-call script.");
});

test("the shipped kit refuses joining with its one text and publishes local tracks", async () => {
  window.eval(kitSource);
  const Kit = (window as unknown as { VideoClient: any }).VideoClient;
  const client = new Kit({ userId: "u1", displayName: "Anna", backendEndpoints: ["https://media.calls.quorin.app"], token: async () => "t" });
  await expect(client.joinCall("call_1", { joinUrl: "https://media.calls.quorin.app/join" })).rejects.toThrow(
    "Video call media is not available in this desktop build.",
  );
  await expect(Kit.callSupported()).resolves.toBe(false);
  const track = { enabled: false, stopped: false, stop() { this.stopped = true; } };
  const stream = { getAudioTracks: () => [track], getVideoTracks: () => [] };
  const publisher = new Kit.Publisher();
  await publisher.setStream("main", { audio: { streamProvider: { source: stream } } });
  await publisher.enableAudio("main", true, false, {});
  expect(track.enabled).toBe(true);
  await expect(publisher.enableVideo("main", true, false, {})).rejects.toThrow("No local video for the stream main.");
  publisher.getStream("main").close();
  expect(track.stopped).toBe(true);
  client.dispose();
  await expect(client.joinCall("call_1", { joinUrl: "x" })).rejects.toThrow("The video client is disposed.");
});

test("the shipped kit's call offers the room's members; support needs peer connections and capture", async () => {
  window.eval(kitSource);
  const Kit = (window as unknown as { VideoClient: any }).VideoClient;
  const w = window as unknown as { RTCPeerConnection?: unknown };
  const devices = Object.getOwnPropertyDescriptor(navigator, "mediaDevices");
  Object.defineProperty(navigator, "mediaDevices", { configurable: true, value: { getUserMedia: () => undefined } });
  try {
    await expect(Kit.callSupported()).resolves.toBe(false);
    w.RTCPeerConnection = function () {};
    await expect(Kit.callSupported()).resolves.toBe(true);
  } finally {
    delete w.RTCPeerConnection;
    if (devices) Object.defineProperty(navigator, "mediaDevices", devices);
    else delete (navigator as { mediaDevices?: unknown }).mediaDevices;
  }
  const call = new Kit.Call("mtg_1");
  const seen: unknown[] = [];
  const closed: unknown[] = [];
  const onPeer = (event: unknown) => seen.push(event);
  call.on("peerAdded", onPeer);
  call.on("callClosed", () => closed.push(true));
  const peer = { peerId: "p1" };
  call.handleAddPeer({ peer });
  call.handleAddPeer({ peer });
  expect(seen).toEqual([{ peer }]);
  expect(call.peers).toEqual([peer]);
  expect(call.pvcCall._peer.peers).toBeInstanceOf(Map);
  await expect(call.pvcCall._request("JWT", { token: "t" })).rejects.toThrow("Video call media is not available in this desktop build.");
  call.off("peerAdded", onPeer);
  call.dispose();
  call.dispose();
  expect(closed).toHaveLength(1);
});
