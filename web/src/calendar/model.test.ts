process.env.TZ = "Europe/Berlin";
import { describe, expect, it } from "vitest";
import { addCalendarDays, defaultEventTimes, eventCommand, exportRange, readCalendarWeek, startOfCalendarWeek, weekPath, type CalendarOccurrence } from "./model";

describe("calendar weeks in Europe/Berlin", () => {
  it.each([
    ["a Sunday afternoon", "2025-03-09T15:00:00+01:00", "2025-03-02T23:00:00.000Z"],
    ["a Monday just after midnight", "2025-03-03T00:30:00+01:00", "2025-03-02T23:00:00.000Z"],
    ["a Monday late evening", "2025-03-03T23:59:00+01:00", "2025-03-02T23:00:00.000Z"],
    ["the Sunday the clocks go forward", "2025-03-30T12:00:00+02:00", "2025-03-23T23:00:00.000Z"],
    ["the Monday after it", "2025-03-31T08:00:00+02:00", "2025-03-30T22:00:00.000Z"],
    ["the Sunday the clocks go back", "2025-10-26T02:30:00+01:00", "2025-10-19T22:00:00.000Z"],
  ])("%s begins its week on the Monday at local midnight", (_, day, monday) => {
    const start = startOfCalendarWeek(new Date(day));
    expect(start.toISOString()).toBe(monday);
    expect([start.getDay(), start.getHours(), start.getMinutes()]).toEqual([1, 0, 0]);
  });

  it("spans seven calendar days across a clock change and asks for both bounds", () => {
    const start = startOfCalendarWeek(new Date("2025-03-26T10:00:00+01:00"));
    const end = addCalendarDays(start, 7);
    expect(end.toISOString()).toBe("2025-03-30T22:00:00.000Z");
    expect((end.getTime() - start.getTime()) / 3_600_000).toBe(167);
    expect(weekPath("/api/workspaces/v1/ws-1/calendar", start)).toBe(
      "/api/workspaces/v1/ws-1/calendar?fromUtc=2025-03-23T23%3A00%3A00.000Z&toUtc=2025-03-30T22%3A00%3A00.000Z",
    );
  });

  it("exports from Monday 3 March to 3 March of the next year, both at local midnight", () => {
    expect(exportRange(startOfCalendarWeek(new Date("2025-03-05T10:00:00+01:00")))).toEqual({
      fromUtc: "2025-03-02T23:00:00.000Z",
      toUtc: "2026-03-02T23:00:00.000Z",
    });
    // A summer week: the bound a year later keeps the local midnight.
    expect(exportRange(startOfCalendarWeek(new Date("2025-07-09T10:00:00+02:00")))).toEqual({
      fromUtc: "2025-07-06T22:00:00.000Z",
      toUtc: "2026-07-06T22:00:00.000Z",
    });
  });

  it("defaults a new event to one and two hours from now as local field values", () => {
    // 01:30 winter time; an hour later the clocks have gone forward.
    expect(defaultEventTimes(new Date("2025-03-30T00:30:00Z"))).toEqual({ start: "2025-03-30T03:30", end: "2025-03-30T04:30" });
  });
});

describe("calendar records", () => {
  const occurrence: CalendarOccurrence = {
    occurrenceId: "o-1", eventId: "e-1", source: "wiki", category: "review", title: "Review", description: "d", location: "Raum 2",
    startsAtUtc: "2025-03-04T09:00:00Z", endsAtUtc: "2025-03-04T10:00:00Z", allDay: false, canEdit: true,
    recurrenceRule: "FREQ=WEEKLY", attendeeMembershipIds: ["m-2"], version: 7, seriesStartsAtUtc: "2025-02-25T09:00:00Z",
  };
  const fields = { title: "  Planung ", description: "", location: "", start: "2025-03-04T10:00", end: "2025-03-04T11:00", allDay: true, target: "wiki" as const };

  it("writes a new and an edited event with the keys in order and the edited event's own values", () => {
    const created = eventCommand(fields, null, "id-1");
    expect(Object.keys(created)).toEqual([
      "title", "description", "location", "category", "startsAtUtc", "endsAtUtc", "allDay", "timeZone",
      "recurrenceRule", "attendeeMembershipIds", "target", "expectedVersion", "originalStartsAtUtc", "clientRequestId",
    ]);
    expect(created).toMatchObject({
      title: "  Planung ", category: "meeting", startsAtUtc: "2025-03-04T09:00:00.000Z", endsAtUtc: "2025-03-04T10:00:00.000Z",
      allDay: true, timeZone: "Europe/Berlin", recurrenceRule: "", attendeeMembershipIds: [], expectedVersion: 0, originalStartsAtUtc: null,
    });
    expect(created.clientRequestId).toBe("id-1");
    const updated = eventCommand(fields, occurrence, "id-2");
    expect(updated).toMatchObject({ category: "review", recurrenceRule: "FREQ=WEEKLY", attendeeMembershipIds: ["m-2"], expectedVersion: 7, originalStartsAtUtc: "2025-02-25T09:00:00Z" });
  });

  it("reads a partial week answer as empty parts", () => {
    expect(readCalendarWeek(null)).toEqual({ items: [], connector: { available: false, displayName: "", health: "", mode: "disabled", version: 0 } });
    const week = readCalendarWeek({ items: [{ occurrenceId: "o", canEdit: "yes" }, 5], connector: { available: true, mode: "sideways" } });
    expect(week.items).toHaveLength(1);
    expect(week.items[0]).toMatchObject({ canEdit: false, attendeeMembershipIds: [], version: 0 });
    expect(week.connector).toMatchObject({ available: true, mode: "disabled" });
  });
});
