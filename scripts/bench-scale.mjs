// The long lists at scale, in the real program against the fake platform (see scripts/bench-scale).
// Each screen at each scale gets a fresh program and fresh fake data (tests/fakes/fake_chat_data.mjs).
import { readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { startApp, makeHome, descendants, memoryOf } from "../tests/e2e/lib/app.mjs";
import { signedInBus } from "../tests/e2e/lib/signin.mjs";
import { startFakePlatform } from "../tests/fakes/fake_platform.mjs";
import { installMessenger, installWorkspace } from "../tests/fakes/fake_chat_data.mjs";

const scaleNames = { "1x": 1, "10x": 10, "100x": 100 };
const screenNames = ["messenger", "chats", "workspace", "board"];
// WebKit's compositing: off as in the end-to-end tests (WEBKIT_DISABLE_COMPOSITING_MODE=1), on as WebKit comes.
const compositingNames = { "compositing=off": ["off"], "compositing=on": ["on"], "compositing=both": ["off", "on"] };
const args = process.argv.slice(2);
const screens = args.filter((a) => screenNames.includes(a));
const scales = args.filter((a) => a in scaleNames);
const compositingArg = args.filter((a) => a in compositingNames).at(-1);
const compositingModes = compositingArg ? compositingNames[compositingArg] : [process.env.WEBKIT_DISABLE_COMPOSITING_MODE === "0" ? "on" : "off"];
for (const a of args)
  if (!screenNames.includes(a) && !(a in scaleNames) && !(a in compositingNames))
    throw new Error(`unknown argument ${a}: screens ${screenNames.join(", ")}; scales ${Object.keys(scaleNames).join(", ")}; ${Object.keys(compositingNames).join(", ")}`);
// A screen stops paging when one page takes longer than this or all its pages together take longer.
const pageLimitMs = Number(process.env.QUORIN_BENCH_PAGE_LIMIT_MS ?? 15_000);
const screenLimitMs = Number(process.env.QUORIN_BENCH_SCREEN_LIMIT_MS ?? 100_000);

// ---- Processes ----

const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
};
function pssMb(uiPid) {
  let web = 0;
  for (const p of descendants(uiPid)) if (/^WebKitWeb/.test(comm(p))) web += memoryOf(p).pss;
  return { web: web / 1024, ui: memoryOf(uiPid).pss / 1024 };
}

// ---- Figures ----

const median = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)] : NaN);
const pct = (xs, p) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)] : NaN);
const ms = (x) => (Number.isFinite(x) ? `${Math.round(x)} ms` : "–");
const mb = (x) => `${Math.round(x)} MB`;

async function scriptAnswers(app) {
  const times = [];
  for (let i = 0; i < 20; i += 1) {
    const start = performance.now();
    await app.execute("return 1;");
    times.push(performance.now() - start);
  }
  return { median: median(times), p95: pct(times, 95) };
}

// The page's frame interval at rest over one second (requestAnimationFrame).
const frameP50 = (app) =>
  app.executeAsync(`const done = arguments[0]; const gaps = []; let last = 0; const end = performance.now() + 1000;
    const step = (t) => { if (last) gaps.push(t - last); last = t; if (t < end) requestAnimationFrame(step); else { gaps.sort((a, b) => a - b); done(gaps.length ? gaps[Math.floor((gaps.length - 1) / 2)] : null); } };
    requestAnimationFrame(step);`);

const domNodes = (app) => app.execute("return document.getElementsByTagName('*').length;");

/**
 * In the page: runs `act` (script text), then waits until `ready` (script text, a boolean expression)
 * holds and one frame has passed; answers the milliseconds from the action, or -1 after `limit`.
 */
function timed(app, act, ready, limit = pageLimitMs) {
  return app.executeAsync(
    `const done = arguments[0]; const start = performance.now();
     const ready = () => { ${ready} };
     (() => { ${act} })();
     const check = () => {
       if (performance.now() - start > ${limit}) return done(-1);
       if (ready()) requestAnimationFrame(() => done(performance.now() - start)); else setTimeout(check, 2);
     };
     check();`,
  );
}

// Finds a button by its text or accessible label (inside `scope`).
const buttonJs = (text, scope = "body") =>
  `[...document.querySelectorAll(${JSON.stringify(scope)} + " button")].find((b) => (b.getAttribute("aria-label") ?? "").trim() === ${JSON.stringify(text)} || b.textContent.trim() === ${JSON.stringify(text)} || b.textContent.includes(${JSON.stringify(text)}))`;

// ---- Screens ----
// Each: the fake data for a scale, the link to start with, how the screen is shown and how it pages.

const definitions = {
  messenger: {
    title: "messenger conversation",
    items: (scale) => 200 * scale,
    install: (platform, scale) => installMessenger(platform, { conversations: 30, bigMessages: 200 * scale }),
    link: "quorin://chats",
    ready: `return !!document.querySelector('.conversation-row');`,
    show: { act: `${buttonJs("Große Unterhaltung", ".conversation-list")}.click();`, ready: `return !!document.querySelector('.message-list [data-message-id^="c-big-"]');` },
    page: {
      more: `return !!${buttonJs("Ältere Nachrichten laden", ".message-list")};`,
      act: `${buttonJs("Ältere Nachrichten laden", ".message-list")}.click();`,
      ready: `const b = document.querySelector('.message-list__older'); return !b || (!b.disabled && !b.textContent.includes("geladen"));`,
    },
    perPage: 50,
  },
  chats: {
    title: "personal conversation list",
    items: (scale) => 50 * scale,
    install: (platform, scale) => installMessenger(platform, { conversations: 50 * scale, bigMessages: 200 }),
    link: "quorin://chats",
    ready: `return !!document.querySelector('.conversation-row');`,
    show: {
      before: { act: `${buttonJs("Ungelesen", ".conversation-list")}.click();`, ready: `return !document.querySelector('.conversation-row');` },
      act: `${buttonJs("Alle", ".conversation-list")}.click();`,
      ready: `return !!document.querySelector('.conversation-row');`,
    },
    page: {
      more: `return !!${buttonJs("Weitere Chats laden", ".conversation-list")};`,
      // Answered when the list has more rows behind it (its height grows) or the button went away.
      act: `window.__benchHeight = document.querySelector('.conversation-list').scrollHeight + document.querySelectorAll('.conversation-row').length; ${buttonJs("Weitere Chats laden", ".conversation-list")}.click();`,
      ready: `const l = document.querySelector('.conversation-list'); return !${buttonJs("Weitere Chats laden", ".conversation-list")} || l.scrollHeight + document.querySelectorAll('.conversation-row').length !== window.__benchHeight;`,
    },
    perPage: 30,
  },
  workspace: {
    title: "workspace conversation",
    items: (scale) => 200 * scale,
    install: (platform, scale, ids) => installWorkspace(platform, { ...ids, messages: 200 * scale, tasks: 10 }),
    link: (ids) => `quorin://workspace/${ids.WS}/conversations/c-small`,
    ready: `return !!document.querySelector('[data-message-id^="c-small-"]');`,
    show: { act: `${buttonJs("Großgruppe")}.click();`, ready: `return !!document.querySelector('[data-message-id^="c-big-"]');` },
    page: {
      more: `return !!${buttonJs("Ältere Nachrichten laden", ".conversation-messages")};`,
      act: `window.__benchOlder = true; ${buttonJs("Ältere Nachrichten laden", ".conversation-messages")}.click();`,
      ready: `const b = document.querySelector('.conversation-older button'); if (b?.disabled) window.__benchOlder = false; return !b || (!b.disabled && !window.__benchOlder);`,
    },
    perPage: 100,
  },
  board: {
    title: "task board",
    items: (scale) => 50 * scale,
    install: (platform, scale, ids) => installWorkspace(platform, { ...ids, messages: 5, tasks: 50 * scale }),
    link: (ids) => `quorin://workspace/${ids.WS}/conversations/c-small`,
    ready: `return !!document.querySelector('[data-message-id^="c-small-"]');`,
    show: { act: `${buttonJs("Aufgaben")}.click();`, ready: `return !!document.querySelector('.workspace-task-column [id^="workspace-task-"]');` },
    page: null,
  },
};

async function measure(name, scale, compositing) {
  const def = definitions[name];
  const platform = await startFakePlatform();
  const home = makeHome("quorin-bench-");
  const ids = { WS: "ws-bench", USER: "u-bench" };
  const bus = await signedInBus(platform, home, { userId: ids.USER, name: "bench" });
  def.install(platform, scale, ids);
  let app;
  const result = { name, scale, compositing, items: def.items(scale), loaded: 0, show: NaN, pages: [], stopped: false };
  try {
    const env = { ...bus.env, WEBKIT_DISABLE_COMPOSITING_MODE: compositing === "on" ? "0" : "1", QUORIN_DESKTOP_TEST_PLATFORM: platform.writePlatformFile(join(home.HOME, "test-platform.json")) };
    const link = typeof def.link === "function" ? def.link(ids) : def.link;
    app = await startApp({ home, env, args: [link], timeoutMs: 60_000 });
    await app.waitFor(() => app.execute(def.ready), { timeoutMs: 60_000, what: `${def.title} to start` });
    if (def.show.before) await timed(app, def.show.before.act, def.show.before.ready);
    result.show = await timed(app, def.show.act, def.show.ready, 60_000);
    if (result.show < 0) throw new Error(`${def.title} did not show`);
    result.loaded = Math.min(result.items, def.perPage ?? result.items);
    if (def.page) {
      const started = performance.now();
      try {
        while (await app.execute(def.page.more)) {
          const took = await timed(app, def.page.act, def.page.ready);
          platform.requests.length = 0;
          if (took < 0) {
            result.stopped = true;
            break;
          }
          result.pages.push(took);
          result.loaded = Math.min(result.items, result.loaded + def.perPage);
          if (performance.now() - started > screenLimitMs) {
            result.stopped = !!(await app.execute(def.page.more));
            break;
          }
        }
      } catch {
        // The page no longer answered the driver in time (15 s).
        result.stopped = true;
      }
    }
    await new Promise((r) => setTimeout(r, 1500));
    // A page that no longer answers in time gives no figure, not a failed run.
    const orNaN = (promise) => promise.catch(() => NaN);
    result.pss = pssMb(app.pid);
    result.answers = await scriptAnswers(app).catch(() => ({ median: NaN, p95: NaN }));
    result.frame = await orNaN(frameP50(app));
    result.dom = await orNaN(domNodes(app));
  } catch (failure) {
    result.failure = String(failure?.message ?? failure);
  } finally {
    await app?.stop().catch(() => undefined);
    await bus.stop();
    await platform.close();
    rmSync(home.HOME, { recursive: true, force: true });
  }
  return result;
}

function print(r) {
  const def = definitions[r.name];
  const loaded = r.stopped ? `${r.loaded} of ${r.items}; stopped` : `${r.loaded}`;
  console.log(`${def.title}, ${r.scale}×, compositing ${r.compositing} (${loaded})`);
  if (r.failure) {
    console.log(`  failed: ${r.failure}`);
    return;
  }
  const pages = r.pages.length ? `first ${ms(r.pages[0])}, median ${ms(median(r.pages))}, last ${ms(r.pages.at(-1))}, largest ${ms(Math.max(...r.pages))} (${r.pages.length} pages)` : "–";
  console.log(`  show ${ms(r.show)} | older pages: ${pages}`);
  console.log(`  script answer median ${ms(r.answers.median)}, p95 ${ms(r.answers.p95)} | frame p50 at rest ${ms(r.frame)} | DOM nodes ${r.dom} | PSS web ${mb(r.pss.web)}, UI ${mb(r.pss.ui)}`);
}

// Goals at 100×: shows and loads each page in under 300 ms, script answers under 50 ms (p95 under
// 100 ms), the web process under 400 MB.
function goals(r) {
  if (r.failure) return [`${definitions[r.name].title}: failed`];
  const misses = [];
  const title = definitions[r.name].title;
  if (r.stopped) misses.push("stopped before all pages were loaded");
  if (!(r.show < 300)) misses.push(`show ${ms(r.show)} ≥ 300 ms`);
  if (r.pages.length && !(Math.max(...r.pages) < 300)) misses.push(`largest page ${ms(Math.max(...r.pages))} ≥ 300 ms`);
  if (!(r.answers.median < 50)) misses.push(`script answer median ${ms(r.answers.median)} ≥ 50 ms`);
  if (!(r.answers.p95 < 100)) misses.push(`script answer p95 ${ms(r.answers.p95)} ≥ 100 ms`);
  if (!(r.pss.web < 400)) misses.push(`web PSS ${mb(r.pss.web)} ≥ 400 MB`);
  return misses.map((m) => `${title}: ${m}`);
}

const results = [];
for (const name of screens.length ? screens : screenNames) {
  for (const compositing of compositingModes)
    for (const scaleName of scales.length ? scales : Object.keys(scaleNames)) {
      const r = await measure(name, scaleNames[scaleName], compositing);
      print(r);
      results.push(r);
    }
}
const at100 = results.filter((r) => r.scale === 100);
if (at100.length === 0) console.log("goals: measured at 100× only (not run)");
for (const r of at100) {
  const misses = goals(r);
  console.log(`goals, ${definitions[r.name].title}, compositing ${r.compositing}: ${misses.length === 0 ? "met" : `NOT met (${misses.join("; ")})`}`);
}
