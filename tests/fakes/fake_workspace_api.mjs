// A small fake workspace API on the fake platform (fake_platform.mjs): sessions with numbered lease
// tokens, one resource that answers only to the current lease, and one that answers HTTP 429.
//
//   const api = installFakeWorkspaceApi(platform, { workspaceId: "ws-e2e", userId: "u-e2e" });
//   api.leases            // lease tokens handed out, in order
export function installFakeWorkspaceApi(platform, { workspaceId, userId, retryAfter = "120" }) {
  const root = `/api/workspaces/v1/${workspaceId}`;
  const leases = [];
  platform.on("POST", `${root}/session`, (req) => {
    if (!req.headers.authorization?.startsWith("Bearer ")) return { status: 401 };
    const token = `lease-${leases.length + 1}`;
    leases.push(token);
    return {
      status: 200,
      json: {
        accessToken: token,
        expiresAtUtc: "2030-01-01T00:09:00Z",
        access: { workspaceId, userId, membershipId: `m-${userId}`, role: "owner" },
      },
    };
  });
  platform.on("GET", `${root}/teams`, (req) =>
    req.headers.authorization === `Bearer ${leases.at(-1)}`
      ? { status: 200, json: { items: [{ teamId: "t-1", name: "Team" }] } }
      : { status: 401 });
  platform.on("GET", `${root}/busy`, () => ({ status: 429, headers: { "retry-after": retryAfter } }));
  return { root, leases };
}
