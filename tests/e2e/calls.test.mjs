// The real program under Xvfb: the video-call kit comes from the embedded assets under the page's
// content-security policy, and joining a call says plainly that call media is missing.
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

test("the kit loads from the app's own origin and joining reports the missing media instead of hanging", async () => {
  const r = await app.executeAsync(`
    const done = arguments[0];
    const script = document.createElement("script");
    script.src = "/call/vendor/videoclient-full.js";
    script.async = true;
    script.onerror = () => done({ loaded: false });
    script.onload = () => {
      const Kit = window.VideoClient;
      if (typeof Kit !== "function") return done({ loaded: true, kit: typeof Kit });
      const client = new Kit({ userId: "u1", displayName: "Anna", backendEndpoints: [], token: async () => "t",
        playerOptions: { autoPlay: true, muted: false, dontEmitPlayer: false } });
      client.joinCall("call_1", { joinUrl: location.origin + "/join" }).then(
        () => done({ loaded: true, kit: "function", joined: true }),
        (e) => done({ loaded: true, kit: "function", joined: false, error: String(e && e.message),
          peerConnection: typeof window.RTCPeerConnection }));
    };
    document.head.appendChild(script);`);
  assert.deepEqual(r, {
    loaded: true,
    kit: "function",
    joined: false,
    error: "Video call media is not available in this desktop build.",
    peerConnection: "undefined",
  });
});
