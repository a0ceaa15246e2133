import { afterEach, describe, expect, test, vi } from "vitest";
import { completeFileVersion } from "./completeFileVersion";
import {
  fileCompletionsKey,
  forgetFileCompletion,
  pendingFileCompletions,
  readFileCompletions,
  recordFileCompletion,
  type FileCompletionEntry,
} from "./completionJournal";
import { checkWorkspaceStorageUrl, contentTypeForFileName, isObjectVersionId, previewKindOf, serverErrorCode } from "./files";
import { memberDisplayName, memberNameByMembership, memberNameByUser, memberNameOrLabel } from "./members";

const host = "workspace-files.storage.quorin-cloud.net";
const hosts = [host, "workspace-files.storage.eu-central-1.quorin-cloud.net"];

describe("storage addresses", () => {
  test.each([
    [`https://${host}/workspaces/ws/files/f/versions/v-1?versionId=1`, `https://${host}/workspaces/ws/files/f/versions/v-1?versionId=1`],
    [`https://WORKSPACE-FILES.storage.quorin-cloud.net/a`, `https://${host}/a`],
    [`https://workspace-files.storage.eu-central-1.quorin-cloud.net/a b`, `https://workspace-files.storage.eu-central-1.quorin-cloud.net/a%20b`],
  ])("%s is admitted as %s", (address, normalised) => {
    expect(checkWorkspaceStorageUrl(address, hosts)).toBe(normalised);
  });

  test.each([
    `http://${host}/a`,
    `https://${host}:443/a`,
    `https://${host}:8443/a`,
    `https://user@${host}/a`,
    `https://user:pw@${host}/a`,
    `https://${host}/a#frag`,
    `https://${host}/a#`,
    `https://evil.example/a`,
    `https://${host}.evil.example/a`,
    `https://evil.example\\@${host}/a`,
    "not an address",
    "",
  ])("%s is refused", (address) => {
    expect(() => checkWorkspaceStorageUrl(address, hosts)).toThrow("Die Workspace-Dateiadresse ist nicht vertrauenswürdig.");
  });
});

test.each([
  ["Notes.MD", "text/markdown"],
  ["plan.final.XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"],
  ["photo.heic", "image/heic"],
  ["clip.m4v", "video/mp4"],
  ["archive.tar.gz", "application/gzip"],
  ["README", null],
  ["script.exe", null],
  ["trailing.", null],
  [".md", "text/markdown"],
])("content type of %s is %s", (name, type) => {
  expect(contentTypeForFileName(name)).toBe(type);
});

test.each([
  ["Text/Markdown; charset=utf-8", "text"],
  [" application/json ", "text"],
  ["image/avif", "image"],
  ["image/heic", null],
  ["audio/flac", "audio"],
  ["video/quicktime", "video"],
  ["application/pdf", null],
  [undefined, null],
])("preview kind of %s is %s", (type, kind) => {
  expect(previewKindOf(type)).toBe(kind);
});

test.each([
  ["abc", true],
  ["x".repeat(1024), true],
  ["x".repeat(1025), false],
  ["null", false],
  ["", false],
  ["a\u0000b", false],
  ["a\u007fb", false],
  ["a\nb", false],
  [null, false],
  [42, false],
])("isObjectVersionId(%j) = %s", (value, ok) => {
  expect(isObjectVersionId(value)).toBe(ok);
});

test.each([
  ["[workspace-http-status:409] [workspace-file-scan-pending] Scan läuft.", "workspace-file-scan-pending"],
  ["[workspace-http-status:403] Kein Zugriff.", null],
  ["plain failure", null],
  ["[Upper-Case] no", null],
  ["[a] [b]", "a"],
  [new Error("[workspace-http-status:410] [workspace-file-quarantined] x"), "workspace-file-quarantined"],
  [`[${"a".repeat(129)}]`, null],
])("serverErrorCode(%s) = %s", (error, code) => {
  expect(serverErrorCode(error)).toBe(code);
});

describe("member names", () => {
  const uuid = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  test.each([
    [{ displayName: "  Anna  ", userId: "anna" }, 1, "Anna"],
    [{ displayName: " ", userId: "bert" }, 2, "bert"],
    [{ userId: uuid, role: "member" }, 3, "Workspace-Mitglied 3"],
    [{ userId: uuid, role: "member" }, undefined, "Workspace-Mitglied"],
    [{ userId: "0123456789abcdef0123456", role: "member" }, 1, "0123456789abcdef0123456"],
    [{ userId: "0123456789ABCDEF01234567", role: "member" }, 1, "Workspace-Mitglied 1"],
    [{ userId: "0123456789abcdef01234567", role: "owner" }, 1, "Workspace-Eigentümer"],
    [{ userId: "usr_abcdefghijkl", role: "guest" }, 4, "Workspace-Mitglied 4"],
    [{ userId: "usr_abcdefghijk", role: "guest" }, 4, "usr_abcdefghijk"],
    [{ userId: "MEMBERSHIP_0123456789ab" }, 5, "Workspace-Mitglied 5"],
    [{ userId: "3f2504e0-4f89-61d3-9a0c-0305e82c3301" }, 1, "3f2504e0-4f89-61d3-9a0c-0305e82c3301"],
  ])("%j at %s is %s", (member, position, name) => {
    expect(memberDisplayName(member as never, position)).toBe(name);
  });

  test("lookups count positions from 1 and fall back to the member label", () => {
    const members = [
      { membershipId: "m1", userId: uuid, role: "member" },
      { membershipId: "m2", userId: "cara", role: "admin" },
    ];
    expect(memberNameByMembership(members, "m1")).toBe("Workspace-Mitglied 1");
    expect(memberNameByUser(members, "cara")).toBe("cara");
    expect(memberNameByMembership(members, "m9")).toBe("Workspace-Mitglied");
    expect(memberNameOrLabel(members, null, "System")).toBe("System");
    expect(memberNameOrLabel(members, "m2", "System")).toBe("cara");
  });
});

describe("completion journal", () => {
  const now = Date.parse("2026-03-10T12:00:00Z");
  const entry = (over: Partial<FileCompletionEntry> = {}): FileCompletionEntry => ({
    userId: "u1",
    workspaceId: "ws-a",
    fileId: "f1",
    versionId: "v1",
    objectVersionId: "obj-1",
    clientRequestId: "plan-1-complete",
    createdAtUtc: new Date(now - 1000).toISOString(),
    ...over,
  });
  afterEach(() => localStorage.clear());

  test("reading drops invalid and week-old entries and keeps the newest 100", () => {
    const stored = [
      entry({ fileId: "old", createdAtUtc: new Date(now - 604_800_001).toISOString() }),
      entry({ fileId: "edge", createdAtUtc: new Date(now - 604_800_000).toISOString() }),
      entry({ fileId: "nullobj", objectVersionId: "null" }),
      entry({ fileId: "longobj", objectVersionId: "x".repeat(1025) }),
      entry({ fileId: "" }),
      entry({ createdAtUtc: "yesterday", fileId: "baddate" }),
      "text",
      null,
      ...Array.from({ length: 101 }, (_, i) => entry({ fileId: `f-${i}` })),
    ];
    localStorage.setItem(fileCompletionsKey, JSON.stringify(stored));
    const read = readFileCompletions(localStorage, now);
    expect(read).toHaveLength(100);
    expect(read[0].fileId).toBe("f-1");
    expect(read.at(-1)?.fileId).toBe("f-100");
    localStorage.setItem(fileCompletionsKey, JSON.stringify(stored.slice(0, 6)));
    expect(readFileCompletions(localStorage, now).map((e) => e.fileId)).toEqual(["edge"]);
  });

  test.each(["{broken", '{"a":1}', "42"])("an unreadable journal %s reads as empty", (raw) => {
    localStorage.setItem(fileCompletionsKey, raw);
    expect(readFileCompletions(localStorage, now)).toEqual([]);
  });

  test("record replaces the same file version, the 101st pushes out the oldest; pending writes the pruned state back", () => {
    recordFileCompletion(entry(), localStorage, now);
    recordFileCompletion(entry({ objectVersionId: "obj-2" }), localStorage, now);
    expect(readFileCompletions(localStorage, now).map((e) => e.objectVersionId)).toEqual(["obj-2"]);
    for (let i = 0; i < 100; i += 1) recordFileCompletion(entry({ fileId: `n-${i}` }), localStorage, now);
    const all = readFileCompletions(localStorage, now);
    expect(all).toHaveLength(100);
    expect(all[0].fileId).toBe("n-0");
    forgetFileCompletion(entry({ fileId: "n-0", objectVersionId: "other" }), localStorage, now);
    expect(readFileCompletions(localStorage, now)).toHaveLength(99);

    localStorage.setItem(
      fileCompletionsKey,
      JSON.stringify([entry({ fileId: "a" }), entry({ fileId: "b", userId: "u2" }), entry({ fileId: "c", workspaceId: "ws-b" }), "junk"]),
    );
    expect(pendingFileCompletions("u1", "ws-a", localStorage, now).map((e) => e.fileId)).toEqual(["a"]);
    expect(JSON.parse(localStorage.getItem(fileCompletionsKey)!)).toHaveLength(3);
  });

  describe("completeFileVersion", () => {
    afterEach(() => vi.useRealTimers());
    const pending = "[workspace-http-status:409] [workspace-file-scan-pending] Die Datei wird geprüft.";

    test("five scan-pending answers wait 1+2+3+4+5 s with one request id, then success empties the journal", async () => {
      vi.useFakeTimers({ now });
      const e = entry();
      recordFileCompletion(e);
      const bodies: unknown[] = [];
      const request = vi.fn(async (_method: string, _path: string, body?: unknown) => {
        bodies.push(body);
        if (bodies.length <= 5) throw pending;
        return { versionId: "v1" };
      });
      expect(readFileCompletions()).toHaveLength(1);
      const done = completeFileVersion(e, request as never);
      for (const seconds of [1, 2, 3, 4, 5]) {
        await vi.advanceTimersByTimeAsync(seconds * 1000 - 1);
        const before = bodies.length;
        await vi.advanceTimersByTimeAsync(1);
        expect(bodies.length).toBe(before + 1);
      }
      await expect(done).resolves.toEqual({ versionId: "v1" });
      expect(request.mock.calls[0].slice(0, 2)).toEqual(["POST", "/api/workspaces/v1/ws-a/files/f1/versions/v1/complete"]);
      expect(new Set(bodies.map((b) => JSON.stringify(b)))).toEqual(
        new Set([JSON.stringify({ objectVersionId: "obj-1", clientRequestId: "plan-1-complete" })]),
      );
      expect(readFileCompletions()).toEqual([]);
    });

    test("stops after 12 attempts keeping the entry; a quarantine forgets it; another failure keeps it at once", async () => {
      vi.useFakeTimers({ now });
      const e = entry();
      recordFileCompletion(e);
      const always = vi.fn(async () => {
        throw pending;
      });
      const done = completeFileVersion(e, always as never);
      const settled = expect(done).rejects.toBe(pending);
      await vi.advanceTimersByTimeAsync(100_000);
      await settled;
      expect(always).toHaveBeenCalledTimes(12);
      expect(readFileCompletions()).toHaveLength(1);

      const other = vi.fn(async () => {
        throw "[workspace-http-status:500] Serverfehler.";
      });
      await expect(completeFileVersion(e, other as never)).rejects.toMatch("Serverfehler");
      expect(other).toHaveBeenCalledTimes(1);
      expect(readFileCompletions()).toHaveLength(1);

      const quarantined = vi.fn(async () => {
        throw "[workspace-http-status:422] [workspace-file-quarantined] Gesperrt.";
      });
      await expect(completeFileVersion(e, quarantined as never)).rejects.toMatch("Gesperrt");
      expect(readFileCompletions()).toEqual([]);
    });
  });
});
