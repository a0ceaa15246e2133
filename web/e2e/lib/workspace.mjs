// Browser checks of the workspace shell: the switcher opens it, the stored context returns after a
// reload, links reach their areas, an invitation link survives a failed accept; screenshots of the
// dashboard, the create page and the invitation inbox.
const root = "/api/workspaces/v1";
const alpha = { workspaceId: "ws-alpha", name: "Alpha Produktteam", slug: "alpha", role: "owner", createdAtUtc: "2026-01-05T09:00:00Z", updatedAtUtc: "2026-01-05T09:00:00Z" };
const gamma = { invitationId: "inv-gamma", workspaceId: "ws-gamma", workspaceName: "Gamma Logistik", teams: [{ name: "Disposition" }, { name: "Lager" }], expiresAtUtc: "2099-01-01T00:00:00Z" };
const expired = { invitationId: "inv-old", workspaceId: "ws-old", workspaceName: "Altes Projekt", teams: [{ name: "Archiv" }], expiresAtUtc: "2020-01-01T00:00:00Z" };

function routes({ invitations = [], acceptSequence } = {}) {
  const a = `${root}/ws-alpha`;
  const members = [
    { membershipId: "m1", workspaceId: "ws-alpha", userId: "u1", displayName: "Anna Berg", role: "owner", status: "active", authorizationVersion: 1 },
    { membershipId: "m2", workspaceId: "ws-alpha", userId: "3f2504e0-4f89-41d3-9a0c-0305e82c3301", role: "member", status: "active", authorizationVersion: 1 },
    { membershipId: "m3", workspaceId: "ws-alpha", userId: "jonas", displayName: "Jonas Keller", role: "admin", status: "active", authorizationVersion: 1 },
  ];
  const bootstrap = { workspace: alpha, currentMembership: members[0], members, capabilities: ["members.invite"], serverTimeUtc: "2026-03-01T10:00:00Z" };
  const gammaSummary = { ...alpha, workspaceId: "ws-gamma", name: "Gamma Logistik", role: "member" };
  return {
    [`GET ${root}`]: { answer: { items: [alpha], canCreate: true, pendingInvitations: invitations } },
    [`POST ${root}`]: { error: "[workspace-http-status:409] [workspace-name-taken] Dieser Name ist bereits vergeben." },
    [`GET ${a}/bootstrap`]: { answer: bootstrap },
    [`GET ${a}/teams`]: { answer: { items: [{ teamId: "t1", name: "Produkt", isDefault: true }, { teamId: "t2", name: "Design", isDefault: false }] } },
    [`GET ${a}/channels`]: { answer: { items: [{ channelId: "ch-general", workspaceId: "ws-alpha", teamId: null, name: "allgemein", kind: "channel" }] } },
    [`GET ${a}/channels/ch-hidden`]: { answer: { channelId: "ch-hidden", workspaceId: "ws-alpha", teamId: "t1", name: "roadmap", kind: "channel" } },
    [`GET ${a}/channels/ch-hidden/messages`]: { answer: { items: [] } },
    [`GET ${a}/channels/ch-general`]: { answer: { channelId: "ch-general", workspaceId: "ws-alpha", teamId: null, name: "allgemein", kind: "channel" } },
    [`GET ${a}/channels/ch-general/messages`]: { answer: { items: [] } },
    [`GET ${a}/activity/presence`]: { answer: { items: [{ membershipId: "m1", availability: "online" }, { membershipId: "m3", availability: "away" }] } },
    [`PUT ${a}/activity/presence`]: { answer: null },
    [`POST ${a}/realtime-session`]: { error: "[workspace-http-status:503] Echtzeit nicht verfügbar." },
    [`GET ${root}/ws-gamma/invitations/inv-gamma/preview`]: { answer: gamma },
    [`POST ${root}/ws-gamma/invitations/inv-gamma/accept`]: acceptSequence ?? { answer: { workspaceId: "ws-gamma", role: "member" } },
    [`GET ${root}/ws-gamma/bootstrap`]: { answer: { ...bootstrap, workspace: gammaSummary } },
    [`GET ${root}/ws-gamma/teams`]: { answer: { items: [] } },
    [`GET ${root}/ws-gamma/channels`]: { answer: { items: [] } },
    [`GET ${root}/ws-gamma/activity/presence`]: { answer: { items: [] } },
    [`PUT ${root}/ws-gamma/activity/presence`]: { answer: null },
  };
}

const calls = (page) => page.evaluate(() => JSON.stringify(window.__fakeWorkspaceCalls)).then(JSON.parse);
const shellArea = (page, area) => page.locator(`section.workspace-shell[data-workspace-area="${area}"]`).waitFor();

export async function workspaceChecks({ check, openPage, assert, results, join, sizes }) {
  await check("workspace: the switcher opens the shell, a reload restores it, links reach their areas", async () => {
    const { context, page, problems } = await openPage({ shell: { signedIn: true, workspaceRoutes: routes() } });
    await page.getByLabel("Quorin Kontext").selectOption("ws-alpha");
    await shellArea(page, "chats");
    const first = await calls(page);
    assert(first.filter((c) => c.command === "select").length === 1, `one native select: ${JSON.stringify(first)}`);
    const order = first.filter((c) => c.command === "select" || c.path?.endsWith("/bootstrap")).map((c) => c.command);
    // The store and the chats area each read the bootstrap, both after the native select.
    assert(order[0] === "select" && order.length >= 2 && order.slice(1).every((c) => c === "workspace"), `select before bootstrap: ${order}`);

    await page.reload({ waitUntil: "load" });
    await shellArea(page, "chats");
    await page.getByRole("heading", { name: "Chats", level: 1 }).waitFor();

    await page.evaluate(() => window.__fakeShellEmit("deep-link://new-url", ["quorin://workspace/ws-alpha/admin"]));
    await shellArea(page, "admin");
    await page.evaluate(() => window.__fakeShellEmit("deep-link://new-url", ["quorin://workspace/ws-alpha/channels/ch-hidden"]));
    await shellArea(page, "channels");
    await page.waitForFunction(() => window.__fakeWorkspaceCalls.some((c) => c.path === "/api/workspaces/v1/ws-alpha/channels/ch-hidden"));
    await page.evaluate(() => window.__fakeShellEmit("deep-link://new-url", ["quorin://workspace/ws-alpha/channels/ch-gone"]));
    await page.getByRole("alert").filter({ hasText: "Nicht gefunden." }).waitFor();
    const unexpected = problems.filter((p) => !p.includes("404"));
    assert(unexpected.length === 0, `console: ${unexpected.join("; ")}`);
    await context.close();
  });

  await check("workspace: a start link into the stored workspace opens its channel after the restore, without an alert", async () => {
    const link = "quorin://workspace/ws-alpha/channels/ch-general";
    const { context, page, problems } = await openPage({
      shell: { signedIn: true, workspaceRoutes: routes(), answers: { "plugin:deep-link|get_current": [link] } },
    });
    await shellArea(page, "channels");
    // A restart with the workspace stored as the last context and the same link as start link.
    await page.evaluate(() =>
      localStorage.setItem("quorin.desktop.workspace-context.v1.u1", JSON.stringify({ version: 1, userId: "u1", context: "workspace", workspaceId: "ws-alpha" })),
    );
    await page.reload({ waitUntil: "load" });
    const notOpened = page.getByRole("alert").filter({ hasText: "Dieser Workspace konnte nicht geöffnet werden." });
    await page.getByRole("region", { name: "#allgemein" }).or(notOpened).first().waitFor();
    assert((await notOpened.count()) === 0, "the link raised 'Dieser Workspace konnte nicht geöffnet werden.'");
    await shellArea(page, "channels");
    await page.waitForFunction(() => window.__fakeWorkspaceCalls.some((c) => c.path?.startsWith("/api/workspaces/v1/ws-alpha/channels/ch-general/messages")));
    assert((await notOpened.count()) === 0, "no alert later either");
    const selects = (await calls(page)).filter((c) => c.command === "select");
    assert(selects.length === 1 && selects[0].workspaceId === "ws-alpha", `one native select: ${JSON.stringify(selects)}`);
    const unexpected = problems.filter((p) => !p.includes("404"));
    assert(unexpected.length === 0, `console: ${unexpected.join("; ")}`);
    await context.close();
  });

  await check("workspace: an invitation link with a failed and a repeated accept opens the workspace", async () => {
    const acceptSequence = { sequence: [{ error: "[workspace-http-status:503] Der Dienst ist gerade nicht erreichbar." }, { answer: { workspaceId: "ws-gamma", role: "member" } }] };
    const { context, page } = await openPage({
      shell: {
        signedIn: true,
        workspaceRoutes: routes({ invitations: [gamma], acceptSequence }),
        answers: { "plugin:deep-link|get_current": ["quorin://messenger?workspaceInvitation=ws-gamma&invitation=inv-gamma"] },
      },
    });
    const inbox = page.getByRole("region", { name: "Workspace-Einladungen" });
    await inbox.getByText("Disposition · Lager").waitFor();
    assert((await inbox.getByRole("listitem").count()) === 1, "the linked and pending invitation shows once");
    await inbox.getByRole("button", { name: "Einladung annehmen" }).click();
    await inbox.getByRole("alert").filter({ hasText: "Der Dienst ist gerade nicht erreichbar." }).waitFor();
    await inbox.getByRole("button", { name: "Einladung annehmen" }).click();
    await page.locator('section.workspace-shell[data-workspace-id="ws-gamma"]').waitFor();
    await inbox.waitFor({ state: "detached" });
    const accepts = (await calls(page)).filter((c) => c.path?.endsWith("/accept"));
    assert(accepts.length === 2 && accepts[0].body.clientRequestId === accepts[1].body.clientRequestId, `one request id: ${JSON.stringify(accepts)}`);
    await context.close();
  });

  for (const theme of ["light", "dark"]) {
    for (const size of [sizes[0], sizes[sizes.length - 1]]) {
      const tag = `${theme}-${size.width}x${size.height}`;
      await check(`workspace screens ${tag}: inbox, create page, dashboard`, async () => {
        const { context, page, problems } = await openPage({
          shell: { signedIn: true, workspaceRoutes: routes({ invitations: [gamma, expired] }) },
          theme,
          size,
        });
        const overflow = () => page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        const inbox = page.getByRole("region", { name: "Workspace-Einladungen" });
        await inbox.getByText("Altes Projekt").waitFor();
        assert(await inbox.getByRole("button", { name: "Einladung annehmen" }).nth(1).isDisabled(), "the expired invitation cannot be accepted");
        await page.screenshot({ path: join(results, `workspace-inbox-${tag}.png`) });

        await page.evaluate(() => window.__fakeShellEmit("deep-link://new-url", ["quorin://workspace/ws-unknown"]));
        await page.getByText("Dieser Workspace ist nicht verfügbar.").waitFor();
        await page.getByLabel("Quorin Kontext").selectOption("create-workspace");
        await page.getByRole("heading", { name: "Workspace erstellen" }).waitFor();
        await page.locator("#workspace-create-name").fill("Alpha Produktteam");
        // Enter submits; in a narrow window the inbox card may lie over the button.
        await page.locator("#workspace-create-name").press("Enter");
        const refused = page.getByRole("alert").filter({ hasText: "Dieser Name ist bereits vergeben." });
        await refused.waitFor();
        assert(!(await refused.textContent()).includes("workspace-http-status"), `shown: ${await refused.textContent()}`);
        assert((await overflow()) <= 0, "create page overflows");
        await page.screenshot({ path: join(results, `workspace-create-${tag}.png`) });

        await page.getByLabel("Quorin Kontext").selectOption("ws-alpha");
        await shellArea(page, "chats");
        const role = await page.locator(".workspace-role").textContent();
        assert(role === "Eigentümer", `the header's role: ${role}`);
        await page.evaluate(() => window.__fakeShellEmit("deep-link://new-url", ["quorin://workspace/ws-alpha/notifications"]));
        await shellArea(page, "notifications");
        await page.locator(".dock-item", { hasText: "Aktivität" }).click();
        await shellArea(page, "activity");
        await page.getByText("1 von 3 online").waitFor();
        await page.getByText("Workspace-Mitglied 2").waitFor();
        assert((await overflow()) <= 0, "dashboard overflows");
        await page.screenshot({ path: join(results, `workspace-dashboard-${tag}.png`) });
        const unexpected = problems.filter((p) => !p.includes("404") && !p.includes("409"));
        assert(unexpected.length === 0, `console: ${unexpected.join("; ")}`);
        await context.close();
      });
    }
  }
}
