import { afterEach, describe, expect, test, vi } from "vitest";
import { CallDouble, PeerDouble, PublisherDouble, playerOf } from "../../test/videoClientDouble";
import type { MeetingAuthority } from "../model";
import {
  MeetingOperationCancelledError,
  adaptVideoClientClass,
  bindRoomSessionUrl,
  isDesktopMediaRuntime,
  loadMeetingRuntime,
  publishMainStream,
  reauthorizeMeetingMedia,
  renewalStep,
  resetMeetingRuntimeForTests,
  scheduleAuthorityRenewal,
  trackMeetingPeers,
  trackRemotePlayers,
  watchMeetingConnection,
  type MeetingPeerEntry,
  type RemoteTileEntry,
} from "./runtime";

const authority = (fields: Partial<MeetingAuthority> = {}): MeetingAuthority => ({
  meetingId: "mtg_1",
  roomId: "room_1",
  token: "tok-2",
  expiresAtUtc: "2026-05-01T10:00:00.400Z",
  roomSessionEndpoint: "https://media.quorin.app/rooms/room_1/session",
  role: "publisher",
  mediaPermissions: ["send-audio", "send-video"],
  ...fields,
});

afterEach(() => {
  vi.useRealTimers();
  resetMeetingRuntimeForTests();
  document.head.querySelectorAll("script").forEach((s) => s.remove());
  delete (window as { VideoClient?: unknown }).VideoClient;
});

describe("bindRoomSessionUrl", () => {
  test.each([
    ["https://m.example/rooms/abc/session", "abc", "publisher", "https://m.example/rooms/abc/session?role=publisher"],
    ["https://m.example/rooms/abc/session?role=viewer&x=1", "abc", "publisher", "https://m.example/rooms/abc/session?role=publisher&x=1"],
    ["https://m.example/rooms/a%20b/session", "a b", "publisher", "https://m.example/rooms/a%20b/session?role=publisher"],
    ["https://m.example/rooms/a b/session", "a b", "publisher", "Die Meeting-Adresse ist nicht an diesen Raum gebunden."],
    ["https://m.example/rooms/abcdef/session", "abc", "publisher", "Die Meeting-Adresse ist nicht an diesen Raum gebunden."],
    ["http://m.example/rooms/abc/session", "abc", "publisher", "Die Meeting-Adresse ist nicht an diesen Raum gebunden."],
    ["https://m.example/session?room=abc", "abc", "publisher", "Die Meeting-Adresse ist nicht an diesen Raum gebunden."],
    ["https://m.example/rooms/abc/session", "abc", "viewer", "Die Meeting-Berechtigung enthält keine Publisher-Rolle."],
    ["https://m.example/rooms/abc/session", "abc", "Publisher", "Die Meeting-Berechtigung enthält keine Publisher-Rolle."],
  ])("%s for room %s as %s", (endpoint, room, role, expected) => {
    if (expected.startsWith("https:")) expect(bindRoomSessionUrl(endpoint, room, role).href).toBe(expected);
    else expect(() => bindRoomSessionUrl(endpoint, room, role)).toThrow(expected);
  });

  test("a text that is no URL fails with the parser's own error", () => {
    expect(() => bindRoomSessionUrl("rooms/abc", "abc", "publisher")).toThrow(TypeError);
  });
});

describe("loadMeetingRuntime", () => {
  const marked = () => [...document.head.querySelectorAll<HTMLScriptElement>('script[data-workspace-meeting-runtime="true"]')];

  test("one element for every caller; a loaded element is reused", async () => {
    const first = loadMeetingRuntime();
    expect(loadMeetingRuntime()).toBe(first);
    const [script] = marked();
    expect(script.getAttribute("src")).toBe("/call/vendor/videoclient-full.js");
    expect(script.async).toBe(true);
    (window as { VideoClient?: unknown }).VideoClient = { VideoClient: function Kit() {} };
    script.dispatchEvent(new Event("load"));
    expect((await first).name).toBe("Kit");
    expect(script.dataset.loaded).toBe("true");
    expect(loadMeetingRuntime()).toBe(first);
    resetMeetingRuntimeForTests();
    await expect(loadMeetingRuntime()).resolves.toBeTypeOf("function");
    expect(marked()).toHaveLength(1);
  });

  test.each([
    ["error", "Der Medienclient konnte nicht geladen werden."],
    ["load", "Der Medienclient ist unvollständig."],
  ])("a script %s event fails, removes the element and the next call loads again", async (event, text) => {
    const load = loadMeetingRuntime();
    marked()[0].dispatchEvent(new Event(event));
    await expect(load).rejects.toThrow(text);
    expect(marked()).toHaveLength(0);
    const again = loadMeetingRuntime();
    expect(again).not.toBe(load);
    expect(marked()).toHaveLength(1);
    (window as { VideoClient?: unknown }).VideoClient = function Kit() {};
    marked()[0].dispatchEvent(new Event("load"));
    await expect(again).resolves.toBeTypeOf("function");
  });
});

describe("desktop runtime and the adapted class", () => {
  const win = (fields: Record<string, unknown>) =>
    ({ navigator: { mediaDevices: { getUserMedia: () => undefined } }, ...fields }) as unknown as Window;

  test("the desktop runtime needs the shell, peer connections and media capture", () => {
    expect(isDesktopMediaRuntime(win({ __QUORIN_SHELL__: {}, RTCPeerConnection: function () {} }))).toBe(true);
    expect(isDesktopMediaRuntime(win({ __QUORIN_SHELL__: {} }))).toBe(false);
    expect(isDesktopMediaRuntime(win({ RTCPeerConnection: function () {} }))).toBe(false);
    expect(isDesktopMediaRuntime({ __QUORIN_SHELL__: {}, RTCPeerConnection: function () {}, navigator: {} } as unknown as Window)).toBe(false);
  });

  test("outside the shell the class is unchanged; inside, the kit's answer or else the runtime's", async () => {
    class Kit {
      static answer: unknown = false;
      static async callSupported() {
        if (Kit.answer instanceof Error) throw Kit.answer;
        return Kit.answer;
      }
    }
    expect(adaptVideoClientClass(Kit as never, win({}))).toBe(Kit);
    const withPeers = adaptVideoClientClass(Kit as never, win({ __QUORIN_SHELL__: {}, RTCPeerConnection: function () {} })) as never as typeof Kit;
    const without = adaptVideoClientClass(Kit as never, win({ __QUORIN_SHELL__: {} })) as never as typeof Kit;
    expect(new (withPeers as never as new () => object)()).toBeInstanceOf(Kit);
    await expect(withPeers.callSupported()).resolves.toBe(true);
    await expect(without.callSupported()).resolves.toBe(false);
    Kit.answer = true;
    await expect(without.callSupported()).resolves.toBe(true);
    Kit.answer = new Error("broken");
    await expect(withPeers.callSupported()).resolves.toBe(true);
  });
});

class FakeTrack {
  enabled = true;
  constructor(readonly kind: "audio" | "video") {}
}
const streamOf = (...kinds: ("audio" | "video")[]) => {
  const tracks = kinds.map((k) => new FakeTrack(k));
  return {
    tracks,
    getAudioTracks: () => tracks.filter((t) => t.kind === "audio"),
    getVideoTracks: () => tracks.filter((t) => t.kind === "video"),
  } as unknown as MediaStream & { tracks: FakeTrack[] };
};

describe("publishMainStream", () => {
  test("replaces the main stream with the tracks' flags and the media sources", async () => {
    const publisher = new PublisherDouble();
    const before = vi.fn();
    const first = streamOf("audio", "video");
    await publishMainStream(publisher, first, true, false, () => true, before);
    expect(publisher.published).toEqual(["main:audio+video", "audio", "video"]);
    expect(first.tracks.map((t) => t.enabled)).toEqual([true, false]);
    expect(publisher.lastAppData).toEqual({ mediaSource: "camera", streamName: "main" });
    await publishMainStream(publisher, streamOf("audio"), true, true, () => true, before);
    expect(publisher.published.slice(3)).toEqual(["close:main", "main:audio", "audio"]);
    expect(before).toHaveBeenCalledTimes(2);
  });

  test("an empty stream unpublishes; with nothing published it changes nothing", async () => {
    const publisher = new PublisherDouble();
    const before = vi.fn();
    await publishMainStream(publisher, streamOf(), true, true, () => true, before);
    expect(before).not.toHaveBeenCalled();
    await publishMainStream(publisher, streamOf("audio"), true, true, () => true, before);
    await publishMainStream(publisher, streamOf(), true, true, () => true, before);
    expect(publisher.published).toEqual(["main:audio", "audio", "close:main"]);
    expect(publisher.getStream("main")).toBeUndefined();
  });

  test("a publisher without the four operations and a stale check point fail", async () => {
    await expect(publishMainStream({ setStream() {} }, streamOf("audio"), true, true, () => true, () => undefined)).rejects.toThrow(
      "Der Medienclient unterstützt keinen sicheren Gerätewechsel.",
    );
    const publisher = new PublisherDouble();
    let current = true;
    const original = publisher.setStream.bind(publisher);
    publisher.setStream = async (...args) => {
      await original(...args);
      current = false;
    };
    await expect(publishMainStream(publisher, streamOf("audio"), true, true, () => current, () => undefined)).rejects.toThrow(
      "Meeting-Verbindung wurde geändert.",
    );
    expect(publisher.published).toEqual(["main:audio"]);
  });
});

describe("trackers", () => {
  test("peers: existing, inner-call peers announced once, names, removal and stop", () => {
    const call = new CallDouble("mtg_1", {});
    const known = new PeerDouble({ peerId: "p1", displayName: "Anna", appData: { membershipId: "mem_a" } });
    call.peers.push(known);
    const hidden = new PeerDouble({ id: "p2", userId: "mem_b" });
    call.pvcCall!._peer.peers.set("p1", known);
    call.pvcCall!._peer.peers.set("p2", hidden);
    const reports: MeetingPeerEntry[][] = [];
    const stop = trackMeetingPeers(call, (list) => reports.push(list));
    expect(reports.at(-1)?.map((e) => [e.id, e.membershipId, e.label])).toEqual([
      ["p2", "mem_b", "mem_b"],
      ["p1", "mem_a", "Anna"],
    ]);
    call.addPeer(new PeerDouble());
    call.addPeer(new PeerDouble({ appData: { participantId: "  ", userName: "gast" } }));
    expect(reports.at(-1)?.slice(2).map((e) => [e.id, e.membershipId, e.label])).toEqual([
      ["peer-1", null, ""],
      ["peer-2", null, "gast"],
    ]);
    call.emit("peerAdded", known);
    call.removePeer(hidden);
    expect(reports.at(-1)?.map((e) => e.id)).toEqual(["p1", "peer-1", "peer-2"]);
    const count = reports.length;
    stop();
    call.addPeer(new PeerDouble());
    expect(reports).toHaveLength(count);
    expect(call.listenerCount()).toBe(0);
  });

  test("players: kinds, unnamed peers, players without attachTo, removal", () => {
    const call = new CallDouble("mtg_1", {});
    const first = new PeerDouble();
    first.players.push(playerOf(null, { id: "cam-1", appData: { mediaSource: "camera" } }));
    call.peers.push(first);
    const tiles: RemoteTileEntry[][] = [];
    const stop = trackRemotePlayers(call, (list) => tiles.push(list));
    const screen = playerOf(null);
    first.addPlayer(screen, "Screen");
    const second = call.addPeer(new PeerDouble({ userId: "mem_b", displayName: " " }));
    second.addPlayer(playerOf(null, { streamName: "main", appData: { mediaSource: "audio-only" } }));
    second.addPlayer({ id: "silent" });
    expect(tiles.at(-1)?.map((t) => [t.id, t.kind, t.label, t.membershipId])).toEqual([
      ["cam-1", "camera", "Teilnehmer 1", null],
      ["remote-1", "screen", "Teilnehmer 1 präsentiert", null],
      ["remote-2", "camera", "mem_b", "mem_b"],
    ]);
    first.removePlayer(screen);
    expect(tiles.at(-1)?.map((t) => t.id)).toEqual(["cam-1", "remote-2"]);
    call.removePeer(second);
    expect(tiles.at(-1)?.map((t) => t.id)).toEqual(["cam-1"]);
    expect(second.listenerCount()).toBe(0);
    stop();
    expect(call.listenerCount() + first.listenerCount()).toBe(0);
  });
});

describe("watchMeetingConnection", () => {
  test("reconnecting runs one 30 s limit; connected at 29 s cancels it; unknown states change nothing", () => {
    vi.useFakeTimers();
    const call = new CallDouble("mtg_1", {});
    const states: string[] = [];
    const stop = watchMeetingConnection(call, (s) => states.push(s));
    call.transport("disconnected");
    vi.advanceTimersByTime(20_000);
    call.emit("isConnected", false);
    vi.advanceTimersByTime(9_000);
    call.transport("connected");
    vi.advanceTimersByTime(60_000);
    call.transport("new");
    expect(states).toEqual(["reconnecting", "reconnecting", "connected"]);
    call.transport("suspended");
    vi.advanceTimersByTime(29_999);
    expect(states.at(-1)).toBe("reconnecting");
    vi.advanceTimersByTime(1);
    expect(states.at(-1)).toBe("failed");
    call.emit("callEnded");
    expect(states.at(-1)).toBe("failed");
    stop();
    call.transport("connected");
    expect(states).toHaveLength(6);
    expect(call.listenerCount()).toBe(0);
  });
});

describe("watchMeetingConnection and the network", () => {
  const network = (online: boolean) => {
    Object.defineProperty(navigator, "onLine", { configurable: true, get: () => online });
    window.dispatchEvent(new Event(online ? "online" : "offline"));
  };
  afterEach(() => network(true));

  test("offline shows a connected call as reconnecting without the limit; online brings back what the kit says", () => {
    vi.useFakeTimers();
    const call = new CallDouble("mtg_1", {});
    const states: string[] = [];
    const stop = watchMeetingConnection(call, (s) => states.push(s));
    // A short drop the call survives: connected again when the network returns.
    network(false);
    vi.advanceTimersByTime(60_000);
    expect(states).toEqual(["reconnecting"]);
    network(true);
    expect(states).toEqual(["reconnecting", "connected"]);
    // The kit lost the call meanwhile: after coming back the 30 s limit leads to "failed".
    network(false);
    call.emit("isConnected", false);
    vi.advanceTimersByTime(10_000);
    network(true);
    vi.advanceTimersByTime(19_999);
    expect(states.at(-1)).toBe("reconnecting");
    vi.advanceTimersByTime(1);
    expect(states.at(-1)).toBe("failed");
    stop();
    network(false);
    expect(states.at(-1)).toBe("failed");
  });
});

describe("re-authorisation and renewal", () => {
  const confirmingCall = (answer: (token: string) => unknown) => {
    const call = new CallDouble("mtg_1", {});
    call.pvcCall!.controls.jwtAnswer = (body) => answer(body.token);
    return call;
  };

  test.each([
    ["confirmed", { contract: "gateway-media-reauthorization-v1", roomId: "room_1", expiresAtUtc: "2026-05-01T10:00:00Z" }, null],
    ["other second", { contract: "gateway-media-reauthorization-v1", roomId: "room_1", expiresAtUtc: "2026-05-01T09:59:59.900Z" }, "nicht bestätigt"],
    ["other room", { contract: "gateway-media-reauthorization-v1", roomId: "room_2", expiresAtUtc: "2026-05-01T10:00:00Z" }, "nicht bestätigt"],
    ["other contract", { contract: "v2", roomId: "room_1", expiresAtUtc: "2026-05-01T10:00:00Z" }, "nicht bestätigt"],
    ["no expiry", { contract: "gateway-media-reauthorization-v1", roomId: "room_1" }, "nicht bestätigt"],
  ])("%s", async (_name, answer, failure) => {
    const call = confirmingCall(() => answer);
    const result = reauthorizeMeetingMedia(call, authority());
    if (failure) await expect(result).rejects.toThrow(failure);
    else await expect(result).resolves.toBeUndefined();
    expect(call.pvcCall!.requests).toEqual([{ method: "JWT", body: { token: "tok-2" } }]);
  });

  test("a call without an inner request cannot renew", async () => {
    const call = new CallDouble("mtg_1", {});
    call.pvcCall = undefined;
    await expect(reauthorizeMeetingMedia(call, authority())).rejects.toThrow("Die Meeting-Verbindung unterstützt keine sichere Erneuerung.");
  });

  const at = (iso: string) => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(iso));
  };

  test("45 s left renews at once; failures retry every 5 s up to the deadline, then it expires", async () => {
    at("2026-05-01T09:59:15.000Z");
    const attempts: number[] = [];
    const currents: (() => boolean)[] = [];
    const expired = vi.fn();
    scheduleAuthorityRenewal("2026-05-01T10:00:00.900Z", async (isCurrent) => {
      attempts.push(Date.now());
      currents.push(isCurrent);
      throw new Error("down");
    }, expired);
    await vi.advanceTimersByTimeAsync(0);
    expect(attempts).toEqual([Date.parse("2026-05-01T09:59:15.000Z")]);
    await vi.advanceTimersByTimeAsync(45_000);
    const seconds = attempts.map((t) => new Date(t).toISOString().slice(14, 19));
    expect(seconds).toEqual(["59:15", "59:20", "59:25", "59:30", "59:35", "59:40", "59:45", "59:50", "59:55"]);
    expect(expired).toHaveBeenCalledTimes(1);
    expect(currents[0]()).toBe(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(attempts).toHaveLength(9);
  });

  test("far expiry waits until 60 s before; success schedules nothing; stop cancels both timers", async () => {
    at("2026-05-01T09:50:00.000Z");
    const renew = vi.fn(async () => undefined);
    const expired = vi.fn();
    const stop = scheduleAuthorityRenewal("2026-05-01T10:00:00Z", renew, expired);
    await vi.advanceTimersByTimeAsync(539_999);
    expect(renew).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(renew).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(renew).toHaveBeenCalledTimes(1);
    stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(expired).not.toHaveBeenCalled();
  });

  test("a wall clock moved ahead or back after the schedule neither expires the authority early nor keeps it late", async () => {
    for (const jump of [3_600_000, -3_600_000]) {
      at("2026-05-01T09:50:00.000Z");
      const currents: (() => boolean)[] = [];
      const expired = vi.fn();
      scheduleAuthorityRenewal("2026-05-01T10:00:00Z", async (isCurrent) => {
        currents.push(isCurrent);
        throw new Error("down");
      }, expired);
      vi.setSystemTime(Date.now() + jump);
      await vi.advanceTimersByTimeAsync(540_000);
      expect(currents).toHaveLength(1);
      expect(currents[0]()).toBe(true);
      expect(expired).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(60_000);
      expect(expired).toHaveBeenCalledTimes(1);
      expect(currents[0]()).toBe(false);
      vi.useRealTimers();
    }
  });

  test("an unparsable expiry expires at once without an attempt", async () => {
    at("2026-05-01T09:50:00.000Z");
    const renew = vi.fn(async () => undefined);
    const expired = vi.fn();
    scheduleAuthorityRenewal("soon", renew, expired);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(expired).toHaveBeenCalledTimes(1);
    expect(renew).not.toHaveBeenCalled();
  });

  test("the renewal step re-authorises the joined call before the new authority is adopted", async () => {
    const call = confirmingCall((token) => ({ contract: "gateway-media-reauthorization-v1", roomId: "room_1", expiresAtUtc: token === "tok-2" ? "2026-05-01T10:00:00Z" : "x" }));
    const adopted: string[] = [];
    const refresh = async (callback: (next: MeetingAuthority) => unknown) => {
      const next = authority();
      await callback(next);
      adopted.push(next.token);
      return next;
    };
    await renewalStep(refresh, () => call)(() => true);
    expect(adopted).toEqual(["tok-2"]);
    const refused = async (callback: (next: MeetingAuthority) => unknown) => {
      const next = authority({ token: "tok-3" });
      await callback(next);
      adopted.push(next.token);
      return next;
    };
    await expect(renewalStep(refused, () => call)(() => true)).rejects.toThrow("nicht bestätigt");
    await expect(renewalStep(refresh, () => call)(() => false)).rejects.toBeInstanceOf(MeetingOperationCancelledError);
    await renewalStep(refused, () => null)(() => true);
    expect(adopted).toEqual(["tok-2", "tok-3"]);
  });
});
