import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useMeetingMonth } from "./useMeetingMonth";

const base = "/api/workspaces/v1/ws-1/meetings";

/** A GET whose answers the test hands out one by one. */
function deferredGet() {
  const calls: { path: string; resolve: (value: unknown) => void; reject: (error: unknown) => void }[] = [];
  const get = (path: string) => new Promise((resolve, reject) => calls.push({ path, resolve, reject }));
  const answer = (prefix: string, value: unknown) => {
    const index = calls.findIndex((call) => call.path.startsWith(prefix));
    if (index < 0) throw new Error(`no call ${prefix}; calls: ${calls.map((c) => c.path).join(", ")}`);
    const [call] = calls.splice(index, 1);
    call.resolve(value);
  };
  return { calls, get, answer };
}

const meeting = (id: string) => ({
  meetingId: id,
  title: id,
  description: "",
  status: "scheduled",
  startsAtUtc: "2025-03-14T10:00:00.000Z",
  endsAtUtc: "2025-03-14T11:00:00.000Z",
  organizerMembershipId: "mem-1",
  channelId: null,
  channelScoped: false,
  lobbyEnabled: false,
});

const rows = (id: string) => ({ items: [{ membershipId: id, role: "attendee", response: "accepted" }] });

describe("useMeetingMonth", () => {
  it("queries the month window, with the channel after the bounds", async () => {
    const api = deferredGet();
    const { result } = renderHook(() => useMeetingMonth({ base, get: api.get, channelId: "ch-1" }));
    act(() => result.current.changeMonth("2025-03"));
    let done: Promise<void> = Promise.resolve();
    act(() => {
      done = result.current.load();
    });
    const query = new URL(api.calls[0].path, "https://x").searchParams;
    expect([...query.keys()]).toEqual(["fromUtc", "toUtc", "channelId"]);
    // Entries that are no records are left out of what the area walks.
    api.answer(`${base}/window?`, { items: [null, meeting("m-1"), "m-2", [meeting("m-3")]] });
    await act(() => done);
    expect(result.current.meetings.map((m) => m.meetingId)).toEqual(["m-1"]);
    expect(() => result.current.changeMonth("2025-13")).toThrow("Invalid meeting month.");
    expect(result.current.month).toBe("2025-03");
  });

  it("drops the details of a meeting no longer selected", async () => {
    const api = deferredGet();
    const { result } = renderHook(() => useMeetingMonth({ base, get: api.get }));
    act(() => result.current.select("m-1"));
    act(() => result.current.select("m-2"));
    expect(result.current.detailsBusy).toBe(true);
    for (const id of ["m-2", "m-1"]) {
      api.answer(`${base}/${id}/participants`, rows(`p-${id}`));
      api.answer(`${base}/${id}/recordings`, { items: [] });
      api.answer(`${base}/${id}/breakouts`, { rooms: [], assignments: [] });
    }
    await waitFor(() => expect(result.current.detailsBusy).toBe(false));
    expect(Object.keys(result.current.participants)).toEqual(["m-2"]);
    expect(Object.keys(result.current.breakouts)).toEqual(["m-2"]);
  });

  it("drops a list answer that arrives after a month change", async () => {
    const api = deferredGet();
    const { result } = renderHook(() => useMeetingMonth({ base, get: api.get }));
    let first: Promise<void> = Promise.resolve();
    act(() => {
      first = result.current.load();
    });
    act(() => result.current.changeMonth("2025-01"));
    api.answer(`${base}/window?`, { items: [meeting("old")] });
    await act(() => first);
    expect(result.current.meetings).toEqual([]);
    let second: Promise<void> = Promise.resolve();
    act(() => {
      second = result.current.load();
    });
    api.answer(`${base}/window?`, { items: [meeting("new")] });
    await act(() => second);
    expect(result.current.meetings.map((m) => m.meetingId)).toEqual(["new"]);
  });

  it("opens a linked meeting in its month, and keeps its failure", async () => {
    const api = deferredGet();
    const { result, rerender } = renderHook((props: { id: string }) =>
      useMeetingMonth({ base, get: api.get, highlightedMeetingId: props.id }), { initialProps: { id: "m-9" } });
    api.answer(`${base}/m-9`, { ...meeting("m-9"), startsAtUtc: "2031-07-02T08:00:00.000Z" });
    await waitFor(() => expect(result.current.selectedId).toBe("m-9"));
    expect(result.current.month).toBe("2031-07");
    rerender({ id: "m-10" });
    const call = api.calls.find((c) => c.path === `${base}/m-10`)!;
    act(() => call.reject("[workspace-http-status:404] gone"));
    await waitFor(() => expect(result.current.linkError).toBe("[workspace-http-status:404] gone"));
  });

  it("stores fresh participants and returns them", async () => {
    const api = deferredGet();
    const { result } = renderHook(() => useMeetingMonth({ base, get: api.get }));
    let rowsPromise: Promise<unknown> = Promise.resolve();
    act(() => {
      rowsPromise = result.current.loadParticipants("m 1");
    });
    expect(api.calls[0].path).toBe(`${base}/m%201/participants?limit=100`);
    api.answer(`${base}/m%201/participants`, rows("mem-1"));
    await act(async () => {
      expect(await rowsPromise).toEqual(rows("mem-1").items);
    });
    expect(result.current.participants["m 1"]).toEqual(rows("mem-1").items);
  });
});
