// Long pastes at once in the real program that pass the bridge's budget together: the host refuses
// a piece of some, and each of those fails whole; none is staged from the rest of its text, and the
// refused ones give their share of the budget back.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startPasting, paste, pasteSize, pastedSha256, storeFullText } from "./lib/paste.mjs";

let app;
before(async () => {
  app = await startPasting();
});
after(async () => {
  await app?.stop();
});

test("a paste whose piece is refused fails whole, none is staged from a tail", async () => {
  // Nine at once (300 MB of base64) pass the budget before any is whole.
  const answers = await paste(app, 9);
  const outcomes = answers.map((a) => (a.ok ? `staged ${a.value.sizeBytes}` : a.error));
  assert.ok(outcomes.includes("invalid call"), `some paste is refused: ${outcomes}`);
  for (const [i, answer] of [...answers, ...(await paste(app, 1))].entries()) {
    if (!answer.ok) {
      // The bridge's refusal, or the pending-upload store full with the others' media.
      assert.ok(i < answers.length, `the paste after them: ${answer.error}`);
      assert.ok(answer.error === "invalid call" || answer.error === storeFullText, answer.error);
      continue;
    }
    assert.equal(answer.value.sizeBytes, pasteSize, `paste ${i + 1}`);
    assert.equal(answer.value.sha256, pastedSha256, `paste ${i + 1}`);
  }
});
