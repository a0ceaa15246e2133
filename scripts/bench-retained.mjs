// What switches leave behind after full collections, in the real program (see scripts/bench-retained).
// The program runs without a WebDriver session: WebKit's inspector server (test builds in test mode)
// drives the page, forces the collections and takes the script heap's snapshots.
import { setTimeout as sleep } from "node:timers/promises";
import { descendants, waitFor } from "../tests/e2e/lib/app.mjs";
import { lowestAfterCollections, startInspectedProgram } from "../tests/e2e/lib/inspector.mjs";
import { startSoakFixture, firstVisits, linkOpener, switchLinks, sampleProcesses } from "../tests/e2e/lib/soak.mjs";

const args = process.argv.slice(2);
for (const a of args) if (!/^\d+$/.test(a)) throw new Error(`unknown argument ${a}: switches per phase, then phases`);
const perPhase = Number(args[0] ?? 40);
const phases = Number(args[1] ?? 4);
if (perPhase < 2 || phases < 2) throw new Error("at least 2 switches per phase and 2 phases");
// Long enough for a screen's loads and renders to finish.
const switchGapMs = 4000;

const fixed = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : "–");
const fixture = await startSoakFixture("quorin-bench-retained-");
const env = { ...process.env, ...fixture.home, ...fixture.env, QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST: "1" };
let program;
let failure;
const rows = [];
const heaps = [];
try {
  program = await startInspectedProgram({ args: ["quorin://chats"], env, timeoutMs: 60_000 });
  const { inspector } = program;
  const open = linkOpener(env);
  const until = async (expression, what) => {
    await waitFor(() => inspector.evaluate(expression), { timeoutMs: 60_000, intervalMs: 200, what });
    console.log(`  shown: ${what}`);
  };
  await firstVisits({ open, until });
  const [first, second] = switchLinks();
  const memory = () => {
    const m = sampleProcesses([program.pid, ...descendants(program.pid)]);
    return { ui: m.ui.anon, web: m.web.anon, webOwn: m.web.own };
  };
  const collected = () => lowestAfterCollections(inspector, memory);
  console.log(`switching between ${first} and ${second}: ${phases} phases of ${perPhase} switches, ${switchGapMs / 1000} s apart`);
  console.log("  phase  | UI anon | web anon | web own (MB, after full collections) | per switch: UI, web anon");
  const report = (phase, m) => {
    const last = rows.at(-1);
    rows.push({ phase, ...m });
    const per = (k) => (last ? `${fixed(((m[k] - last[k]) * 1024) / perPhase, 0)} KB` : "–");
    console.log(`  ${String(phase).padStart(5)}  | ${fixed(m.ui).padStart(7)} | ${fixed(m.web).padStart(8)} | ${fixed(m.webOwn).padStart(7)} | ${per("ui")}, ${per("web")}`);
  };
  // The phases start on the first link (the first visits end on the messenger).
  await open(first);
  await sleep(switchGapMs);
  report(0, await collected());
  heaps.push(await inspector.heapClasses());
  for (let phase = 1; phase <= phases; phase += 1) {
    for (let i = 0; i < perPhase; i += 1) {
      await open(i % 2 === 0 ? second : first);
      await sleep(switchGapMs);
    }
    // An even number of switches ends on the first link; an odd one goes back to it.
    if (perPhase % 2 === 1) {
      await open(first);
      await sleep(switchGapMs);
    }
    report(phase, await collected());
    if (phase === 1 || phase === phases) heaps.push(await inspector.heapClasses());
  }
} catch (e) {
  failure = e;
} finally {
  await program?.stop();
  await fixture.close();
}
if (failure) {
  console.log(`failed: ${failure.message ?? failure}`);
  process.exit(1);
}

// The script heap's cells the later phases added: what the page itself holds on to.
const [, afterFirst, atEnd] = heaps;
const total = (classes) => [...classes.values()].reduce((a, e) => a + e.size, 0) / 1024 / 1024;
const switches = (phases - 1) * perPhase;
console.log(
  `script heap after phase 1 ${fixed(total(afterFirst))} MB, after phase ${phases} ${fixed(total(atEnd))} MB (${fixed(((total(atEnd) - total(afterFirst)) * 1024) / switches, 1)} KB per switch); the cells that changed most:`,
);
const changes = [...atEnd].map(([name, e]) => {
  const before = afterFirst.get(name) ?? { count: 0, size: 0 };
  return { name, count: e.count - before.count, size: e.size - before.size, now: e.count };
});
for (const c of changes.sort((a, b) => Math.abs(b.size) - Math.abs(a.size)).slice(0, 12))
  console.log(`  ${c.name.padEnd(28)} ${c.count >= 0 ? "+" : ""}${c.count} cells (${c.now} now), ${c.size >= 0 ? "+" : ""}${fixed(c.size / 1024)} KB`);
const perSwitch = (k) => ((rows.at(-1)[k] - rows[1][k]) * 1024) / switches;
console.log(`after the first phase each switch left: UI ${fixed(perSwitch("ui"), 0)} KB, web ${fixed(perSwitch("web"), 0)} KB of anonymous memory`);
