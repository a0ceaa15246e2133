// Memory over time, in the real program signed in against the fake platform (see scripts/bench-soak).
// After the first visit of each screen the window is shown and hidden in turn while messages arrive in
// the messenger and in a workspace conversation, and workspace notifications reach the desktop notifier.
// Every sample reads PSS and anonymous PSS of the UI, web and network processes from smaps_rollup;
// the growth per hour is the least-squares slope of the samples after the first visits.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { startApp, descendants, alive, closeWindowOf, executable, processName } from "../tests/e2e/lib/app.mjs";
import { WS, startSoakFixture, firstVisits, linkOpener, switchLinks, processKinds as kinds, sampleProcesses, uiPidBelow as uiPid } from "../tests/e2e/lib/soak.mjs";

const args = process.argv.slice(2);
for (const a of args) if (!/^\d+$/.test(a)) throw new Error(`unknown argument ${a}: the run's length in minutes`);
const minutes = Number(args[0] ?? 12);
if (minutes < 6) throw new Error("a run takes at least 6 minutes");
const sampleMs = Number(process.env.QUORIN_BENCH_SOAK_SAMPLE_S ?? 60) * 1000;
// Seconds from the environment: a knob of the run, not of the goal (what is measured stays the same).
const seconds = (name, fallback) => {
  const value = process.env[name] === undefined ? fallback : Number(process.env[name]);
  if (!Number.isFinite(value) || value < 0) throw new Error(`${name} takes a number of seconds`);
  return value * 1000;
};
const messageEveryMs = Math.max(1000, seconds("QUORIN_BENCH_SOAK_MESSAGE_S", 20));
// Between the messenger and the workspace conversation; 0: the messenger stays.
const switchEveryMs = seconds("QUORIN_BENCH_SOAK_SWITCH_S", 120);
const notificationEveryMs = 180_000;
const goalPercentPerHour = 2;

// A third of the run hidden, in stretches of about five minutes (two at least), each after a shown one;
// QUORIN_BENCH_SOAK_SHOWN=1 keeps the window shown throughout.
const cycles = Math.max(2, Math.round(minutes / 15));
const cycleMs = (minutes * 60_000) / cycles;
const hiddenMs = process.env.QUORIN_BENCH_SOAK_SHOWN === "1" ? 0 : cycleMs / 3;

// ---- Processes ----

// The processes below the driver.
const sample = (driverPid) => sampleProcesses(descendants(driverPid));

// ---- Figures ----

/**
 * Growth per hour of samples {t (minutes), hidden, v}: the least-squares fit of v = a + b·hidden + c·t,
 * so the step between a shown and a hidden window is not read as growth; answers c · 60.
 */
function slopePerHour(points) {
  const rows = points.map((p) => [1, p.hidden ? 1 : 0, p.t]);
  const both = points.some((p) => p.hidden) && points.some((p) => !p.hidden);
  const cols = both ? [0, 1, 2] : [0, 2];
  const n = cols.length;
  if (points.length < n + 1) return NaN;
  // Normal equations, solved by Gaussian elimination.
  const m = cols.map((i) => [...cols.map((j) => rows.reduce((s, r) => s + r[i] * r[j], 0)), rows.reduce((s, r, k) => s + r[i] * points[k].v, 0)]);
  for (let c = 0; c < n; c += 1) {
    const pivot = m.slice(c).reduce((best, row, k) => (Math.abs(row[c]) > Math.abs(m[best][c]) ? c + k : best), c);
    [m[c], m[pivot]] = [m[pivot], m[c]];
    if (Math.abs(m[c][c]) < 1e-12) return NaN;
    for (let r = 0; r < n; r += 1) {
      if (r === c) continue;
      const f = m[r][c] / m[c][c];
      for (let k = c; k <= n; k += 1) m[r][k] -= f * m[c][k];
    }
  }
  return (m[n - 1][n] / m[n - 1][n - 1]) * 60;
}
/**
 * Growth per hour within the hidden (or shown) stretches: the slope pooled over the stretches, each
 * with a level of its own and without its first sample, which still settles from the change.
 */
function stretchGrowthPerHour(samples, hidden, key) {
  const stretches = [];
  let run = null;
  for (const s of samples) {
    if (s.hidden !== hidden) run = null;
    else if (!run) stretches.push((run = []));
    else run.push({ t: s.t, v: key(s) });
  }
  let num = 0;
  let den = 0;
  for (const r of stretches) {
    if (r.length < 2) continue;
    const mt = r.reduce((a, p) => a + p.t, 0) / r.length;
    const mv = r.reduce((a, p) => a + p.v, 0) / r.length;
    for (const p of r) {
      num += (p.t - mt) * (p.v - mv);
      den += (p.t - mt) ** 2;
    }
  }
  return den ? (num / den) * 60 : NaN;
}
const fixed = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : "–");
const clock = (ms) => `${String(Math.floor(ms / 60_000)).padStart(2, " ")}:${String(Math.floor((ms % 60_000) / 1000)).padStart(2, "0")}`;

// ---- The run ----

const fixture = await startSoakFixture("quorin-bench-soak-");
const { platform, home, toasts, messenger, workspace } = fixture;
let app;
let binary;
let failure;
const samples = [];
const arrived = { personal: 0, workspace: 0, notifications: 0, shown: false };
try {
  const env = fixture.env;
  // QUORIN_BENCH_SOAK_HEAPTRACK=file runs the UI process under heaptrack, which writes its profile there.
  if (process.env.QUORIN_BENCH_SOAK_HEAPTRACK) {
    binary = join(home.HOME, "quorin-under-heaptrack");
    writeFileSync(binary, `#!/bin/sh\nexec heaptrack -o "$QUORIN_BENCH_SOAK_HEAPTRACK" ${JSON.stringify(executable)} "$@"\n`, { mode: 0o755 });
  }
  app = await startApp({ home, env, args: ["quorin://chats"], timeoutMs: binary ? 300_000 : 60_000, ...(binary ? { binary } : {}) });
  const driver = app.driver.pid;
  const open = linkOpener(app.env);
  const visitStart = Date.now();
  // A page expression, waited for through the driver.
  const until = async (expression, what) => {
    await app.waitFor(() => app.execute(`return (${expression});`), { timeoutMs: 60_000, what });
    console.log(`  ${clock(Date.now() - visitStart)}  shown: ${what}`);
  };

  console.log(
    `soak of ${minutes} minutes: ${cycles} cycles of ${fixed(cycleMs / 60_000)} min, ${fixed(hiddenMs / 60_000)} min of each hidden; a sample every ${sampleMs / 1000} s; ` +
      `a message every ${messageEveryMs / 1000} s; ${switchEveryMs > 0 ? `a switch of conversation every ${switchEveryMs / 1000} s shown` : "no switches"}`,
  );
  await firstVisits({ open, until });
  const ui = uiPid(driver);
  if (!ui) throw new Error("no UI process found");
  // From here on the page is left to itself: no driver scripts, only links, window closes and arrivals.
  const started = Date.now();
  const end = started + minutes * 60_000;
  // Samples fall half a minute after each whole minute, away from the hides and shows.
  let nextSample = started + sampleMs / 2;
  let nextMessage = started + messageEveryMs;
  let nextNotification = started + notificationEveryMs;
  let nextSwitch = started + switchEveryMs;
  let hidden = false;
  let onFirstLink = true;
  const links = switchLinks();
  const shownLink = () => (onFirstLink ? links[0] : links[1]);
  console.log("   time  state  | UI PSS / own / anon | web PSS / own / anon | network PSS / own / anon (MB)");
  while (Date.now() < end) {
    const now = Date.now();
    const inCycle = (now - started) % cycleMs;
    const shouldHide = inCycle >= cycleMs - hiddenMs;
    if (shouldHide !== hidden) {
      hidden = shouldHide;
      if (hidden) closeWindowOf(ui, app.env);
      else await open(shownLink());
      nextSwitch = Date.now() + switchEveryMs;
    }
    if (switchEveryMs > 0 && !hidden && now >= nextSwitch) {
      onFirstLink = !onFirstLink;
      await open(shownLink());
      nextSwitch = now + switchEveryMs;
    }
    if (now >= nextMessage) {
      const personal = (arrived.personal + arrived.workspace) % 2 === 0;
      if (personal) messenger.add("c-big", `Neu ${(arrived.personal += 1)}`);
      else workspace.add("c-big", `Neu ${(arrived.workspace += 1)}`);
      nextMessage += messageEveryMs;
    }
    if (now >= nextNotification) {
      arrived.notifications += 1;
      const id = `n-soak-${arrived.notifications}`;
      workspace.api.notifications.unshift({
        notificationId: id, kind: "mention", title: "Mention in Allgemein", body: `Text ${id}`,
        deepLink: `quorin://workspace/${WS}/channels/c-1?message=m-${id}`, createdAtUtc: new Date().toISOString(), readAtUtc: null,
      });
      nextNotification += notificationEveryMs;
    }
    if (now >= nextSample) {
      const s = { t: (now - started) / 60_000, hidden, ...sample(driver) };
      samples.push(s);
      console.log(
        `  ${clock(now - started)}  ${hidden ? "hidden" : "shown "} | ${Object.keys(kinds).map((k) => `${fixed(s[k].pss)} / ${fixed(s[k].own)} / ${fixed(s[k].anon)}`).join(" | ")}`,
      );
      platform.requests.length = 0;
      nextSample += sampleMs;
    }
    await sleep(Math.max(50, Math.min(nextSample, nextMessage, nextNotification, nextSwitch) - Date.now()));
  }
  // What arrived was shown: the newest personal message is on the page.
  await open("quorin://chats/c-big");
  const lastPersonal = `Neu ${arrived.personal}`;
  arrived.shown = await app
    .waitFor(() => app.execute(`return document.querySelector('.message-list')?.textContent.includes(arguments[0]);`, [lastPersonal]), { timeoutMs: 30_000, what: lastPersonal })
    .then(() => true, () => false);
} catch (e) {
  failure = e;
} finally {
  if (app && binary) {
    // The profiler writes its last records once the program ends.
    const profiler = descendants(app.driver.pid).find((pid) => processName(pid) === "heaptrack");
    const ui = uiPid(app.driver.pid);
    if (ui) process.kill(ui, "SIGTERM");
    const endBy = Date.now() + 300_000;
    while (profiler && alive(profiler) && Date.now() < endBy) await sleep(500);
  }
  await app?.stop().catch(() => undefined);
  await fixture.close();
}
if (failure) {
  console.log(`failed: ${failure.message ?? failure}`);
  process.exit(1);
}

console.log(
  `arrived: ${arrived.personal} personal, ${arrived.workspace} workspace messages, ${arrived.notifications} workspace notifications; ${toasts.notifications.length} desktop notifications shown; the newest personal message ${arrived.shown ? "shown" : "NOT shown"} at the end`,
);
const misses = [];
console.log(`growth per hour after the first visits (${samples.length} samples over ${fixed(samples.at(-1).t - samples[0].t)} min):`);
for (const kind of Object.keys(kinds))
  for (const field of ["pss", "own", "anon"]) {
    const points = samples.map((s) => ({ t: s.t, hidden: s.hidden, v: s[kind][field] }));
    const mean = points.reduce((a, p) => a + p.v, 0) / points.length;
    const perHour = slopePerHour(points);
    const percent = (perHour / mean) * 100;
    const hiddenPerHour = stretchGrowthPerHour(samples, true, (s) => s[kind][field]);
    const shownPerHour = stretchGrowthPerHour(samples, false, (s) => s[kind][field]);
    const name = `${kind} ${{ pss: "PSS", own: "own (file pages whole)", anon: "anonymous PSS" }[field]}`;
    console.log(
      `  ${name.padEnd(30)} ${fixed(points[0].v)} → ${fixed(points.at(-1).v)} MB: ${perHour >= 0 ? "+" : ""}${fixed(perHour, 2)} MB/h (${fixed(percent, 2)} %/h); hidden ${fixed(hiddenPerHour, 2)} MB/h, shown ${fixed(shownPerHour, 2)} MB/h`,
    );
    if (field !== "pss" && !(percent < goalPercentPerHour)) misses.push(`${name} ${fixed(percent, 2)} %/h`);
  }
console.log(`goal (every process's own and anonymous memory grows less than ${goalPercentPerHour} % an hour; PSS as measured moves with other programs' share of the same files): ${misses.length ? `NOT met (${misses.join("; ")})` : "met"}`);
