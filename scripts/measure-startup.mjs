// The measuring part of scripts/measure-startup (run inside Xvfb and a D-Bus session): the program
// and the minimal host (tools/minimal-host, the same web/dist) are started alternately through
// WebDriver; each run reads launch → DOMContentLoaded, launch → the sign-in button ready (the page's
// "quorin:sign-in-ready" mark), and after an idle wait the PSS of the UI, web and network processes
// and the UI process's thread count. Prints medians and the ratios program / minimal host.
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startApp, buildDir, repoRoot } from "../tests/e2e/lib/app.mjs";

const runs = Number(process.env.QUORIN_MEASURE_RUNS ?? 3);
const idleMs = Number(process.env.QUORIN_MEASURE_IDLE_MS ?? 8000);
const ticks = 100; // USER_HZ

function stat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, "utf8");
  return text.slice(text.lastIndexOf(")") + 2).split(" ");
}
// The process's start as wall-clock time: now minus its age (uptime minus its start in ticks).
function startEpochMs(pid) {
  const uptime = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return Date.now() - (uptime - Number(stat(pid)[19]) / ticks) * 1000;
}
function descendants(pid) {
  const kids = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (Number(stat(name)[1]) === pid) kids.push(Number(name), ...descendants(Number(name)));
    } catch {
      /* gone */
    }
  }
  return kids;
}
function pssKb(pid) {
  try {
    return Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))[1]);
  } catch {
    return 0;
  }
}
function threads(pid) {
  return Number(/^Threads:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
}
function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

const hosts = {
  program: {},
  minimal: { binary: join(buildDir, "quorin-minimal-host"), args: [join(repoRoot, "web/dist")] },
};
const results = { program: [], minimal: [] };

async function measure(name) {
  const app = await startApp({ ...hosts[name], timeoutMs: 60_000 });
  try {
    const pid = app.pid;
    const launch = startEpochMs(pid);
    const dcl = await app.execute("return performance.timing.domContentLoadedEventEnd");
    const ready = await app.executeAsync(`const done = arguments[0];
      const read = () => { const m = performance.getEntriesByName("quorin:sign-in-ready")[0];
        if (m) done(performance.timeOrigin + m.startTime); else setTimeout(read, 5); };
      read();`);
    await sleep(idleMs);
    const pss = { ui: pssKb(pid), web: 0, network: 0 };
    for (const p of descendants(pid)) {
      const n = comm(p);
      if (/^WebKitWeb/.test(n)) pss.web += pssKb(p);
      else if (/^WebKitNetwork/.test(n)) pss.network += pssKb(p);
    }
    results[name].push({ dcl: dcl - launch, ready: ready - launch, ...pss, threads: threads(pid) });
  } finally {
    await app.stop();
  }
}

for (let i = 0; i < runs; i++) {
  // Alternate which host goes first, so neither always starts on a warmer machine.
  for (const name of i % 2 === 0 ? ["program", "minimal"] : ["minimal", "program"]) await measure(name);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const rows = [
  ["launch → DOMContentLoaded (ms)", "dcl", 1],
  ["launch → sign-in button ready (ms)", "ready", 1],
  ["idle PSS, UI process (MB)", "ui", 1024],
  ["idle PSS, web process (MB)", "web", 1024],
  ["idle PSS, network process (MB)", "network", 1024],
  ["UI process threads", "threads", 1],
];
console.log(`${runs} run(s) each, alternating; idle wait ${idleMs} ms`);
for (const [label, key, unit] of rows) {
  const p = median(results.program.map((r) => r[key])) / unit;
  const m = median(results.minimal.map((r) => r[key])) / unit;
  console.log(`${label.padEnd(36)} program ${p.toFixed(1).padStart(8)}  minimal ${m.toFixed(1).padStart(8)}  ratio ${(p / m).toFixed(2)}`);
}
const total = (r) => r.ui + r.web + r.network;
const pt = median(results.program.map(total)) / 1024;
const mt = median(results.minimal.map(total)) / 1024;
console.log(`${"idle PSS, all three (MB)".padEnd(36)} program ${pt.toFixed(1).padStart(8)}  minimal ${mt.toFixed(1).padStart(8)}  ratio ${(pt / mt).toFixed(2)}`);
console.log("goals (ratios in one run): start ≤ 1.03, PSS ≤ 1.05, threads ≤ 1.5 × the minimal host's plus the program's own at rest");
