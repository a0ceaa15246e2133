// Browser checks of the workspace files and administration areas (fixture workspace-areas.html).
import { join } from "node:path";
import { poorContrasts } from "./lib/contrast.mjs";

const W = "/api/workspaces/v1/ws-1";
const R = `${W}/files`;
const storage = "https://workspace-files.storage.quorin-cloud.net";
const workspace = { workspaceId: "ws-1", name: "Atelier Nord", slug: "atelier", role: "owner", createdAtUtc: "", updatedAtUtc: "" };
const person = (membershipId, userId, displayName, role) => ({ membershipId, workspaceId: "ws-1", userId, displayName, role, status: "active", authorizationVersion: 1 });
const members = [
  person("m-own", "u-own", "Olga Owner", "owner"),
  person("m-adm", "u-adm", "Anton Admin", "admin"),
  person("m-mem", "u-mem", "Mia Member", "member"),
  person("m-gst", "u-gst", "Gustav Gast", "guest"),
];
const bootstrap = (me, capabilities = ["members.invite", "members.manage"]) => ({ workspace, currentMembership: me, members, capabilities, serverTimeUtc: "" });
const teams = [
  { teamId: "t-gen", name: "Allgemein", isDefault: true },
  { teamId: "t-dev", name: "Entwicklung", isDefault: false },
];
const file = (fileId, name, extra = {}) => ({
  fileId, folderId: null, name, contentType: "text/markdown", sizeBytes: 2_345, sha256: "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
  isRestricted: false, metadataVersion: 2, currentVersionNumber: 1, ...extra,
});
const later = new Date(Date.now() + 3 * 86_400_000).toISOString();
const plan = (fileId, versionId, host = storage) => ({
  fileId, versionId, downloadUrl: `${host}/workspaces/ws-1/files/${fileId}/versions/o-${versionId}?versionId=${versionId}`,
  sizeBytes: 2_345, sha256: "9f", name: "n", contentType: "text/markdown", expiresAtUtc: later,
});
const nativeAnswers = {
  documents_status: { linked: false },
  quorin_discard_upload_token: null,
  quorin_open_external_url: null,
  quorin_pick_document_files: [{ uploadToken: "tok-1", fileName: "bericht.md", contentType: "text/markdown", sizeBytes: 2_345, sha256: "9f86" }],
  quorin_upload_file: { objectVersionId: "obj-1" },
  quorin_workspace_file_preview: {
    fileId: "f-1", versionId: "v-1", offset: 0, sizeBytes: 70_000, sha256: "9f", name: "bericht.md", contentType: "text/markdown",
    bytesBase64: Buffer.from("# Quartalsbericht\n\n- Umsatz gestiegen\n- Neue Kunden: 14\n").toString("base64"),
  },
};

function filesRoutes() {
  return {
    [`GET ${R}/folders?limit=100`]: { items: [{ folderId: "d-1", name: "Verträge", isRestricted: true }, { folderId: "d-2", name: "Marketing" }] },
    [`GET ${R}?limit=100`]: { sequence: [{ items: [file("f-0", "angebot.pdf", { contentType: "application/pdf", sizeBytes: 1_500_000 })] }, { items: [file("f-0", "angebot.pdf", { contentType: "application/pdf", sizeBytes: 1_500_000 }), file("f-1", "bericht.md")] }] },
    [`GET ${R}/quarantine`]: { items: [{ fileId: "f-q", versionId: "v-q", name: "rechnung.zip", scanStatus: "infected", sizeBytes: 48_213 }] },
    [`POST ${R}/upload-plan`]: { uploadUrl: `${storage}/upload/1`, requiredHeaders: { "content-type": "text/markdown" }, file: { fileId: "f-1" }, version: { versionId: "v-1", versionNumber: 1 } },
    [`POST ${R}/f-1/versions/v-1/complete`]: { sequence: [{ reject: "[workspace-http-status:409] [workspace-file-scan-pending] Die Datei wird noch geprüft." }, { fileId: "f-1" }] },
    [`GET ${R}/f-1/versions?limit=100`]: { items: [{ versionId: "v-1", versionNumber: 1, sizeBytes: 2_345 }] },
    [`GET ${R}/f-1/comments?limit=100`]: { items: [{ commentId: "c-1", membershipId: "m-mem", text: "Bitte bis Freitag prüfen." }] },
    [`GET ${R}/f-1/external-shares`]: { items: [{ shareId: "s-1", expiresAtUtc: later }] },
    [`GET ${R}/f-1/download?versionId=v-1`]: plan("f-1", "v-1", "https://storage.evil.example"),
    [`GET ${R}/f-1/download`]: plan("f-1", "v-1"),
    [`GET ${R}/permissions/file/f-1?limit=100`]: {
      sequence: [
        { items: [], nextCursor: null },
        { items: [{ targetType: "file", targetId: "f-1", membershipId: "m-mem", access: "contributor", updatedAtUtc: "2026-12-16T10:00:00Z" }], nextCursor: null },
      ],
    },
    [`PUT ${R}/permissions/file/f-1/members/m-mem`]: {},
  };
}

function adminRoutes() {
  return {
    [`GET ${W}/invitations?limit=100`]: {
      items: [
        { invitationId: "i-1", inviteeEmail: "lena@example.org", role: "member", teamIds: ["t-dev"], expiresAtUtc: later },
        { invitationId: "i-2", inviteeEmail: "alt@example.org", role: "guest", teamIds: [], expiresAtUtc: "2026-01-01T00:00:00Z" },
      ],
    },
    [`POST ${W}/invitations/email/resolve`]: {
      sequence: [
        { kind: "selectionRequired", candidates: [{ userId: "u-x1", displayName: "Lena Berg", accountReference: "QRN-1182" }, { userId: "u-x2", displayName: "Lena Berg", accountReference: "QRN-7730" }] },
        { kind: "invitationSent" },
      ],
    },
    [`GET ${W}/governance/policy`]: {
      allowGuests: true, allowExternalFileSharing: false, retentionHoldEnabled: false, messageRetentionDays: 365, fileRetentionDays: 730,
      meetingRecordingRetentionDays: 30, ssoMode: "required", requiredIdentityProvider: "oidc:atelier", requiredEmailDomain: "atelier.example", version: 3,
    },
    [`GET ${W}/governance/audit?limit=50`]: {
      items: [{ auditId: "a-1", action: "member.role.changed", actorUserId: "u-own", targetType: "membership", targetId: "m-mem", createdAtUtc: "2026-12-15T09:00:00Z" }],
    },
    [`GET ${W}/governance/sessions?includeAllMembers=true&limit=100`]: {
      items: [{ sessionId: "s-1", userId: "u-mem", platform: "windows", clientVersion: "0.1.104", identityProvider: "password", lastSeenAtUtc: "2026-12-15T10:00:00Z", revokedAtUtc: null }],
    },
    [`GET ${W}/governance/scim-tokens?limit=100`]: { items: [{ tokenId: "k-1", name: "Entra SCIM", expiresAtUtc: later, lastUsedAtUtc: null, revokedAtUtc: null }] },
    [`POST ${W}/governance/scim-tokens`]: { accessToken: "scim_live_4f2a9c" },
  };
}

export async function workspaceAreaChecks({ browser, base, results, check, assert, fakeShell }) {
  async function open({ area, me, routes, theme = "light", size = { width: 1440, height: 900 } }) {
    const context = await browser.newContext({ viewport: size, colorScheme: theme });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(String(error)));
    page.on("console", (message) => message.type() === "error" && problems.push(message.text()));
    await page.addInitScript(`window.__fakeShellConfig = ${JSON.stringify({ signedIn: true, answers: nativeAnswers })};`);
    await page.addInitScript(fakeShell);
    await page.addInitScript(`window.__workspaceHarness = ${JSON.stringify({ area, theme, bootstrap: bootstrap(me), teams, routes })};`);
    await page.goto(`${base}fixtures/workspace-areas.html`, { waitUntil: "load" });
    return { context, page, problems };
  }
  const overflow = (page) => page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth);

  await check("workspace files: a scan-pending upload completes after the wait and is listed", async () => {
    const { context, page, problems } = await open({ area: "files", me: members[0], routes: filesRoutes() });
    await page.getByText("angebot.pdf").waitFor();
    await page.getByText("rechnung.zip · infected · 48.2 KB").waitFor();
    await page.getByRole("button", { name: "Dateien hinzufügen" }).click();
    await page.getByText("Dateiverwaltung wird aktualisiert … 1/1 · bericht.md").waitFor();
    await page.getByRole("button", { name: "bericht.md" }).waitFor({ timeout: 10_000 });
    await page.getByText("Dateiverwaltung wird aktualisiert").waitFor({ state: "detached" });
    const requests = JSON.parse(await page.evaluate(() => JSON.stringify(window.__workspaceRequests)));
    const completes = requests.filter((r) => r.path.endsWith("/complete"));
    assert(completes.length === 2 && completes[0].body.clientRequestId === completes[1].body.clientRequestId, `one id: ${JSON.stringify(completes)}`);
    assert((await page.evaluate(() => localStorage.getItem("quorin.workspace.file-completions.v1"))) === "[]", "journal empty");
    assert(!(await page.getByRole("alert").count()), "no error");
    assert(problems.length === 0, `console: ${problems.join("; ")}`);
    await context.close();
  });

  await check("workspace files: an untrusted download opens nothing; a trusted one goes to the system browser", async () => {
    const routes = filesRoutes();
    routes[`GET ${R}?limit=100`] = { items: [file("f-1", "bericht.md")] };
    const { context, page, problems } = await open({ area: "files", me: members[2], routes });
    await page.getByRole("button", { name: "bericht.md" }).click();
    await page.getByRole("button", { name: "v1 · 2.3 KB" }).click();
    await page.getByText("Die Workspace-Dateiadresse ist nicht vertrauenswürdig.").waitFor();
    assert(!(await page.evaluate(() => window.__fakeShellCalls.includes("quorin_open_external_url"))), "nothing opened");
    await page.getByRole("listitem").filter({ hasText: "bericht.md" }).getByRole("button", { name: "Herunterladen" }).click();
    await page.waitForFunction(() => window.__fakeShellCalls.includes("quorin_open_external_url"));
    assert(problems.length === 0, `console: ${problems.join("; ")}`);
    await context.close();
  });

  for (const theme of ["light", "dark"])
    for (const size of [{ width: 1440, height: 900 }, { width: 420, height: 640 }]) {
      const tag = `${theme}-${size.width}x${size.height}`;
      await check(`workspace files ${tag}: inspector with preview, permissions and a grant`, async () => {
        const routes = filesRoutes();
        const longName = "Projektabschlussbericht Quartal 4 Netzbetrieb Umspannwerk Nord.pdf";
        routes[`GET ${R}?limit=100`] = {
          items: [
            file("f-0", "angebot.pdf", { contentType: "application/pdf", sizeBytes: 1_500_000 }),
            file("f-1", "bericht.md", { isRestricted: true }),
            file("f-2", longName, { contentType: "application/pdf", sizeBytes: 12_400_000 }),
          ],
        };
        const { context, page, problems } = await open({ area: "files", me: members[0], routes, theme, size });
        await page.getByRole("button", { name: "bericht.md" }).click();
        await page.getByText("Dateifreigaben").waitFor();
        if (size.width < 900) {
          // The details take the view, from its top, with a way back to the list.
          const details = await page.getByRole("complementary", { name: "bericht.md" }).boundingBox();
          assert(details && details.y >= 0 && details.y < size.height / 2, `the details start in view: ${JSON.stringify(details)}`);
          assert(!(await page.getByRole("button", { name: "angebot.pdf" }).isVisible()), "the list gives way to the details");
          await page.screenshot({ path: join(results, `workspace-files-details-${tag}.png`) });
        }
        await page.getByRole("button", { name: "Vorschau öffnen" }).click();
        await page.getByText("# Quartalsbericht", { exact: false }).waitFor();
        await page.getByText("Auszug: Die vollständige Datei ist über den Download verfügbar.").waitFor();
        await page.getByLabel("Mitglied wählen").selectOption("m-mem");
        await page.getByLabel("Dateiberechtigung").selectOption("contributor");
        await page.getByRole("button", { name: "Freigeben" }).click();
        await page.getByText("Freigabe gespeichert.").waitFor();
        await page.getByRole("button", { name: "Freigabe für Mia Member entfernen" }).waitFor();
        assert(!(await overflow(page)), "no horizontal overflow");
        const back = page.getByRole("button", { name: "Zurück zu Dateien" });
        if (size.width < 900) {
          await back.click();
          await page.getByRole("button", { name: "angebot.pdf" }).waitFor();
          assert(!(await page.getByRole("complementary", { name: "bericht.md" }).isVisible()), "back shows the list alone");
          assert(await page.getByRole("button", { name: "bericht.md" }).evaluate((b) => b === document.activeElement), "focus returns to the file");
        } else assert(!(await back.isVisible()), "a wide window shows list and details side by side, without a way back");
        // A long file name breaks between its words, each word and the size on one line.
        const rows = await page.locator(".ws-entry-main", { hasText: longName }).evaluate((row) => {
          const lines = (node, from = 0, to = node.textContent.length) => {
            const range = document.createRange();
            range.setStart(node, from);
            range.setEnd(node, to);
            return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
          };
          const name = row.querySelector(".ws-entry-name").firstChild;
          let at = 0;
          const split = name.textContent.split(" ").filter((word) => {
            const start = name.textContent.indexOf(word, at);
            at = start + word.length;
            return lines(name, start, at) > 1;
          });
          return { split, size: lines(row.querySelector(".ws-muted").firstChild) };
        });
        assert(rows.split.length === 0 && rows.size === 1, `file row: ${JSON.stringify(rows)}`);
        const badges = await poorContrasts(page, { "restricted badge": ".ws-badge--restricted" });
        assert(badges.length === 0, `low contrast: ${JSON.stringify(badges)}`);
        await page.screenshot({ path: join(results, `workspace-files-${tag}.png`), fullPage: true });
        assert(problems.length === 0, `console: ${problems.join("; ")}`);
        await context.close();
      });
      await check(`workspace administration ${tag}: account selection, governance and the one-time SCIM token`, async () => {
        const { context, page, problems } = await open({ area: "admin", me: members[0], routes: adminRoutes(), theme, size });
        await page.getByText("lena@example.org").waitFor();
        await page.getByText("Abgelaufen").waitFor();
        await page.getByLabel("E-Mail-Adresse").fill("Lena@Example.org");
        await page.getByRole("button", { name: "Einladen" }).click();
        await page.getByText("Mehrere Konten gefunden – richtiges Konto auswählen").waitFor();
        await page.getByLabel(/QRN-7730/).check();
        await page.getByText("Sicherheit und Aufbewahrung").waitFor();
        await page.getByText("Olga Owner → Mia Member").waitFor();
        await page.getByRole("button", { name: "Zugang erstellen" }).click();
        await page.getByText("SCIM-Zugang wurde erstellt. Das Token wird nur jetzt angezeigt.").waitFor();
        assert((await page.getByLabel("Einmaliges SCIM-Token").inputValue()) === "scim_live_4f2a9c", "token shown");
        const stored = await page.evaluate(() => JSON.stringify([Object.values(localStorage), Object.values(sessionStorage)]));
        assert(!stored.includes("scim_live"), "token stored nowhere");
        assert(!(await overflow(page)), "no horizontal overflow");
        await page.screenshot({ path: join(results, `workspace-admin-${tag}.png`), fullPage: true });
        await page.getByRole("button", { name: "Konto einladen" }).click();
        await page.getByText("Einladung versendet oder vorhandenes Mitglied zugeordnet.").waitFor();
        const requests = JSON.parse(await page.evaluate(() => JSON.stringify(window.__workspaceRequests)));
        const invites = requests.filter((r) => r.path.endsWith("/email/resolve"));
        assert(invites[1]?.body?.inviteeUserId === "u-x2" && invites[1].body.email === "lena@example.org", `second invite: ${JSON.stringify(invites)}`);
        assert(problems.length === 0, `console: ${problems.join("; ")}`);
        await context.close();
      });
    }
}
