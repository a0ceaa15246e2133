import assert from "node:assert/strict";
// The page's workspace store starts with a native clear, posted in the same turn as its list request,
// as soon as it is signed in. Tests that select a workspace through the bridge wait until that list
// request has arrived, so the page's clear cannot land after their select.
export async function waitForWorkspaceStart(app, platform) {
  await app.waitFor(
    () => platform.requests.some((r) => r.method === "GET" && r.path === "/api/workspaces/v1"),
    { what: "the page's workspace list request", timeoutMs: 15_000 },
  );
}

/** Clicks the first usable button whose text contains `text` (inside `scope` when given), as a user does; false when none. */
export function clickButton(app, text, scope = "body") {
  return app.executeInTask(
    `const [text, scope] = arguments;
     const button = [...document.querySelectorAll(scope + " button")].find((b) => !b.disabled && b.textContent.includes(text));
     if (!button) return false;
     button.click();
     return true;`,
    [text, scope],
  );
}

/** Waits for a usable composer field (a CSS selector) and sends text with Enter. */
export async function sendFromComposer(app, field, text, what = "the composer") {
  const element = await app.waitFor(
    async () => ((await app.execute("const f = document.querySelector(arguments[0]); return !!f && !f.disabled;", [field])) ? (await app.findAll(field))[0] : null),
    { timeoutMs: 30_000, what },
  );
  await app.sendKeys(element, `${text}\uE007`);
}

const requestIdPattern = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

/** The first message POST: under `lease`, with a fresh request id and otherwise the body `expected`. */
export async function expectFirstMessagePost(app, posts, lease, expected) {
  const [first] = await app.waitFor(() => posts().length >= 1 && posts(), { timeoutMs: 20_000, what: "the message POST" });
  assert.equal(first.headers.authorization, `Bearer ${lease()}`);
  const body = JSON.parse(first.body);
  assert.match(body.clientRequestId, requestIdPattern);
  assert.deepEqual({ ...body, clientRequestId: "id" }, { ...expected, clientRequestId: "id" });
}

/** The POST after posts()[before] that carries the held message's request id again. */
export function waitForResentMessage(app, posts, before, clientRequestId) {
  return app.waitFor(() => posts().slice(before).find((r) => JSON.parse(r.body).clientRequestId === clientRequestId), {
    timeoutMs: 30_000,
    what: "the held message after the restart",
  });
}
