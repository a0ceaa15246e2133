import { describe, expect, test } from "vitest";
import {
  auditTarget,
  adminRights,
  buildWebAdministrationUrl,
  candidatesUnavailableText,
  invitationLink,
  invitationRequestBody,
  invitationState,
  invitationTeams,
  readInvitationResolution,
  unsafeAdministrationText,
} from "./adminModel";
import {
  loadGovernance,
  policySaveBody,
  policySavable,
  retentionValue,
  scimEndpoint,
  withSsoMode,
  type WorkspacePolicy,
} from "./governanceModel";

const now = Date.parse("2026-12-16T12:00:00Z");

describe("invitation states", () => {
  test.each([
    ["open", { expiresAtUtc: "2026-12-20T00:00:00Z" }, "pending"],
    ["expired yesterday", { expiresAtUtc: "2026-12-15T12:00:00Z" }, "expired"],
    ["expiring right now", { expiresAtUtc: "2026-12-16T12:00:00Z" }, "expired"],
    ["accepted and expired", { acceptedAtUtc: "2026-12-01T00:00:00Z", expiresAtUtc: "2026-12-02T00:00:00Z" }, "accepted"],
    ["accepted and revoked", { acceptedAtUtc: "2026-12-01T00:00:00Z", revokedAtUtc: "2026-12-02T00:00:00Z" }, "accepted"],
    ["revoked", { revokedAtUtc: "2026-12-02T00:00:00Z", expiresAtUtc: "2026-12-20T00:00:00Z" }, "revoked"],
    ["without expiry", {}, "expired"],
  ])("%s → %s", (_name, fields, state) => {
    expect(invitationState({ invitationId: "i", ...fields }, now)).toBe(state);
  });

  const teams = [
    { teamId: "t-gen", name: "Allgemein", isDefault: true },
    { teamId: "t-dev", name: "Entwicklung", isDefault: false },
    { teamId: "t-ops", name: "Betrieb", isDefault: false },
  ];
  test.each([
    ["member with a team", "member", ["t-dev"], ["Allgemein", "Entwicklung"]],
    ["member naming the default team again", "member", ["t-gen", "t-ops"], ["Allgemein", "Betrieb"]],
    ["guest gets only the chosen", "guest", ["t-ops"], ["Betrieb"]],
    ["guest without teams", "guest", [], []],
    ["unknown team ids are skipped", "admin", ["t-gone"], ["Allgemein"]],
  ])("teams on acceptance: %s", (_name, role, ids, names) => {
    expect(invitationTeams(role, ids, teams).map((t) => t.name)).toEqual(names);
  });
});

describe("rights, addresses and requests", () => {
  test("rights come from capabilities and the current role", () => {
    expect(adminRights({ capabilities: ["members.invite", "members.manage"], currentMembership: { role: "admin" } })).toEqual({
      canInvite: true,
      canManage: true,
      isOwner: false,
    });
    expect(adminRights({ capabilities: "members.manage" as unknown, currentMembership: { role: "owner" } })).toEqual({
      canInvite: false,
      canManage: false,
      isOwner: true,
    });
    expect(adminRights(null)).toEqual({ canInvite: false, canManage: false, isOwner: false });
  });

  test.each([
    ["ws_alpha-1", "https://web.example/messenger?view=admin&workspaceDeepLink=https%3A%2F%2Fweb.example%2Fworkspace%2Fws_alpha-1%2Fadmin"],
    ["  ws-trim  ", "https://web.example/messenger?view=admin&workspaceDeepLink=https%3A%2F%2Fweb.example%2Fworkspace%2Fws-trim%2Fadmin"],
  ])("web administration of %j", (id, address) => {
    expect(buildWebAdministrationUrl(id, "https://web.example/")).toBe(address);
  });

  test.each(["ws/evil", "ws?x=1", "ab", "ws#frag", "ws%2fx", "x".repeat(257), "wö-1"])("refuses %j", (id) => {
    expect(() => buildWebAdministrationUrl(id, "https://web.example")).toThrow(unsafeAdministrationText);
  });

  test("invitation link and request body", () => {
    expect(invitationLink("https://web.example", "ws 1", "inv&2")).toBe(
      "https://web.example/messenger?workspaceInvitation=ws%201&invitation=inv%262",
    );
    expect(invitationRequestBody({ email: "  Ada@Example.ORG ", role: "member", teamIds: ["t-b", "t-a"] }, "rid")).toEqual({
      email: "ada@example.org",
      supportsAccountSelection: true,
      role: "member",
      teamIds: ["t-a", "t-b"],
      clientRequestId: "rid",
    });
    expect(invitationRequestBody({ email: "a@b.c", role: "guest", teamIds: ["t"], inviteeUserId: "u-9" }, "r")).toMatchObject({
      inviteeUserId: "u-9",
    });
  });

  test("an account selection needs two candidates", () => {
    const two = { kind: "selectionRequired", candidates: [{ userId: "u1" }, { userId: "u2" }] };
    expect(readInvitationResolution(two)).toEqual({ kind: "selection", candidates: two.candidates });
    expect(() => readInvitationResolution({ kind: "selectionRequired", candidates: [{ userId: "u1" }] })).toThrow(
      candidatesUnavailableText,
    );
    expect(() => readInvitationResolution({ kind: "selectionRequired" })).toThrow(candidatesUnavailableText);
    expect(readInvitationResolution({ kind: "existingMember" })).toEqual({ kind: "existingMember" });
    expect(readInvitationResolution({ kind: "emailSent" })).toEqual({ kind: "sent" });
  });
});

describe("governance", () => {
  const policy: WorkspacePolicy = {
    allowGuests: true,
    allowExternalFileSharing: false,
    retentionHoldEnabled: false,
    messageRetentionDays: 365,
    fileRetentionDays: 3650,
    meetingRecordingRetentionDays: 30,
    ssoMode: "required",
    requiredIdentityProvider: "oidc:acme",
    requiredEmailDomain: "acme.example",
    version: 7,
  };

  function recorder(fail?: string) {
    const calls: string[] = [];
    const request = async <T,>(method: string, path: string): Promise<T> => {
      calls.push(`${method} ${path}`);
      if (fail && path.includes(fail)) throw `[workspace-http-status:500] ${fail} kaputt`;
      if (path.endsWith("/policy")) return policy as T;
      // Each list holds one entry that is no record and one without its id, which are left out.
      return { items: [null, { note: "no id" }, { auditId: "a1", sessionId: "s1", tokenId: "t1" }] } as T;
    };
    return { calls, request };
  }

  test("an owner reads four, a manager three, others none; one failure answers nothing", async () => {
    const owner = recorder();
    const data = await loadGovernance(owner.request, "ws-1", { canManage: true, isOwner: true });
    expect(owner.calls.sort()).toEqual([
      "GET /api/workspaces/v1/ws-1/governance/audit?limit=50",
      "GET /api/workspaces/v1/ws-1/governance/policy",
      "GET /api/workspaces/v1/ws-1/governance/scim-tokens?limit=100",
      "GET /api/workspaces/v1/ws-1/governance/sessions?includeAllMembers=true&limit=100",
    ]);
    expect([data.audit, data.sessions, data.scimTokens].map((list) => list.length)).toEqual([1, 1, 1]);

    const manager = recorder();
    expect((await loadGovernance(manager.request, "ws-1", { canManage: true, isOwner: false })).scimTokens).toEqual([]);
    expect(manager.calls.some((c) => c.includes("scim"))).toBe(false);

    const member = recorder();
    expect(await loadGovernance(member.request, "ws-1", { canManage: false, isOwner: true })).toMatchObject({ policy: null });
    expect(member.calls).toEqual([]);

    await expect(loadGovernance(recorder("audit").request, "ws-1", { canManage: true, isOwner: true })).rejects.toMatch(
      "audit kaputt",
    );
  });

  test.each([
    ["as read", {}, {}, true],
    ["emptied message days", { messageRetentionDays: retentionValue("") }, { messageRetentionDays: "" }, false],
    ["fraction", { fileRetentionDays: 1.5 }, { fileRetentionDays: "1.5" }, false],
    ["file days 3651", { fileRetentionDays: 3651 }, {}, false],
    ["recordings 366", { meetingRecordingRetentionDays: 366 }, {}, false],
    ["recordings 365", { meetingRecordingRetentionDays: 365 }, {}, true],
    ["recordings 1", { meetingRecordingRetentionDays: 1 }, { meetingRecordingRetentionDays: " 1 " }, true],
    ["exponent text", { messageRetentionDays: 100 }, { messageRetentionDays: "1e2" }, false],
    ["sso required, blank provider", { requiredIdentityProvider: "  " }, {}, false],
    ["sso disabled, no provider", { ssoMode: "disabled", requiredIdentityProvider: null }, {}, true],
  ])("saving %s → %s", (_name, change, drafts, savable) => {
    expect(policySavable({ ...policy, ...change } as WorkspacePolicy, drafts)).toBe(savable);
  });

  test("disabling single sign-on drops provider and domain; the body carries the expected version", () => {
    const off = withSsoMode(policy, "disabled");
    expect(off).toMatchObject({ ssoMode: "disabled", requiredIdentityProvider: null, requiredEmailDomain: null });
    expect(withSsoMode(off, "required").requiredIdentityProvider).toBeNull();
    expect(withSsoMode(policy, "required").requiredIdentityProvider).toBe("oidc:acme");
    expect(policySaveBody(off, "rid")).toMatchObject({
      requiredIdentityProvider: null,
      requiredEmailDomain: null,
      clientRequestId: "rid",
      expectedVersion: 7,
    });
    expect(scimEndpoint("https://api.example/", "ws-1")).toBe("https://api.example/scim/v2/workspaces/ws-1");
  });
});

describe("audit targets", () => {
  const members = [
    { membershipId: "m-1", userId: "ada", displayName: "Ada Lovelace", role: "owner" },
    { membershipId: "m-2", userId: "5f0c6b1e-2a3b-4c5d-8e9f-0123456789ab", displayName: "", role: "member" },
  ];
  test.each([
    ["a membership id", { targetType: "membership", targetId: "m-1" }, "Ada Lovelace"],
    ["a user id", { targetType: "user", targetId: "ada" }, "Ada Lovelace"],
    ["a member without a readable name", { targetType: "membership", targetId: "m-2" }, "Workspace-Mitglied 2"],
    ["neither", { targetType: "file", targetId: "f-9" }, "file:f-9"],
    ["no id", { targetType: "policy", targetId: null }, "policy:"],
  ])("%s", (_name, entry, text) => {
    expect(auditTarget(entry, members)).toBe(text);
  });
});
