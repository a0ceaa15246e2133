// Long pastes one after the other in the real program: the bridge sends a long text in pieces ahead
// of its call, within a budget of 256 MiB for the texts under way; a finished paste gives its share
// back, so more than the budget in finished pastes is all staged.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startPasting, paste, pasteSize, pastedSha256 } from "./lib/paste.mjs";

let app;
before(async () => {
  app = await startPasting();
});
after(async () => {
  await app?.stop();
});

test("pastes one after the other past the budget are all staged whole", async () => {
  // Nine pastes hold 300 MB of base64 in all.
  for (let i = 1; i <= 9; i++) {
    const [answer] = await paste(app, 1);
    assert.equal(answer.ok, true, `paste ${i}: ${answer.error}`);
    assert.equal(answer.value.sizeBytes, pasteSize, `paste ${i}`);
    assert.equal(answer.value.sha256, pastedSha256, `paste ${i}`);
  }
});
