// WebKit's remote inspector for the program's page, through the inspector's HTTP server
// (WEBKIT_INSPECTOR_HTTP_SERVER, test builds in test mode only). Needs a global WebSocket
// (node --experimental-websocket on Node 20).
import { setTimeout as sleep } from "node:timers/promises";
import { descendants, freePort, spawnProgram, waitFor } from "./app.mjs";

/** Connects to the first inspectable page at `port`; answers { send, evaluate, collect, heapClasses, close }. */
export async function connectInspector(port, { timeoutMs = 30_000 } = {}) {
  const end = Date.now() + timeoutMs;
  // The server's page lists its targets; a throw (not listening yet) counts as not yet.
  const path = await waitFor(
    async () => /\/socket\/\d+\/\d+\/WebPage/.exec(await (await fetch(`http://127.0.0.1:${port}/`)).text())?.[0],
    { timeoutMs, intervalMs: 200, what: `an inspectable page on port ${port}` },
  );
  const socket = new WebSocket(`ws://127.0.0.1:${port}${path}`);
  const pending = new Map();
  let target = null;
  let nextId = 1;
  let targetSeen;
  const targetReady = new Promise((resolve) => (targetSeen = resolve));
  const settle = (message) => {
    const waiting = pending.get(message.id);
    if (!waiting) return;
    pending.delete(message.id);
    if (message.error) waiting.reject(new Error(`${waiting.method}: ${JSON.stringify(message.error)}`));
    else waiting.resolve(message.result);
  };
  socket.addEventListener("message", (event) => {
    const message = JSON.parse(String(event.data));
    if (message.method === "Target.targetCreated" && target === null) {
      target = message.params.targetInfo.targetId;
      targetSeen();
    } else if (message.method === "Target.dispatchMessageFromTarget") settle(JSON.parse(message.params.message));
    else if (message.id && message.error) settle({ id: message.id - 1_000_000, error: message.error });
  });
  await new Promise((resolve, reject) => {
    socket.addEventListener("open", resolve, { once: true });
    socket.addEventListener("error", () => reject(new Error("the inspector's socket failed")), { once: true });
  });
  await Promise.race([targetReady, sleep(Math.max(1000, end - Date.now())).then(() => Promise.reject(new Error("no page target")))]);
  // Every command goes to the page's target; the outer message's id is the inner one offset.
  const send = (method, params = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject, method });
      const message = JSON.stringify({ id, method, params });
      socket.send(JSON.stringify({ id: 1_000_000 + id, method: "Target.sendMessageToTarget", params: { targetId: target, message } }));
    });
  await send("Heap.enable");
  return {
    send,
    /** The value of a page expression; a promise is awaited. */
    async evaluate(expression, { timeoutMs = 15_000 } = {}) {
      let timer;
      const late = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`the page did not answer in ${timeoutMs / 1000} s`)), timeoutMs);
      });
      // The promise or object is held for the calls below only: its group is released after them.
      const objectGroup = `evaluate-${nextId}`;
      const answer = async () => {
        let r = await send("Runtime.evaluate", { expression, objectGroup, returnByValue: false });
        const held = !!r.result?.objectId;
        // WebKit's evaluate does not wait for a promise itself.
        if (!r.wasThrown && r.result.type === "object" && r.result.className === "Promise")
          r = await send("Runtime.awaitPromise", { promiseObjectId: r.result.objectId, returnByValue: true });
        else if (!r.wasThrown && r.result.objectId)
          r = await send("Runtime.callFunctionOn", { objectId: r.result.objectId, functionDeclaration: "function () { return this; }", returnByValue: true });
        if (held) send("Runtime.releaseObjectGroup", { objectGroup }).catch(() => undefined);
        return r;
      };
      const r = await Promise.race([answer(), late]).finally(() => clearTimeout(timer));
      if (r.wasThrown) throw new Error(`page script failed: ${JSON.stringify(r.result)}`);
      return r.result.value;
    },
    /** A full collection of the script heap, then a moment for the allocator to give pages back. */
    async collect(settleMs = 3000) {
      await send("Heap.gc");
      await sleep(settleMs);
    },
    /** The script heap's live cells by class: Map name → { count, size }. */
    async heapClasses() {
      const { snapshotData } = await send("Heap.snapshot");
      const snapshot = JSON.parse(snapshotData);
      const classes = new Map();
      const nodes = snapshot.nodes;
      // Each node is [id, size, class index, flags].
      for (let i = 0; i < nodes.length; i += 4) {
        const name = snapshot.nodeClassNames[nodes[i + 2]];
        const entry = classes.get(name) ?? { count: 0, size: 0 };
        entry.count += 1;
        entry.size += nodes[i + 1];
        classes.set(name, entry);
      }
      return classes;
    },
    close: () => socket.close(),
  };
}

/**
 * Two full collections (the second takes what the first one's finalizers let go), then the lowest of
 * each figure of `read()` over `samples` readings `gapMs` apart: WebKit's allocator gives freed pages
 * back on its own schedule.
 */
export async function lowestAfterCollections(inspector, read, { samples = 10, gapMs = 1500 } = {}) {
  await inspector.collect();
  await inspector.collect();
  let low = read();
  for (let i = 1; i < samples; i += 1) {
    await sleep(gapMs);
    const now = read();
    low = Object.fromEntries(Object.keys(low).map((k) => [k, Math.min(low[k], now[k])]));
  }
  return low;
}

/**
 * The test build started with `args` and no WebDriver session, its page driven through the inspector:
 * `execute` and `executeAsync` take a function body as the driver's do (the async one ends by calling
 * `arguments[0]`), `waitFor` polls, `inspector` forces collections, `stop` ends the program.
 */
export async function startInspectedProgram({ args = [], env = {}, timeoutMs = 60_000 } = {}) {
  const port = await freePort();
  const program = spawnProgram(args, {
    env: { ...process.env, QUORIN_DESKTOP_NATIVE_LIFECYCLE_TEST: "1", ...env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` },
  });
  // Ends the program and WebKit's processes with it.
  const stop = async () => {
    inspector?.close();
    if (program.exitCode !== null || program.signalCode !== null) return;
    const children = descendants(program.pid);
    program.kill("SIGTERM");
    await Promise.race([program.exited, sleep(10_000)]);
    if (program.exitCode === null && program.signalCode === null) program.kill("SIGKILL");
    for (const pid of children) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // gone with the program
      }
    }
  };
  let inspector;
  try {
    inspector = await connectInspector(port, { timeoutMs });
    await waitFor(() => inspector.evaluate("document.readyState === 'complete' && typeof window.__QUORIN_SHELL__ === 'object'"), {
      timeoutMs,
      intervalMs: 100,
      what: "the page and its bridge",
    });
  } catch (e) {
    await stop();
    e.message += `\n${program.output}`;
    throw e;
  }
  return {
    pid: program.pid,
    inspector,
    execute: (body) => inspector.evaluate(`(function () { ${body}\n})()`),
    executeAsync: (body, { timeoutMs: limit = 150_000 } = {}) =>
      inspector.evaluate(`new Promise((done) => { (function () { ${body}\n}).call(null, done); })`, { timeoutMs: limit }),
    waitFor,
    stop,
  };
}
