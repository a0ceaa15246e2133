// The measuring part of scripts/measure-startup (run inside Xvfb and a D-Bus session).
import { readFileSync, readdirSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { startApp } from "../tests/e2e/lib/app.mjs";

const runs = Number(process.env.QUORIN_MEASURE_RUNS ?? 3);
const ticks = 100; // USER_HZ
// The process's start as wall-clock time: now minus its age (uptime minus its start in ticks).
function startEpochMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const uptime = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  const now = Date.now();
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return now - (uptime - Number(fields[19]) / ticks) * 1000;
}

function descendants(pid) {
  const kids = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === pid) kids.push(Number(name), ...descendants(Number(name)));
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

function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

const starts = [];
const memory = [];
for (let i = 0; i < runs; i++) {
  const app = await startApp();
  try {
    const pid = app.pid;
    const dcl = await app.execute("return performance.timing.domContentLoadedEventEnd");
    starts.push(dcl - startEpochMs(pid));
    await sleep(8000);
    const procs = [pid, ...descendants(pid)];
    const parts = procs.map((p) => [comm(p), pssKb(p)]);
    memory.push(parts.reduce((s, [, kb]) => s + kb, 0));
    if (i === 0) console.log("processes:", parts.map(([n, kb]) => `${n} ${(kb / 1024).toFixed(1)} MB`).join(", "));
  } finally {
    await app.stop();
  }
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(`cold start to DOMContentLoaded: median ${median(starts).toFixed(0)} ms (runs: ${starts.map((x) => x.toFixed(0)).join(", ")})`);
console.log(`idle PSS (UI + web + network): median ${(median(memory) / 1024).toFixed(1)} MB (runs: ${memory.map((x) => (x / 1024).toFixed(1)).join(", ")})`);
