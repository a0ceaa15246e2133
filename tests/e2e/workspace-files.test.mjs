// The workspace files and administration areas in the real program against the fake workspace API:
// a picked file goes through plan, storage and completion; a download reaches the opener only for the
// storage host; "Team-Admin" opens the web administration.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { buildSetting, startApp, makeHome } from "./lib/app.mjs";
import { signedInBus } from "./lib/signin.mjs";
import { clickButton as click } from "./lib/workspace.mjs";
import { startFakePlatform } from "../fakes/fake_platform.mjs";
import { installFakeWorkspaceApi } from "../fakes/fake_workspace_api.mjs";

const WS = "ws-files-e2e";
const USER = "u-e2e";
// The web administration lies on the build's web domain.
const web = `https://${buildSetting("QUORIN_CSP_WEB_DOMAIN")}`;
// The storage host the web UI admits (a build setting); the opener only records it.
const storageHost = "workspace-files.storage.quorin-cloud.net";
let platform;
let app;
let bus;
let content;

before(async () => {
  platform = await startFakePlatform();
});
after(async () => {
  await app?.stop();
  await platform?.close();
  await bus?.stop();
});

function installWorkspace() {
  const api = installFakeWorkspaceApi(platform, { workspaceId: WS, userId: USER });
  const R = `${api.root}/files`;
  const me = { membershipId: `m-${USER}`, workspaceId: WS, userId: USER, displayName: "E2E Owner", role: "owner", status: "active", authorizationVersion: 1 };
  const json = (value) => ({ status: 200, json: value });
  platform.on("GET", "/api/workspaces/v1", json({ items: [{ workspaceId: WS, name: "Dateien E2E", slug: "dateien", role: "owner", createdAtUtc: "", updatedAtUtc: "" }], canCreate: false }));
  platform.on("GET", `${api.root}/bootstrap`, json({
    workspace: { workspaceId: WS, name: "Dateien E2E", slug: "dateien", role: "owner", createdAtUtc: "", updatedAtUtc: "" },
    currentMembership: me,
    members: [me],
    capabilities: ["members.invite", "members.manage"],
    serverTimeUtc: new Date().toISOString(),
  }));
  platform.on("GET", `${api.root}/channels`, json({ items: [] }));
  const existing = { fileId: "f-1", folderId: null, name: "plan.txt", contentType: "text/plain", sizeBytes: 12, sha256: "ab".repeat(32), isRestricted: false, metadataVersion: 1, currentVersionNumber: 1 };
  let listed = [existing];
  platform.on("GET", `${R}/folders`, json({ items: [] }));
  platform.on("GET", R, () => json({ items: listed }));
  platform.on("GET", `${R}/quarantine`, json({ items: [] }));
  platform.on("GET", `${R}/f-1`, json(existing));
  platform.on("GET", `${R}/f-1/versions`, json({ items: [{ versionId: "v-1", versionNumber: 1, sizeBytes: 12 }] }));
  platform.on("GET", `${R}/f-1/comments`, json({ items: [] }));
  platform.on("GET", `${R}/f-1/external-shares`, json({ items: [] }));
  platform.on("GET", `${R}/permissions/file/f-1`, json({ items: [], nextCursor: null }));
  platform.on("POST", `${R}/upload-plan`, json({
    uploadUrl: `https://${platform.hosts.bucket}/${WS}/f-2/v-2?X-Amz-Signature=s1`,
    requiredHeaders: { "content-type": "text/markdown" },
    file: { fileId: "f-2" },
    version: { versionId: "v-2", versionNumber: 1 },
  }));
  platform.on("PUT", `/${WS}/f-2/v-2`, { status: 200, headers: { "x-amz-version-id": "obj-42" } }, platform.hosts.bucket);
  platform.on("POST", `${R}/f-2/versions/v-2/complete`, () => {
    listed = [existing, { ...existing, fileId: "f-2", name: "Notizen.MD", contentType: "text/markdown" }];
    return json({ fileId: "f-2" });
  });
  const later = new Date(Date.now() + 600_000).toISOString();
  const plan = (host) => json({
    fileId: "f-1", versionId: "v-1", sizeBytes: 12, sha256: "ab".repeat(32), name: "plan.txt", contentType: "text/plain", expiresAtUtc: later,
    downloadUrl: `https://${host}/workspaces/${WS}/files/f-1/versions/o-v-1?versionId=v-1`,
  });
  const plans = [plan("downloads.evil.example"), plan(storageHost)];
  platform.on("GET", `${R}/f-1/download`, () => plans.shift() ?? plan(storageHost));
  platform.on("GET", `${api.root}/invitations`, json({ items: [] }));
  return { api, R };
}

const clickButton = (text, scope) => click(app, text, scope);
const pageHas = (text) => app.execute(`return document.body.innerText.includes(arguments[0]);`, [text]);

test("files: upload through plan, storage and completion; downloads open only on the storage host; Team-Admin", async () => {
  const home = makeHome();
  bus = await signedInBus(platform, home, { userId: USER, name: "files" });
  const { R } = installWorkspace();
  content = randomBytes(2048);
  const picked = join(home.HOME, "Notizen.MD");
  writeFileSync(picked, content);
  const file = platform.writePlatformFile(join(home.HOME, "test-platform.json"));
  app = await startApp({
    home,
    args: [`quorin://workspace/${WS}/files/f-1`],
    env: { ...bus.env, QUORIN_DESKTOP_TEST_PLATFORM: file, QUORIN_TEST_OPEN_DIALOG: picked },
    timeoutMs: 30_000,
  });

  await app.waitFor(() => pageHas("Dateien hinzufügen"), { what: "the files area", timeoutMs: 30_000 });
  await app.waitFor(() => pageHas("v1 · 12 B"), { what: "the highlighted file's inspector", timeoutMs: 15_000 });

  // Upload: plan, the bytes to the planned bucket address, completion with the object version.
  assert.equal(await clickButton("Dateien hinzufügen"), true);
  await app.waitFor(() => platform.requests.some((r) => r.path === `${R}/f-2/versions/v-2/complete`), { what: "the completion", timeoutMs: 20_000 });
  const planRequest = platform.requests.find((r) => r.path === `${R}/upload-plan`);
  const planBody = JSON.parse(planRequest.body);
  assert.equal(planBody.name, "Notizen.MD");
  assert.equal(planBody.contentType, "text/markdown");
  assert.equal(planBody.sizeBytes, content.length);
  const put = platform.requests.find((r) => r.method === "PUT" && r.host === platform.hosts.bucket);
  assert.ok(put.bodyBytes.equals(content), "the stored bytes are the picked file's");
  assert.equal(put.headers["content-type"], "text/markdown");
  const completion = JSON.parse(platform.requests.find((r) => r.path === `${R}/f-2/versions/v-2/complete`).body);
  assert.deepEqual(completion, { objectVersionId: "obj-42", clientRequestId: `${planBody.clientRequestId}-complete` });
  await app.waitFor(() => pageHas("Notizen.MD"), { what: "the uploaded file in the list" });
  assert.equal(await app.execute(`return localStorage.getItem("quorin.workspace.file-completions.v1");`), "[]");

  // Downloads: a plan naming another host opens nothing, the storage host's address reaches the opener.
  // The listing after the upload cleared the selection: select the file again.
  assert.equal(await clickButton("plan.txt", ".ws-entries"), true);
  await app.waitFor(() => clickButton("v1 · 12 B", ".ws-inspector"), { what: "the version button" });
  await app.waitFor(() => pageHas("Die Workspace-Dateiadresse ist nicht vertrauenswürdig."), { what: "the refusal" });
  assert.deepEqual(app.openedUrls(), []);
  await app.waitFor(() => clickButton("v1 · 12 B", ".ws-inspector"), { what: "the version button" });
  await app.waitFor(() => app.openedUrls().length === 1, { what: "the opener" });
  assert.deepEqual(app.openedUrls(), [`https://${storageHost}/workspaces/${WS}/files/f-1/versions/o-v-1?versionId=v-1`]);

  // The administration area's "Team-Admin" goes to the web administration through the opener.
  assert.equal((await app.secondStart([`quorin://workspace/${WS}/admin`])).code, 0);
  await app.waitFor(() => clickButton("Team-Admin"), { what: "the Team-Admin button", timeoutMs: 15_000 });
  await app.waitFor(() => app.openedUrls().length === 2, { what: "the web administration" });
  const opened = new URL(app.openedUrls()[1]);
  assert.equal(opened.origin, web);
  assert.equal(opened.pathname, "/messenger");
  assert.equal(opened.searchParams.get("view"), "admin");
  assert.equal(opened.searchParams.get("workspaceDeepLink"), `${web}/workspace/${WS}/admin`);
});
