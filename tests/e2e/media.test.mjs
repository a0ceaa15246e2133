// Camera and microphone in the real program: the app's own page in the main window gets WebKit's
// test devices; a frame inside the page is refused.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./lib/app.mjs";

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

const capture = (target) =>
  app.executeAsync(
    `const [target, done] = arguments;
     const run = (scope) =>
       scope.navigator.mediaDevices.getUserMedia({ audio: true, video: true }).then(
         (stream) => {
           const kinds = stream.getTracks().map((t) => t.kind).sort();
           stream.getTracks().forEach((t) => t.stop());
           done({ ok: true, kinds });
         },
         (error) => done({ ok: false, name: error.name, message: error.message }),
       );
     if (target !== "frame") {
       run(window);
     } else {
       // A frame of the page's own origin (navigations to other documents are refused anyway).
       const frame = document.createElement("iframe");
       document.body.append(frame);
       run(frame.contentWindow);
     }`,
    [target],
  );

test("the app page gets a microphone and a camera", async () => {
  assert.deepEqual(await capture("top"), { ok: true, kinds: ["audio", "video"] });
});

test("a frame inside the page is refused", async () => {
  assert.deepEqual(await capture("frame"), {
    ok: false,
    name: "NotAllowedError",
    message: "Capture devices are available only to the app's main page.",
  });
});
