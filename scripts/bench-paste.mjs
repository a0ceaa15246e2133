// The measuring part of scripts/bench-paste (run inside Xvfb and a D-Bus session): starts the
// program (the test build, through WebDriver), lets it settle, makes about 25 MB of media in the
// page, then pastes it once through the page's own bridge call of quorin_stage_clipboard_file.
// Reads the program's (the UI process's) resident memory before the call and its peak while the
// call runs, and prints the peak above the start beside the goal: under 1.5 times the base64 size.
import { readFileSync, writeFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { startApp } from "../tests/e2e/lib/app.mjs";

const kBytes = 25_000_000;

function statusKb(pid, key) {
  const text = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(new RegExp(`^${key}:\\s+(\\d+)`, "m").exec(text)?.[1] ?? -1);
}
const mb = (kb) => (kb * 1024) / 1e6;

const app = await startApp();
try {
  await sleep(3000);
  // The media and its base64 text live in the page (the web process), as a paste's would.
  const made = await app.executeAsync(
    `const [bytes, done] = arguments;
     const media = new Uint8Array(bytes);
     let x = 2463534242;
     for (let i = 0; i < media.length; i++) { x ^= x << 13; x ^= x >>> 17; x ^= x << 5; media[i] = x & 255; }
     const parts = [];
     for (let o = 0; o < media.length; o += 32768) parts.push(String.fromCharCode(...media.subarray(o, o + 32768)));
     window.__benchPaste = btoa(parts.join(""));
     done(window.__benchPaste.length);`,
    [kBytes],
  );
  await sleep(1000);
  const pid = app.pid;
  const start = statusKb(pid, "VmRSS");
  let peakReset = true;
  try {
    writeFileSync(`/proc/${pid}/clear_refs`, "5");
  } catch {
    peakReset = false;
  }
  const began = performance.now();
  const answer = await app.executeAsync(
    `const done = arguments[0];
     const text = window.__benchPaste;
     window.__benchPaste = undefined;
     window.__QUORIN_SHELL__
       .invoke("quorin_stage_clipboard_file", { request: { fileName: "paste.png", contentType: "image/png", dataBase64: text } })
       .then((record) => done({ ok: true, sizeBytes: record.sizeBytes }), (error) => done({ ok: false, error: String(error) }));`,
    [],
  );
  const took = performance.now() - began;
  const peak = statusKb(pid, "VmHWM");
  const after = statusKb(pid, "VmRSS");
  if (!answer.ok || answer.sizeBytes !== kBytes) {
    console.error(`bench-paste: the paste failed: ${JSON.stringify(answer)}`);
    process.exitCode = 1;
  } else {
    const base64Mb = made / 1e6;
    const goal = 1.5 * base64Mb;
    console.log(`one paste through the bridge: ${kBytes} bytes of media as ${made} characters of base64`);
    console.log(`program's resident memory before the call: ${mb(start).toFixed(1)} MB`);
    if (peakReset) {
      const above = mb(peak - start);
      console.log(`peak while the call ran: ${above.toFixed(1)} MB above the start (${(above / base64Mb).toFixed(2)}× the base64 size)`);
      console.log(`resident after the answer: ${mb(after - start).toFixed(1)} MB above the start (the staged bytes are kept)`);
      console.log(`the call took ${took.toFixed(0)} ms`);
      console.log(`goal (peak above the start under ${goal.toFixed(1)} MB, 1.5× the base64 size): ${above < goal ? "met" : "not met"}`);
    } else {
      console.log("peak while the call ran: not measured (/proc/PID/clear_refs refused)");
    }
  }
} finally {
  await app.stop();
}
