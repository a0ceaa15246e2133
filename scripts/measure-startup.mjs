// The measuring part of scripts/measure-startup (run inside Xvfb and a D-Bus session): in each
// round the program and the minimal host (tools/minimal-host, the same web/dist) are started one
// after the other through WebDriver and then idle side by side. Each run reads launch →
// DOMContentLoaded, launch → the sign-in button ready (the page's "quorin:sign-in-ready" mark),
// after the idle wait the PSS of the UI, web and network processes and the UI process's thread
// count, then the bridge's round trip and a burst of 1000 commands. Prints medians and the ratios
// program / minimal host, each round's idle PSS, where the UI process's memory lies beyond the
// host's (by kind and mapped file), how much each host's idle PSS varies from round to round, and
// which goals are met: first with WebKit's CPU painting threads off in both hosts, which makes the
// web process land in the same state at every launch, then with WebKit's default.
import { readFileSync, readdirSync, readlinkSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startApp, buildDir, repoRoot, memoryOf, descendants, processName } from "../tests/e2e/lib/app.mjs";

const runs = Number(process.env.QUORIN_MEASURE_RUNS ?? 3);
const idleMs = Number(process.env.QUORIN_MEASURE_IDLE_MS ?? 8000);
// The bridge's samples per command and the calls in each (the smoke run takes fewer).
const bridgeSamples = Number(process.env.QUORIN_MEASURE_BRIDGE_SAMPLES ?? 100);
const bridgeCalls = Number(process.env.QUORIN_MEASURE_BRIDGE_CALLS ?? 50);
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
function pssKb(pid) {
  return memoryOf(pid).pss;
}
// The stack pointer of every thread (from /proc/PID/task/TID/syscall), to tell thread stacks apart
// from other anonymous mappings.
function threadStackPointers(pid) {
  const sps = [];
  try {
    for (const tid of readdirSync(`/proc/${pid}/task`)) {
      try {
        const f = readFileSync(`/proc/${pid}/task/${tid}/syscall`, "utf8").trim().split(" ");
        if (f.length >= 8) sps.push(BigInt(f[f.length - 2]));
      } catch {
        /* gone or running */
      }
    }
  } catch {
    /* gone */
  }
  return sps;
}
// Where a process's PSS lies (kB), by kind: heap, thread stacks, other anonymous memory, the
// executable, each mapped library or file, shared memory.
function breakdown(pid) {
  const parts = new Map();
  const add = (key, kb) => parts.set(key, (parts.get(key) ?? 0) + kb);
  let text;
  try {
    text = readFileSync(`/proc/${pid}/smaps`, "utf8");
  } catch {
    return parts;
  }
  let exe = "";
  try {
    exe = readlinkSync(`/proc/${pid}/exe`);
  } catch {
    /* gone */
  }
  const sps = threadStackPointers(pid);
  let current = null;
  const flush = () => {
    if (!current) return;
    const { start, end, name, pss } = current;
    let key;
    if (name === "[heap]") key = "heap ([heap])";
    else if (name === "[stack]") key = "main thread stack";
    else if (name === "") key = sps.some((sp) => sp >= start && sp < end) ? "thread stacks" : "anonymous (malloc arenas, mmaps)";
    else if (name.startsWith("[")) key = name;
    else if (name === exe) key = "the executable";
    else if (/^\/(dev\/shm|memfd:)|^\/memfd|\(deleted\)$/.test(name)) key = "shared memory";
    else if (/\.cache|\/cache\//.test(name)) key = `cache ${name.replace(/.*\//, "")}`;
    else key = name.replace(/.*\//, "").replace(/\.so[.\d]*$/, ".so");
    add(key, pss);
  };
  for (const line of text.split("\n")) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      flush();
      current = { start: BigInt(`0x${head[1]}`), end: BigInt(`0x${head[2]}`), name: head[3].trim(), pss: 0 };
    } else if (current && line.startsWith("Pss:")) {
      current.pss = Number(line.split(/\s+/)[1]);
    }
  }
  flush();
  return parts;
}
function threads(pid) {
  return Number(/^Threads:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
}

const hosts = {
  program: {},
  minimal: { binary: join(buildDir, "quorin-minimal-host"), args: [join(repoRoot, "web/dist")] },
};

// Starts one host and reads its start-up figures.
async function launch(name, env) {
  const app = await startApp({ ...hosts[name], env, timeoutMs: 60_000 });
  const launched = startEpochMs(app.pid);
  const dcl = await app.execute("return performance.timing.domContentLoadedEventEnd");
  const ready = await app.executeAsync(`const done = arguments[0];
    const read = () => { const m = performance.getEntriesByName("quorin:sign-in-ready")[0];
      if (m) done(performance.timeOrigin + m.startTime); else setTimeout(read, 5); };
    read();`);
  return { name, app, dcl: dcl - launched, ready: ready - launched };
}

// PSS of the UI, web and network processes, the UI process's threads and its breakdown.
function idleFigures(pid) {
  const ui = memoryOf(pid);
  const pss = { ui: ui.pss, uiAnon: ui.anon, web: 0, webAnon: 0, network: 0, networkAnon: 0 };
  for (const p of descendants(pid)) {
    const n = processName(p);
    const kind = /^WebKitWeb/.test(n) ? "web" : /^WebKitNetwork/.test(n) ? "network" : null;
    if (!kind) continue;
    const r = memoryOf(p);
    pss[kind] += r.pss;
    pss[`${kind}Anon`] += r.anon;
  }
  return { ...pss, threads: threads(pid), parts: breakdown(pid) };
}

// The bridge, one command at a time: a command the program answers on the main thread (the bridge
// alone) and a task command that answers from memory (a task of its own, which would go on on a
// worker after a wait);
// then 1000 task commands at once. The host answers every command at once. Some 10,000 calls in
// one script: it gets the time it needs, also on a busy machine.
async function bridge(app) {
  const r = await app.executeAsync(`const [samples, calls, done] = arguments;
    const shell = window.__QUORIN_SHELL__;
    // performance.now() is coarse here (0.1 ms or more): each sample is the mean of many calls in
    // a row (50 by default), so the figures resolve a few microseconds.
    const rounds = async (command) => {
      const call = () => shell.invoke(command);
      for (let i = 0; i < 20; i++) await call();
      const times = [];
      for (let i = 0; i < samples; i++) {
        const t = performance.now();
        for (let j = 0; j < calls; j++) await call();
        times.push((performance.now() - t) / calls);
      }
      times.sort((a, b) => a - b);
      return { p50: times[Math.floor(samples / 2)], p99: times[Math.min(samples - 1, Math.floor(samples * 0.99) - 1)] };
    };
    (async () => {
      const main = await rounds("desktop_call_diagnostics_enabled");
      const task = await rounds("quorin_automation_status");
      const t = performance.now();
      await Promise.all(Array.from({ length: 1000 }, () => shell.invoke("quorin_automation_status")));
      done({ main, task, burst: performance.now() - t });
    })().catch((e) => done({ error: String(e) }));`, [bridgeSamples, bridgeCalls], { timeoutMs: 600_000 });
  if (r.error) throw new Error(`bridge: ${r.error}`);
  return { mainP50: r.main.p50, mainP99: r.main.p99, taskP50: r.task.p50, taskP99: r.task.p99, burst: r.burst };
}

// One round: both hosts start one after the other (the order alternates, so neither always starts
// on a warmer machine), idle side by side, and their memory is read at the same moment, so pages
// shared with whatever else runs on the machine count alike for both.
async function round(order, env, results) {
  const running = [];
  try {
    for (const name of order) running.push(await launch(name, env));
    await sleep(idleMs);
    const idle = running.map((r) => idleFigures(r.app.pid));
    for (const [i, r] of running.entries()) {
      const { app, name, ...start } = r;
      results[name].push({ ...start, ...idle[i], ...(await bridge(app)) });
    }
  } finally {
    for (const r of running) await r.app.stop();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mb = (kb) => (kb / 1024).toFixed(1).padStart(8);
const rows = [
  ["launch → DOMContentLoaded (ms)", "dcl", 1],
  ["launch → sign-in button ready (ms)", "ready", 1],
  ["idle PSS, UI process (MB)", "ui", 1024],
  ["  of it anonymous (MB)", "uiAnon", 1024],
  ["idle PSS, web process (MB)", "web", 1024],
  ["  of it anonymous (MB)", "webAnon", 1024],
  ["idle PSS, network process (MB)", "network", 1024],
  ["  of it anonymous (MB)", "networkAnon", 1024],
  ["UI process threads", "threads", 1],
  ["bridge, main-thread command p50 (ms)", "mainP50", 1],
  ["bridge, main-thread command p99 (ms)", "mainP99", 1],
  ["bridge, task command p50 (ms)", "taskP50", 1],
  ["bridge, task command p99 (ms)", "taskP99", 1],
  ["1000 concurrent task commands answered (ms)", "burst", 1],
];
// Both hosts, round after round, with the same WebKit environment.
async function compare(env) {
  const results = { program: [], minimal: [] };
  for (let i = 0; i < runs; i++) await round(i % 2 === 0 ? ["program", "minimal"] : ["minimal", "program"], env, results);
  return results;
}

const met = (ok) => (ok ? "met" : "not met");

// Prints one comparison; answers its start-up ratios and bursts, whose goals count over all rounds.
function report(results) {
  for (const [label, key, unit] of rows) {
    const p = median(results.program.map((r) => r[key])) / unit;
    const m = median(results.minimal.map((r) => r[key])) / unit;
    const f = (x) => x.toFixed(x < 10 ? 3 : 2).padStart(8);
    console.log(`${label.padEnd(44)} program ${f(p)}  minimal ${f(m)}  ratio ${(p / m).toFixed(2)}`);
  }

  const total = (r) => r.ui + r.web + r.network;
  const pt = median(results.program.map(total)) / 1024;
  const mt = median(results.minimal.map(total)) / 1024;
  console.log(`${"idle PSS, all three (MB)".padEnd(44)} program ${pt.toFixed(1).padStart(8)}  minimal ${mt.toFixed(1).padStart(8)}  ratio ${(pt / mt).toFixed(2)}`);

  // Each round side by side: the program's run and the host's run of the same round.
  console.log("\nper round: idle PSS of all three (UI + web + network, MB) and the UI process's anonymous PSS (MB)");
  const parts = (r) => [r.ui, r.web, r.network].map((kb) => (kb / 1024).toFixed(0)).join(" + ");
  const pssRatios = [];
  const anonGaps = [];
  const startRatios = [];
  for (let i = 0; i < runs; i++) {
    const p = results.program[i];
    const m = results.minimal[i];
    const ratio = total(p) / total(m);
    const gap = (p.uiAnon - m.uiAnon) / 1024;
    pssRatios.push(ratio);
    anonGaps.push(gap);
    startRatios.push(p.dcl / m.dcl);
    console.log(
      `  round ${i + 1}: program ${mb(total(p))} (${parts(p)})  minimal ${mb(total(m))} (${parts(m)})  ratio ${ratio.toFixed(2)}` +
        `   UI anonymous program ${mb(p.uiAnon)} minimal ${mb(m.uiAnon)} difference ${gap.toFixed(1)}`,
    );
  }
  const starts = results.program.map((p, i) => `${p.dcl.toFixed(0)}/${results.minimal[i].dcl.toFixed(0)}`);
  console.log(`  launch → DOMContentLoaded per round, program / minimal (ms): ${starts.join(", ")}`);
  // What the same host varies by from launch to launch: the floor under any per-round ratio.
  for (const name of ["program", "minimal"]) {
    const totals = results[name].map(total);
    const [low, high] = [Math.min(...totals), Math.max(...totals)];
    console.log(`  ${name.padEnd(7)} over the rounds: ${mb(low)} to ${mb(high)}, largest / smallest ${(high / low).toFixed(2)}`);
  }

  // Where the UI process's memory goes: PSS by kind and by mapped file, averaged over the rounds,
  // largest differences to the host first.
  const average = (list) => {
    const sum = new Map();
    for (const r of list) for (const [k, v] of r.parts) sum.set(k, (sum.get(k) ?? 0) + v);
    for (const [k, v] of sum) sum.set(k, v / list.length);
    return sum;
  };
  const pa = average(results.program);
  const ma = average(results.minimal);
  const keys = [...new Set([...pa.keys(), ...ma.keys()])];
  const diffs = keys
    .map((k) => [k, pa.get(k) ?? 0, ma.get(k) ?? 0])
    .sort((a, b) => b[1] - b[2] - (a[1] - a[2]));
  console.log("\nUI process PSS by kind and mapping (MB, mean of the rounds), largest beyond the host first");
  for (const [k, p, m] of diffs.filter(([, p, m]) => Math.abs(p - m) >= 102).slice(0, 16)) {
    console.log(`  ${k.slice(0, 38).padEnd(40)} program ${mb(p)}  minimal ${mb(m)}  beyond ${((p - m) / 1024).toFixed(1).padStart(6)}`);
  }

  const maxRatio = Math.max(...pssRatios);
  const maxGap = Math.max(...anonGaps);
  console.log("\ngoals of this comparison:");
  console.log(`  idle PSS ratio ≤ 1.05 in every round (largest ${maxRatio.toFixed(2)}): ${met(maxRatio <= 1.05)}`);
  console.log(`  UI anonymous PSS within 8 MiB of the host's in every round (largest ${maxGap.toFixed(1)} MiB): ${met(maxGap <= 8)}`);
  return {
    startRatios,
    bursts: results.program.map((r) => r.burst),
    handOvers: results.program.map((r) => r.taskP50 / r.mainP50),
  };
}

// WebKit hands each tile to its GPU painting threads or, when two tasks wait there, to its CPU
// ones; so at every launch a race decides whether none, one or both GPU threads draw the first
// text and keep a glyph atlas and shaders of about 6 MB each. With the CPU painting threads off
// (both hosts alike) every launch lands in the same state, and the rounds compare the programs.
const modes = [
  ["tiles painted on WebKit's GPU threads only, in both hosts (WEBKIT_SKIA_CPU_PAINTING_THREADS=0)", { WEBKIT_SKIA_CPU_PAINTING_THREADS: "0" }],
  ["WebKit's default tile painting (a race at launch adds 0, 6 or 12 MB to either web process)", {}],
];
console.log(`${runs} run(s) each, alternating; idle wait ${idleMs} ms; bridge ${bridgeSamples} samples of ${bridgeCalls} calls`);
const startRatios = [];
const bursts = [];
const handOvers = [];
for (const [label, env] of modes) {
  console.log(`\n== ${label}`);
  const r = report(await compare(env));
  startRatios.push(...r.startRatios);
  bursts.push(...r.bursts);
  handOvers.push(...r.handOvers);
}
// Start-up and the bridge do not depend on how tiles are painted: their goals take every round.
console.log(`\ngoals over all ${startRatios.length} rounds:`);
console.log(`  1000 concurrent task commands answered in under 100 ms (median ${median(bursts).toFixed(1)} ms): ${met(median(bursts) < 100)}`);
console.log(
  `  a task command's p50 within 1.5× of a main-thread command's (median of the rounds' ratios ${median(handOvers).toFixed(2)}): ` +
    met(median(handOvers) <= 1.5),
);
console.log(`  start-up ratio ≤ 1.03 (median of the rounds' DOMContentLoaded ratios ${median(startRatios).toFixed(2)}): ${met(median(startRatios) <= 1.03)}`);
