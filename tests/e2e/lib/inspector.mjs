// WebKit's remote inspector for the program's page, through the inspector's HTTP server
// (WEBKIT_INSPECTOR_HTTP_SERVER, test builds in test mode only). Needs a global WebSocket
// (node --experimental-websocket on Node 20).
import { setTimeout as sleep } from "node:timers/promises";
import { waitFor } from "./app.mjs";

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
    async evaluate(expression) {
      const r = await send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true });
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
