process.env.TZ = "Europe/Berlin";
import { describe, expect, it } from "vitest";
import {
  IdempotentCommand,
  checkRecordingPlan,
  decideLobbyEntry,
  isMeetingJoinable,
  meetingMonthKey,
  meetingMonthWindow,
  shiftMonth,
  untrustedRecordingText,
  type MeetingCreateFields,
  type MeetingParticipant,
} from "./model";

describe("month keys and windows", () => {
  it.each(["2025-13", "1899-12", "9999-01", "2025-1", "25-01", "2025-00", " 2025-01"])("refuses %s", (key) => {
    expect(() => meetingMonthWindow(key)).toThrow("Invalid meeting month.");
  });

  it.each(["1900-01", "9998-12"])("takes %s", (key) => {
    expect(() => meetingMonthWindow(key)).not.toThrow();
  });

  it("bounds March 2025 by local midnights across the clock change", () => {
    // 1 March is CET (+1), 1 April CEST (+2).
    expect(meetingMonthWindow("2025-03")).toEqual({
      fromUtc: "2025-02-28T19:00:00.000Z",
      toUtc: "2025-03-31T22:00:00.000Z",
    });
  });

  it("ends December at 1 January of the next year", () => {
    expect(meetingMonthWindow("2025-12")).toEqual({
      fromUtc: "2025-11-30T19:00:00.000Z",
      toUtc: "2025-12-31T23:00:00.000Z",
    });
  });

  it("keys dates in local time and shifts months across years", () => {
    expect(meetingMonthKey(new Date("2025-03-31T22:30:00Z"))).toBe("2025-04");
    expect(meetingMonthKey(new Date("1900-01-15T12:00:00Z"))).toBe("1900-01");
    expect(shiftMonth("2025-01", -1)).toBe("2024-12");
    expect(shiftMonth("2025-12", 1)).toBe("2026-01");
  });
});

describe("isMeetingJoinable", () => {
  const meeting = { status: "scheduled" as const, startsAtUtc: "2025-03-14T10:00:00.000Z", endsAtUtc: "2025-03-14T11:00:00.000Z" };
  it.each([
    ["2025-03-14T09:44:59.999Z", false],
    ["2025-03-14T09:45:00.000Z", true],
    ["2025-03-14T15:00:00.000Z", true],
    ["2025-03-14T15:00:00.001Z", false],
  ])("scheduled 10:00-11:00 at %s: %s", (at, expected) => {
    expect(isMeetingJoinable(meeting, new Date(at))).toBe(expected);
    expect(isMeetingJoinable({ ...meeting, status: "live" }, new Date(at))).toBe(expected);
  });

  it.each(["ended", "cancelled"] as const)("never joins a %s meeting", (status) => {
    expect(isMeetingJoinable({ ...meeting, status }, new Date("2025-03-14T10:30:00Z"))).toBe(false);
  });
});

describe("decideLobbyEntry", () => {
  const row = (admissionStatus?: MeetingParticipant["admissionStatus"]): MeetingParticipant[] => [
    { membershipId: "mem-me", role: "attendee", response: "accepted", admissionStatus },
  ];
  it.each([
    [false, [] as MeetingParticipant[], "join"],
    [false, row("rejected"), "join"],
    [true, row("admitted"), "join"],
    [true, row("notRequired"), "join"],
    [true, row("waiting"), "wait"],
    [true, row("rejected"), "request"],
    [true, row(undefined), "request"],
    [true, [], "request"],
  ])("lobby %s, rows %j: %s", (lobby, rows, expected) => {
    expect(decideLobbyEntry(lobby, "mem-me", rows)).toBe(expected);
  });
});

describe("IdempotentCommand", () => {
  const fields = (over: Partial<MeetingCreateFields> = {}): MeetingCreateFields => ({
    lobbyEnabled: false,
    participantMembershipIds: [],
    title: "Besprechung",
    description: "",
    startsAtUtc: "2025-03-14T10:00:00.000Z",
    endsAtUtc: "2025-03-14T11:00:00.000Z",
    visibility: "workspace",
    channelId: null,
    channelScoped: false,
    startImmediately: true,
    recurrence: null,
    ...over,
  });

  it("repeats id and first times for an immediate retry, in fixed key order", () => {
    let n = 0;
    const command = new IdempotentCommand(() => `id-${++n}`);
    const first = command.prepare(fields());
    expect(Object.keys(first)).toEqual([
      "title", "description", "startsAtUtc", "endsAtUtc", "visibility", "channelId", "channelScoped",
      "startImmediately", "recurrence", "participantMembershipIds", "lobbyEnabled", "clientRequestId",
    ]);
    const retry = command.prepare(fields({ startsAtUtc: "2025-03-14T10:00:20.000Z", endsAtUtc: "2025-03-14T11:00:20.000Z" }));
    expect(retry).toEqual(first);
    expect(retry.startsAtUtc).toBe("2025-03-14T10:00:00.000Z");
    command.complete();
    expect(command.prepare(fields()).clientRequestId).toBe("id-2");
  });

  it("takes a new id when a scheduled command changes", () => {
    let n = 0;
    const command = new IdempotentCommand(() => `id-${++n}`);
    const scheduled = fields({ startImmediately: false, title: "Planung" });
    expect(command.prepare(scheduled).clientRequestId).toBe("id-1");
    expect(command.prepare({ ...scheduled }).clientRequestId).toBe("id-1");
    expect(command.prepare({ ...scheduled, participantMembershipIds: ["mem-2"] }).clientRequestId).toBe("id-2");
    expect(command.prepare({ ...scheduled, startsAtUtc: "2025-03-14T10:30:00.000Z" }).clientRequestId).toBe("id-3");
  });
});

describe("checkRecordingPlan", () => {
  const now = Date.parse("2025-03-14T10:00:00Z");
  const hosts = ["media.storage.example"];
  const plan = (over: Record<string, unknown> = {}) => ({
    recordingId: "rec-1",
    downloadUrl: "https://media.storage.example/rec-1.mp4?sig=abc",
    expiresAtUtc: "2025-03-14T10:05:00Z",
    ...over,
  });

  it("takes a plain address on a storage host", () => {
    expect(checkRecordingPlan(plan(), "rec-1", now, hosts)).toBe("https://media.storage.example/rec-1.mp4?sig=abc");
    expect(checkRecordingPlan(plan({ downloadUrl: "https://MEDIA.storage.example/x" }), "rec-1", now, hosts)).toBe(
      "https://media.storage.example/x",
    );
  });

  it.each([
    ["fragment", { downloadUrl: "https://media.storage.example/rec-1.mp4#x" }],
    ["user", { downloadUrl: "https://user@media.storage.example/rec-1.mp4" }],
    ["password", { downloadUrl: "https://u:p@media.storage.example/rec-1.mp4" }],
    ["other host", { downloadUrl: "https://evil.example/rec-1.mp4" }],
    ["port 8443", { downloadUrl: "https://media.storage.example:8443/rec-1.mp4" }],
    ["http", { downloadUrl: "http://media.storage.example/rec-1.mp4" }],
    ["other id", { recordingId: "rec-2" }],
    ["past expiry", { expiresAtUtc: "2025-03-14T09:59:59Z" }],
    ["bad expiry", { expiresAtUtc: "soon" }],
    ["no address", { downloadUrl: undefined }],
  ])("refuses %s", (_name, over) => {
    expect(() => checkRecordingPlan(plan(over), "rec-1", now, hosts)).toThrow(untrustedRecordingText);
  });
});
