import { describe, expect, it } from "vitest";
import { cutCodePoints, cutUtf8, isMutingFailure, notificationSourceConversation, toNotificationRead } from "./nativeNotifier";
import { timeZoneChoices } from "./QuietHoursEditor";
import {
  isInQuietHours,
  localizeNotificationTitle,
  mergeNotifications,
  passesMessageFilter,
  type InboxNotification,
  type QuietHoursRule,
} from "./workspaceNotifications";

describe("localizeNotificationTitle", () => {
  it.each([
    ["es-ES", "taskAssigned", "Task assigned: Release notes", "Tarea asignada: Release notes"],
    ["en-US", "taskAssigned", "Task assigned: Release notes", "Task assigned: Release notes"],
    ["es-ES", "taskChanged", "Task assigned: Release notes", "Task assigned: Release notes"],
    ["de-DE", "mention", "Mention in general", "Erwähnung in general"],
    ["de_AT", "meetingChanged", "Meeting cancelled: Standup", "Meeting abgesagt: Standup"],
    ["fr-FR", "mention", "Mention in general", "Mention in general"],
    ["de", "newKind", "Mention in general", "Mention in general"],
  ])("%s %s %j", (tag, kind, title, expected) => {
    expect(localizeNotificationTitle({ kind, title }, tag)).toBe(expected);
  });
});

describe("isInQuietHours", () => {
  const berlin: QuietHoursRule = { timeZoneId: "Europe/Berlin", startMinute: 1320, endMinute: 420, daysOfWeek: ["friday"] };
  const utc: QuietHoursRule = { timeZoneId: "UTC", startMinute: 540, endMinute: 1020, daysOfWeek: ["monday"] };
  // 2025-01-10 is a Friday; Berlin is UTC+1 in January.
  it.each([
    [berlin, "2025-01-10T22:00:00Z", true], // Friday 23:00 Berlin
    [berlin, "2025-01-11T05:59:00Z", true], // Saturday 06:59
    [berlin, "2025-01-11T06:00:00Z", false], // Saturday 07:00
    [berlin, "2025-01-11T22:00:00Z", false], // Saturday 23:00
    [berlin, "2025-01-10T20:59:00Z", false], // Friday 21:59
    [utc, "2025-01-13T09:00:00Z", true], // Monday 09:00
    [utc, "2025-01-13T17:00:00Z", false], // the end minute is outside
    [utc, "2025-01-14T10:00:00Z", false], // Tuesday
  ])("%j at %s", (rule, moment, inside) => {
    expect(isInQuietHours(rule, new Date(moment))).toBe(inside);
  });

  it.each([
    ["unknown zone", { ...utc, timeZoneId: "Mars/Olympus" }],
    ["blank zone", { ...utc, timeZoneId: " " }],
    ["equal start and end", { ...utc, endMinute: 540 }],
    ["minute out of range", { ...utc, endMinute: 1440 }],
    ["fractional minute", { ...utc, startMinute: 1.5 }],
    ["unknown day", { ...utc, daysOfWeek: ["monday", "funday"] }],
    ["no days", { ...utc, daysOfWeek: [] }],
  ])("a malformed rule (%s) counts as inside", (_name, rule) => {
    expect(isInQuietHours(rule as QuietHoursRule, new Date("2025-01-14T03:00:00Z"))).toBe(true);
  });

  it("an invalid moment counts as inside, a null rule never does", () => {
    expect(isInQuietHours(utc, new Date(NaN))).toBe(true);
    expect(isInQuietHours(null, new Date(NaN))).toBe(false);
  });
});

describe("toNotificationRead", () => {
  const root = "/api/workspaces/v1/ws-1/notifications";
  it.each([
    ["GET", `${root}?limit=50`, { kind: "inbox", cursor: null }],
    ["GET", `${root}?limit=50&cursor=c%2F1`, { kind: "inbox", cursor: "c/1" }],
    ["GET", root, { kind: "inbox", cursor: null }],
    ["GET", `${root}/preference`, { kind: "preference" }],
    ["GET", `${root}/conversations/conv_1-a/preference`, { kind: "conversationPreference", conversationId: "conv_1-a" }],
  ])("%s %s", (method, path, read) => {
    expect(toNotificationRead("ws-1", method, path)).toEqual(read);
  });

  it.each([
    ["GET", `${root}?cursor=a&cursor=b`, "Invalid notification query."],
    ["GET", `${root}?limit=50&unread=true`, "Invalid notification query."],
    ["GET", `${root}/preference?x=1`, "Invalid notification query."],
    ["PUT", `${root}/preference`, "Notification access is read-only and workspace scoped."],
    ["PUT", `${root}/n-1/read`, "Notification access is read-only and workspace scoped."],
    ["GET", "/api/workspaces/v1/ws-2/notifications", "Notification access is read-only and workspace scoped."],
    ["GET", `${root}#top`, "Notification access is read-only and workspace scoped."],
    ["GET", `${root}/../../ws-2/notifications`, "Unsupported notification query."],
    ["GET", `${root}/conversations/a.b/preference`, "Unsupported notification query."],
    ["GET", `${root}/quiet-hours`, "Unsupported notification query."],
  ])("%s %s fails", (method, path, text) => {
    expect(() => toNotificationRead("ws-1", method, path)).toThrow(text);
  });
});

describe("the message filter", () => {
  it.each([
    ["message", "allMessages", true, true],
    ["message", "inherit", true, false],
    ["message", undefined, true, false],
    ["message", undefined, false, true],
    ["meetingReminder", "inherit", true, true],
    ["meetingReminder", "allMessages", true, true],
    ["mention", "mentionsOnly", false, true],
    ["message", "mentionsOnly", false, false],
    ["mention", "muted", false, false],
    ["mention", "everything", false, false],
  ])("%s in mode %s with mentionsOnly %s", (kind, mode, mentionsOnly, passes) => {
    expect(passesMessageFilter(kind, mode, mentionsOnly)).toBe(passes);
  });
});

describe("helpers of the notifier", () => {
  const item = (over: Partial<InboxNotification>): InboxNotification => ({
    notificationId: "n",
    kind: "message",
    title: "",
    body: "",
    deepLink: "",
    createdAtUtc: "",
    ...over,
  });

  it.each([
    [item({ sourceChannelId: "ch-9", kind: "taskAssigned" }), "ch-9"],
    [item({ deepLink: "quorin://workspace/ws-1/channels/ch-1?message=m-1" }), "ch-1"],
    [item({ deepLink: "quorin://workspace/ws-1/chats/c%2D2" }), "c-2"],
    [item({ kind: "mention", deepLink: "quorin://workspace/ws-1/conversations/conv-1" }), "conv-1"],
    [item({ deepLink: "quorin://workspace/ws-2/channels/ch-1" }), null],
    [item({ deepLink: "quorin://workspace/ws-1/channels/ch-1/extra" }), null],
    [item({ deepLink: "quorin://workspace/ws-1/files/f-1" }), null],
    [item({ kind: "taskAssigned", deepLink: "quorin://workspace/ws-1/channels/ch-1" }), null],
    [item({ deepLink: "not a link" }), null],
  ])("source conversation of %j", (notification, expected) => {
    expect(notificationSourceConversation(notification, "ws-1")).toBe(expected);
  });

  it.each([
    ["[workspace-http-status:403] Forbidden", true],
    ["[workspace-http-status:404] Channel not found.", true],
    ["FORBIDDEN", true],
    ["[workspace-http-status:500] Internal error", false],
    ["Fehler 14030", false],
    ["notfound", false],
  ])("muting failure %j", (text, muting) => {
    expect(isMutingFailure(text)).toBe(muting);
  });

  it("cuts at code points and at UTF-8 byte boundaries", () => {
    expect(cutCodePoints("a😀b", 2)).toBe("a😀");
    const body = "é".repeat(3000); // 6000 bytes
    const cut = cutUtf8(body, 4096);
    expect(new TextEncoder().encode(cut).length).toBe(4096);
    expect(cutUtf8("a" + "😀".repeat(1024), 4096)).toBe("a" + "😀".repeat(1023));
    expect(cutUtf8("short", 4096)).toBe("short");
  });

  it("merges duplicates into their first place with the later content", () => {
    const merged = mergeNotifications([item({ notificationId: "a", body: "old" }), item({ notificationId: "b" }), item({ notificationId: "a", body: "new" })]);
    expect(merged.map((n) => [n.notificationId, n.body])).toEqual([
      ["a", "new"],
      ["b", ""],
    ]);
  });

  it("lists time zones sorted with UTC and the current choice", () => {
    const zones = timeZoneChoices("Etc/Custom_Zone");
    expect(zones).toContain("UTC");
    expect(zones).toContain("Etc/Custom_Zone");
    expect([...zones].sort()).toEqual(zones);
    expect(new Set(zones).size).toBe(zones.length);
  });
});
