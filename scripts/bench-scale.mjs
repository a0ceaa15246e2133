// The long lists at scale, in the real program against the fake platform (see scripts/bench-scale).
// Each screen at each scale gets a fresh program and fresh fake data; page shapes are those the
// services answer: messenger pages of 50 (page numbers), conversation pages of 30, workspace
// message, channel, file and task pages of 100 and reply pages of 50 (cursors).
import { rmSync } from "node:fs";
import { join } from "node:path";
import { makeHome, descendants, memoryOf, processName } from "../tests/e2e/lib/app.mjs";
import { lowestAfterCollections, startInspectedProgram } from "../tests/e2e/lib/inspector.mjs";
import { signedInBus } from "../tests/e2e/lib/signin.mjs";
import { startFakePlatform } from "../tests/fakes/fake_platform.mjs";
import { installMessenger, installWorkspace } from "../tests/fakes/fake_chat_data.mjs";

const scaleNames = { "1x": 1, "10x": 10, "100x": 100 };
const screenNames = ["messenger", "chats", "workspace", "board", "channel", "directory", "files", "thread"];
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

// PSS of the web and UI processes, and the web processes' own memory (file pages whole), in MB. Growth
// is read from own memory: a file page's share in PSS moves as other programs map the same libraries,
// and the lists measured against each other run in different launches.
function memoryMb(uiPid) {
  let web = 0;
  let webOwn = 0;
  for (const p of descendants(uiPid))
    if (/^WebKitWeb/.test(processName(p))) {
      const kb = memoryOf(p);
      web += kb.pss;
      webOwn += kb.own;
    }
  return { web: web / 1024, webOwn: webOwn / 1024, ui: memoryOf(uiPid).pss / 1024 };
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Memory after a screen's pages and again after scrolling it whole, which the growth from 200 to 20,000
// messages and the cost of scrolling are read from: after two full collections of the script heap, so
// that what the pages or the scroll left for the collector does not count as held, whenever the engine
// would have come to it. Answers the figures and the first sample (just after the pages or the scroll).
async function heldMemoryMb(app) {
  const first = memoryMb(app.pid);
  return { ...(await lowestAfterCollections(app.inspector, () => memoryMb(app.pid))), first };
}

// ---- Figures ----

const median = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)] : NaN);
const pct = (xs, p) => (xs.length ? [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)] : NaN);
const ms = (x) => (Number.isFinite(x) ? `${Math.round(x)} ms` : "–");
const mb = (x) => `${Math.round(x)} MB`;

// How long a script from outside waits for the page: the delay of a task posted to the page's event loop
// until it runs, 20 times 50 ms apart. The inspector's own transport (about 44 ms a round trip in WebKit,
// whatever the page does) is not the page's and is left out.
async function scriptAnswers(app) {
  const times = await app.executeAsync(`const done = arguments[0]; const times = []; const channel = new MessageChannel();
    const next = () => {
      const start = performance.now();
      channel.port1.onmessage = () => { times.push(performance.now() - start); if (times.length < 20) setTimeout(next, 50); else { channel.port1.close(); done(times); } };
      channel.port2.postMessage(0);
    };
    next();`);
  return { median: median(times), p95: pct(times, 95) };
}

// The page's frame interval at rest over one second (requestAnimationFrame).
const frameP50 = (app) =>
  app.executeAsync(`const done = arguments[0]; const gaps = []; let last = 0; const end = performance.now() + 1000;
    const step = (t) => { if (last) gaps.push(t - last); last = t; if (t < end) requestAnimationFrame(step); else { gaps.sort((a, b) => a - b); done(gaps.length ? gaps[Math.floor((gaps.length - 1) / 2)] : null); } };
    requestAnimationFrame(step);`);

// WebKit keeps buffers for painting that fill as a list is painted again and again and are then reused:
// with compositing on, 400 repaints of the 200-message list added about 26 MB and 400 more about 3 MB.
// The 20,000-message list's 399 pages repaint it that often and the 200-message list's 3 pages do not,
// so each message list is repainted 400 times (its background changed every frame) before its memory
// is read, and the growth between them is the lists', not how often they were painted.
const repaint = (app, scroller) =>
  app.executeAsync(`const done = arguments[0]; const list = document.querySelector(${JSON.stringify(scroller)}); let i = 0;
    if (!list) return done(0);
    const step = () => {
      list.style.backgroundColor = i % 2 ? "" : "rgb(250, 250, " + (200 + (i % 50)) + ")";
      if (++i < 400) requestAnimationFrame(step); else { list.style.backgroundColor = ""; requestAnimationFrame(() => done(i)); }
    };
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

// An entry of the area dock by its label.
const dockJs = (label) => `[...document.querySelectorAll(".dock-item")].find((b) => b.textContent.includes(${JSON.stringify(label)}) || b.getAttribute("aria-label") === ${JSON.stringify(label)})`;

// ---- Screens ----
// Each: the fake data for a scale, the link to start with, how the screen is shown and how it pages.

// Every workspace screen has teams and channels, three unless the screen asks for more.
const workspaceData = (platform, data) => installWorkspace(platform, { channels: 3, ...data });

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
    reach: { scroller: ".message-list", oldest: `[data-message-id="c-big-m0"]`, up: true },
    growth: true,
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
    reach: { rows: ".conversation-list ul", oldest: (scale) => `[data-window-key="c-${50 * scale - 1}"]` },
  },
  workspace: {
    title: "workspace conversation",
    items: (scale) => 200 * scale,
    install: (platform, scale, ids) => workspaceData(platform, { ...ids, messages: 200 * scale, tasks: 10 }),
    link: (ids) => `quorin://workspace/${ids.WS}/conversations/c-small`,
    ready: `return !!document.querySelector('[data-message-id^="c-small-"]');`,
    show: { act: `${buttonJs("Großgruppe")}.click();`, ready: `return !!document.querySelector('[data-message-id^="c-big-"]');` },
    page: {
      more: `return !!${buttonJs("Ältere Nachrichten laden", ".conversation-messages")};`,
      act: `window.__benchOlder = true; ${buttonJs("Ältere Nachrichten laden", ".conversation-messages")}.click();`,
      ready: `const b = document.querySelector('.conversation-older button'); if (b?.disabled) window.__benchOlder = false; return !b || (!b.disabled && !window.__benchOlder);`,
    },
    perPage: 100,
    reach: { scroller: ".conversation-messages", oldest: `[data-message-id="c-big-w0"]`, up: true },
    growth: true,
  },
  board: {
    title: "task board",
    items: (scale) => 50 * scale,
    install: (platform, scale, ids) => workspaceData(platform, { ...ids, messages: 5, tasks: 50 * scale }),
    link: (ids) => `quorin://workspace/${ids.WS}/conversations/c-small`,
    ready: `return !!document.querySelector('[data-message-id^="c-small-"]');`,
    show: { act: `${buttonJs("Aufgaben")}.click();`, ready: `return !!document.querySelector('.workspace-task-column [id^="workspace-task-"]');` },
    page: null,
    reach: { scroller: ".workspace-tasks-main", oldest: (scale) => `[data-window-key="t-${50 * scale - 1}"]` },
  },
  channel: {
    title: "channel timeline",
    items: (scale) => 200 * scale,
    install: (platform, scale, ids) => workspaceData(platform, { ...ids, messages: 5, tasks: 10, channelMessages: 200 * scale }),
    link: (ids) => `quorin://workspace/${ids.WS}/conversations/c-small`,
    ready: `return !!document.querySelector('[data-message-id^="c-small-"]');`,
    show: {
      before: { act: `${dockJs("Channels")}.click();`, ready: `return !!document.querySelector('.workspace-directory-channel[data-channel-id="ch-0"]');` },
      act: `document.querySelector('.workspace-directory-channel[data-channel-id="ch-0"]').click();`,
      ready: `return !!document.querySelector('.workspace-message-list [data-message-id^="cm-"]');`,
    },
    page: {
      more: `return !!${buttonJs("Ältere Nachrichten laden", ".workspace-message-list")};`,
      act: `window.__benchOlder = true; ${buttonJs("Ältere Nachrichten laden", ".workspace-message-list")}.click();`,
      ready: `const b = document.querySelector('.workspace-older button'); if (b?.disabled) window.__benchOlder = false; return !b || (!b.disabled && !window.__benchOlder);`,
    },
    perPage: 100,
    reach: { scroller: ".workspace-message-list", oldest: `[data-message-id="cm-0"]`, up: true },
    growth: true,
  },
  directory: {
    title: "channels directory",
    items: (scale) => 20 * scale,
    install: (platform, scale, ids) => workspaceData(platform, { ...ids, messages: 5, tasks: 10, channels: 20 * scale }),
    link: (ids) => `quorin://workspace/${ids.WS}/conversations/c-small`,
    ready: `return !!document.querySelector('[data-message-id^="c-small-"]');`,
    show: { act: `${dockJs("Channels")}.click();`, ready: `return !!document.querySelector('.workspace-directory-channel');` },
    page: {
      more: `return !!document.querySelector('.workspace-directory-more');`,
      act: `window.__benchCount = document.querySelector('.workspace-directory-list').scrollHeight; document.querySelector('.workspace-directory-more').click();`,
      ready: `const b = document.querySelector('.workspace-directory-more'); return !b || (!b.disabled && document.querySelector('.workspace-directory-list').scrollHeight !== window.__benchCount);`,
    },
    perPage: 100,
    reach: { scroller: ".workspace-channel-directory-side", oldest: (scale) => `[data-channel-id="ch-${20 * scale - 1}"]` },
    unread: true,
  },
  files: {
    title: "files",
    items: (scale) => 20 * scale,
    install: (platform, scale, ids) => workspaceData(platform, { ...ids, messages: 5, tasks: 10, files: 20 * scale }),
    link: (ids) => `quorin://workspace/${ids.WS}/conversations/c-small`,
    ready: `return !!document.querySelector('[data-message-id^="c-small-"]');`,
    show: { act: `${dockJs("Dateien")}.click();`, ready: `return !!document.querySelector('.ws-entry');` },
    page: {
      more: `return !!document.querySelector('.ws-files-more');`,
      act: `window.__benchCount = document.querySelector('.ws-entries').scrollHeight; document.querySelector('.ws-files-more').click();`,
      ready: `const b = document.querySelector('.ws-files-more'); return !b || (!b.disabled && document.querySelector('.ws-entries').scrollHeight !== window.__benchCount);`,
    },
    perPage: 100,
    reach: { rows: ".ws-entries", oldest: (scale) => `[data-window-key="file:f-${20 * scale - 1}"]` },
  },
  thread: {
    title: "thread",
    items: (scale) => 10 * scale,
    install: (platform, scale, ids) => workspaceData(platform, { ...ids, messages: 5, tasks: 10, channelMessages: 20, replies: 10 * scale }),
    link: (ids) => `quorin://workspace/${ids.WS}/conversations/c-small`,
    ready: `return !!document.querySelector('[data-message-id^="c-small-"]');`,
    show: {
      before: {
        act: `${dockJs("Channels")}.click(); const open = () => { const c = document.querySelector('.workspace-directory-channel[data-channel-id="ch-0"]'); if (c) c.click(); else setTimeout(open, 20); }; open();`,
        ready: `return !!document.querySelector('article[data-message-id="cm-19"]');`,
      },
      act: `${buttonJs("Thread öffnen", 'article[data-message-id="cm-19"]')}.click();`,
      ready: `return !!document.querySelector('.workspace-thread [data-message-id^="r-"]');`,
    },
    page: {
      more: `return !!document.querySelector('.workspace-thread-older');`,
      act: `window.__benchCount = document.querySelector('.workspace-thread').scrollHeight; document.querySelector('.workspace-thread-older').click();`,
      ready: `const b = document.querySelector('.workspace-thread-older'); return !b || (!b.disabled && document.querySelector('.workspace-thread').scrollHeight !== window.__benchCount);`,
    },
    perPage: 50,
    reach: { scroller: ".workspace-thread", oldest: `[data-message-id="r-0"]`, up: true },
  },
};

/**
 * In the page: scrolls the list towards its oldest item as a reader dragging its scroll bar would, in
 * steps of a view or a 25th of the list, whichever is longer, two frames apart, until the item is in
 * view. Answers the milliseconds taken, or -1 when it never came.
 */
function reachOldest(app, reach, scale) {
  const oldest = typeof reach.oldest === "function" ? reach.oldest(scale) : reach.oldest;
  return app.executeAsync(
    `const done = arguments[0]; const start = performance.now();
     let scroller = ${reach.scroller ? `document.querySelector(${JSON.stringify(reach.scroller)})` : "null"};
     if (!scroller) for (let n = document.querySelector(${JSON.stringify(reach.rows ?? "body")})?.parentElement; n; n = n.parentElement)
       if (/auto|scroll/.test(getComputedStyle(n).overflowY)) { scroller = n; break; }
     if (!scroller) return done(-1);
     const inView = () => { const e = document.querySelector(${JSON.stringify(oldest)}); if (!e) return false;
       const b = e.getBoundingClientRect(), v = scroller.getBoundingClientRect(); return b.height > 0 && b.bottom > v.top && b.top < v.bottom; };
     const step = () => {
       if (inView()) return done(performance.now() - start);
       if (performance.now() - start > ${screenLimitMs}) return done(-1);
       scroller.scrollTop += ${reach.up ? -1 : 1} * Math.max(scroller.clientHeight * 0.8, scroller.scrollHeight / 25);
       requestAnimationFrame(() => requestAnimationFrame(step));
     };
     step();`,
  );
}

async function measure(name, scale, compositing) {
  const def = definitions[name];
  const platform = await startFakePlatform();
  const home = makeHome("quorin-bench-");
  const ids = { WS: "ws-bench", USER: "u-bench" };
  const bus = await signedInBus(platform, home, { userId: ids.USER, name: "bench" });
  def.install(platform, scale, ids);
  let app;
  // The channels whose unread counts were asked for, over the whole run (the request log is emptied per page).
  const unreadAsked = new Set();
  const noteUnread = () => {
    for (const r of platform.requests) if (r.method === "GET" && /\/channels\/[^/]+\/read-state$/.test(r.path)) unreadAsked.add(r.path);
  };
  const result = { name, scale, compositing, items: def.items(scale), loaded: 0, show: NaN, pages: [], stopped: false };
  try {
    const env = { ...bus.env, WEBKIT_DISABLE_COMPOSITING_MODE: compositing === "on" ? "0" : "1", QUORIN_DESKTOP_TEST_PLATFORM: platform.writePlatformFile(join(home.HOME, "test-platform.json")) };
    const link = typeof def.link === "function" ? def.link(ids) : def.link;
    app = await startInspectedProgram({ args: [link], env: { ...home, ...env }, timeoutMs: 60_000 });
    await app.waitFor(() => app.execute(def.ready), { timeoutMs: 60_000, what: `${def.title} to start` });
    if (def.show.before) await timed(app, def.show.before.act, def.show.before.ready);
    if (result.items === 0) {
      // An empty list: the screen is shown and left to settle; its show is not timed.
      await app.execute(def.show.act);
      await sleep(3000);
    } else {
      result.show = await timed(app, def.show.act, def.show.ready, 60_000);
      if (result.show < 0) throw new Error(`${def.title} did not show`);
    }
    result.loaded = Math.min(result.items, def.perPage ?? result.items);
    if (def.page && result.items > 0) {
      const started = performance.now();
      try {
        while (await app.execute(def.page.more)) {
          const took = await timed(app, def.page.act, def.page.ready);
          noteUnread();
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
        // The page no longer answered in time (15 s).
        result.stopped = true;
      }
    }
    await sleep(1500);
    // A page that no longer answers in time gives no figure, not a failed run.
    const orNaN = (promise) => promise.catch(() => NaN);
    if (def.growth && result.items > 0) await repaint(app, def.reach.scroller);
    result.memory = await heldMemoryMb(app);
    result.answers = await scriptAnswers(app).catch(() => ({ median: NaN, p95: NaN }));
    result.frame = await orNaN(frameP50(app));
    result.dom = await orNaN(domNodes(app));
    noteUnread();
    if (def.unread) result.unreadAsked = unreadAsked.size;
    if (def.reach && result.items > 0) {
      result.reach = await orNaN(reachOldest(app, def.reach, scale));
      await sleep(1500);
      result.scrolled = await heldMemoryMb(app);
      result.scrolledDom = await orNaN(domNodes(app));
    }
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
  console.log(`  script answer median ${ms(r.answers.median)}, p95 ${ms(r.answers.p95)} | frame p50 at rest ${ms(r.frame)} | DOM nodes ${r.dom} | PSS web ${mb(r.memory.web)} (own ${mb(r.memory.webOwn)}), UI ${mb(r.memory.ui)}${rested(r.memory)}`);
  if (r.reach !== undefined)
    console.log(`  oldest item reached by scrolling: ${r.reach >= 0 ? `yes, in ${ms(r.reach)}` : "no"} | after scrolling: DOM nodes ${r.scrolledDom}, PSS web ${mb(r.scrolled.web)}, own ${mb(r.scrolled.webOwn)} (${signed(r.scrolled.webOwn - r.memory.webOwn)})${rested(r.scrolled)}`);
  if (r.unreadAsked !== undefined) console.log(`  unread counts asked for ${r.unreadAsked} of ${r.items} channels`);
}

const signed = (x) => `${x >= 0 ? "+" : ""}${Math.round(x)} MB`;
const rested = (m) => (m.first ? ` | after full collections; just before them: PSS web ${mb(m.first.web)}, own ${mb(m.first.webOwn)}` : "");

// Goals at 100×: every page loaded and the oldest item reached by scrolling; script answers under
// 50 ms (p95 under 100 ms), the frame at rest under 50 ms, the DOM under 3,000 nodes, the web process
// under 400 MB; the channels directory asks unread counts for the channels in view only (under 100). A
// message list grows by at most 50 MB from 200 to 20,000 loaded messages and scrolling a list whole adds
// at most 30 MB beyond what scrolling the same screen at 1× adds in the same run and mode (the script
// engine's own cost of the first scroll: its optimizing compiler's memory, the same for 200 rows as for
// 20,000). The show and each page take under 300 ms with compositing off; with compositing on those
// times are reported beside the goal, not held to it.
function goals(r, growth, small) {
  if (r.failure) return [`${definitions[r.name].title}: failed`];
  const misses = [];
  const title = definitions[r.name].title;
  const timed = r.compositing === "off";
  const reported = (text) => misses.push(timed ? text : `(reported) ${text}`);
  if (r.stopped) misses.push("stopped before all pages were loaded");
  if (!(r.show < 300)) reported(`show ${ms(r.show)} ≥ 300 ms`);
  if (r.pages.length && !(Math.max(...r.pages) < 300)) reported(`largest page ${ms(Math.max(...r.pages))} ≥ 300 ms`);
  if (!(r.answers.median < 50)) misses.push(`script answer median ${ms(r.answers.median)} ≥ 50 ms`);
  if (!(r.answers.p95 < 100)) misses.push(`script answer p95 ${ms(r.answers.p95)} ≥ 100 ms`);
  if (!(r.frame < 50)) misses.push(`frame at rest ${ms(r.frame)} ≥ 50 ms`);
  if (!(r.dom < 3000)) misses.push(`DOM nodes ${r.dom} ≥ 3,000`);
  if (!(r.memory.web < 400)) misses.push(`web PSS ${mb(r.memory.web)} ≥ 400 MB`);
  if (r.reach !== undefined && !(r.reach >= 0)) misses.push("the oldest item was not reached by scrolling");
  if (r.reach !== undefined) {
    const added = r.scrolled.webOwn - r.memory.webOwn;
    const own = small && !small.failure && small.scrolled ? Math.max(0, small.scrolled.webOwn - small.memory.webOwn) : 0;
    if (!(added - own <= 30)) misses.push(`scrolling the whole list added ${signed(added)}${own ? `, ${signed(added - own)} beyond the ${small.items} items' ${signed(own)}` : ""} > 30 MB`);
  }
  if (r.unreadAsked !== undefined && !(r.unreadAsked < 100)) misses.push(`unread counts asked for ${r.unreadAsked} channels`);
  if (growth && !(growth.grew <= 50)) misses.push(`growth from ${growth.fromItems} to ${r.items} messages ${signed(growth.grew)} > 50 MB`);
  return misses.map((m) => `${title}: ${m}`);
}

// The measure a message list's growth is taken against: the same screen at 1× (200 messages), in the
// same run and mode, and with an empty list (WebKit's own baseline for the mode).
const measured = (r, scale) =>
  results.find((x) => x.name === r.name && x.compositing === r.compositing && x.scale === scale) ?? measureAndPrint(r.name, scale, r.compositing);
async function growthOf(r) {
  const small = await measured(r, 1);
  const empty = await measured(r, 0);
  if (small.failure || empty.failure) return null;
  return { grew: r.memory.webOwn - small.memory.webOwn, fromItems: small.items, empty: empty.memory.webOwn, small: small.memory.webOwn };
}

const results = [];
async function measureAndPrint(name, scale, compositing) {
  const r = await measure(name, scale, compositing);
  print(r);
  results.push(r);
  return r;
}
const verdicts = [];
for (const name of screens.length ? screens : screenNames) {
  for (const compositing of compositingModes)
    for (const scaleName of scales.length ? scales : Object.keys(scaleNames)) {
      const r = await measureAndPrint(name, scaleNames[scaleName], compositing);
      if (r.scale !== 100) continue;
      const growth = definitions[name].growth && !r.failure ? await growthOf(r) : null;
      if (growth)
        console.log(`  growth of own memory: empty list ${mb(growth.empty)}, ${growth.fromItems} messages ${mb(growth.small)}, ${r.items} messages ${mb(r.memory.webOwn)} (${signed(growth.grew)} from ${growth.fromItems})`);
      // What scrolling costs the engine itself: the same screen at 1×, scrolled whole in the same run.
      const small = r.reach !== undefined && !r.failure ? await measured(r, 1) : null;
      if (small?.scrolled)
        console.log(`  scrolling whole (own memory): ${r.items} items ${signed(r.scrolled.webOwn - r.memory.webOwn)}, ${small.items} items ${signed(small.scrolled.webOwn - small.memory.webOwn)}`);
      verdicts.push({ r, misses: goals(r, growth, small) });
    }
}
if (verdicts.length === 0) console.log("goals: measured at 100× only (not run)");
for (const { r, misses } of verdicts) {
  const held = misses.filter((m) => !m.includes("(reported)"));
  const note = misses.length > held.length ? ` [${misses.filter((m) => m.includes("(reported)")).join("; ")}]` : "";
  console.log(`goals, ${definitions[r.name].title}, compositing ${r.compositing}: ${held.length === 0 ? "met" : `NOT met (${held.join("; ")})`}${note}`);
}
