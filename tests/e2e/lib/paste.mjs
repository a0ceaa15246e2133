// Long pastes through the real bridge: one 25 MB medium (33,333,336 characters of base64) made once
// in the page, so no such argument crosses WebDriver, and staged as often as a test asks.
import { createHash } from "node:crypto";
import { startApp } from "./app.mjs";

export const pasteSize = 25_000_000;
export const storeFullText = "Zu viele eingefügte Mediendaten warten auf einen Upload. Bitte versuche es erneut.";

// The medium's bytes (the page and the test make the same ones).
function pastedBytes(size) {
  const bytes = new Uint8Array(size);
  let x = 2463534242;
  for (let i = 0; i < size; i++) {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    bytes[i] = x & 0xff;
  }
  return bytes;
}
export const pastedSha256 = createHash("sha256").update(pastedBytes(pasteSize)).digest("hex");

// Starts the program with the medium's base64 ready in its page.
export async function startPasting() {
  // A busy machine starts it slowly; the pastes then take their time too (see paste()).
  const app = await startApp({ timeoutMs: 60_000 });
  await app.execute(
    `const pastedBytes = ${pastedBytes.toString()};
     const bytes = pastedBytes(arguments[0]);
     let text = "";
     for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
     window.__pasted = btoa(text);`,
    [pasteSize],
  );
  return app;
}

// `count` pastes of the medium at once; each staged token is discarded at once. Answers each
// paste's {ok: true, value} or {ok: false, error}.
export function paste(app, count) {
  return app.executeAsync(
    `const [count, done] = arguments;
     const shell = window.__QUORIN_SHELL__;
     const request = { fileName: "p.png", contentType: "image/png", dataBase64: window.__pasted };
     Promise.all(Array.from({ length: count }, () =>
       shell.invoke("quorin_stage_clipboard_file", { request }).then(
         async (value) => {
           await shell.invoke("quorin_discard_upload_token", { uploadToken: value.uploadToken });
           return { ok: true, value };
         },
         (error) => ({ ok: false, error: String(error) })),
     )).then(done);`,
    [count],
    { timeoutMs: 90_000 },
  );
}
