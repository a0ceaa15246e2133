// What the memory benchmarks share: the signed-in fake platform with its chats, the first visit of
// every screen, and the program's processes' memory.
import { join } from "node:path";
import { rmSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { makeHome, descendants, memoryOf, processName, runProgram } from "./app.mjs";
import { signedInBus } from "./signin.mjs";
import { startFakePlatform } from "../../fakes/fake_platform.mjs";
import { startFakeNotifications } from "../../fakes/fake_notifications.mjs";
import { installMessenger, installWorkspace } from "../../fakes/fake_chat_data.mjs";

export const WS = "ws-soak";
export const USER = "u-soak";
/** The two links a run switches between unless told others: the messenger's and a workspace's conversation. */
export const defaultLinks = ["quorin://chats/c-big", `quorin://workspace/${WS}/conversations/c-big`];

/** The fake platform signed in as the soak's user, with a messenger and a workspace of 200 messages each. */
export async function startSoakFixture(prefix) {
  const platform = await startFakePlatform();
  const home = makeHome(prefix);
  const bus = await signedInBus(platform, home, { userId: USER, name: "soak" });
  const toasts = await startFakeNotifications(bus);
  const messenger = installMessenger(platform, { conversations: 30, bigMessages: 200 });
  const workspace = installWorkspace(platform, { WS, USER, messages: 200, tasks: 40 });
  const env = { ...bus.env, QUORIN_DESKTOP_TEST_PLATFORM: platform.writePlatformFile(join(home.HOME, "test-platform.json")) };
  return {
    platform, home, bus, toasts, messenger, workspace, env,
    async close() {
      await toasts.stop().catch(() => undefined);
      await bus.stop();
      await platform.close();
      rmSync(home.HOME, { recursive: true, force: true });
    },
  };
}

/**
 * The first visit of every screen the runs come back to: messenger conversation, workspace
 * conversation, task board, notification inbox, ending on the messenger. `open(link)` starts the
 * program again with a link; `until(expression, what)` waits for a page expression to hold.
 */
export async function firstVisits({ open, until }) {
  await until(`!!document.querySelector('.conversation-row')`, "the conversation list");
  await open(defaultLinks[0]);
  await until(`!!document.querySelector('.message-list [data-message-id^="c-big-"]')`, "the messenger conversation");
  await open(defaultLinks[1]);
  await until(`!!document.querySelector('[data-message-id^="c-big-w"]')`, "the workspace conversation");
  await until(
    `(() => { const b = [...document.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") ?? "").trim() === "Aufgaben" || b.textContent.includes("Aufgaben")); b?.click(); return !!b; })()`,
    "the tasks button",
  );
  await until(`!!document.querySelector('.workspace-task-column [id^="workspace-task-"]')`, "the task board");
  await open(`quorin://workspace/${WS}/notifications`);
  await sleep(3000);
  await open(defaultLinks[1]);
  await until(`!!document.querySelector('[data-message-id^="c-big-w"]')`, "the workspace conversation again");
  await open(defaultLinks[0]);
  await until(`!!document.querySelector('.message-list [data-message-id^="c-big-"]')`, "the messenger conversation again");
}

/** QUORIN_BENCH_SOAK_LINKS="first second": two other links to switch between. */
export function switchLinks() {
  const links = (process.env.QUORIN_BENCH_SOAK_LINKS ?? defaultLinks.join(" ")).split(/\s+/).filter(Boolean);
  if (links.length !== 2) throw new Error("QUORIN_BENCH_SOAK_LINKS takes two links");
  return links;
}

export const processKinds = { ui: /^quorin-desktop$/, web: /^WebKitWebProces/, network: /^WebKitNetworkPr/ };
/**
 * PSS, anonymous PSS and own memory (file pages whole, so other programs' share of the same libraries
 * does not move it) of each kind of process among `pids`, in MB.
 */
export function sampleProcesses(pids) {
  const out = Object.fromEntries(Object.keys(processKinds).map((k) => [k, { pss: 0, anon: 0, own: 0 }]));
  for (const pid of pids) {
    const kind = Object.keys(processKinds).find((k) => processKinds[k].test(processName(pid)));
    if (!kind) continue;
    const kb = memoryOf(pid);
    out[kind].pss += kb.pss / 1024;
    out[kind].anon += kb.anon / 1024;
    out[kind].own += kb.own / 1024;
  }
  return out;
}
export const uiPidBelow = (pid) => descendants(pid).find((p) => processKinds.ui.test(processName(p)));

/** Starts the program again with a link, which the running one takes up; fails on a bad exit. */
export function linkOpener(env) {
  return async (link) => {
    const r = await runProgram([link], { env, timeoutMs: 60_000 });
    if (r.code !== 0) throw new Error(`second start with ${link}: exit ${r.code} ${r.stderr}`);
  };
}
