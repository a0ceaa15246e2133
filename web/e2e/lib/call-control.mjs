// A call-control service for the browser tests: the call requests over HTTP and the call socket
// (socket.io) on one loopback port; every request and socket event is recorded.
import { createServer } from "node:http";
import { Server } from "socket.io";

const nextState = { invite: "ringing", accept: "accepted", reject: "rejected", end: "ended" };

export async function startCallControl() {
  const requests = [];
  const events = [];
  const http = createServer(async (req, res) => {
    const cors = {
      "access-control-allow-origin": "*",
      "access-control-allow-headers": "authorization, content-type, accept",
      "access-control-allow-methods": "GET, POST",
    };
    if (req.method === "OPTIONS") {
      res.writeHead(204, cors).end();
      return;
    }
    let raw = "";
    for await (const chunk of req) raw += chunk;
    requests.push({ method: req.method, path: req.url, body: raw });
    const json = (status, body) => res.writeHead(status, { ...cors, "content-type": "application/json" }).end(JSON.stringify(body));
    const call = (state) => ({ callId: "call_live", roomId: "room_live", state });
    if (req.method === "POST" && req.url === "/v1/call-control/calls") return json(200, call("created"));
    const action = /^\/v1\/call-control\/calls\/call_live\/(\w+)$/.exec(req.url ?? "");
    if (action?.[1] === "bootstrap")
      return json(200, {
        call: call("ringing"),
        backendEndpoints: [`http://127.0.0.1:${http.address().port}/media`],
        preferredVideoCodec: "VP8",
        mediaToken: {
          token: "media-live",
          expiresAtUtc: new Date(Date.now() + 600_000).toISOString(),
          callId: "call_live",
          roomId: "room_live",
          role: "user",
          mediaSessionId: "ms_live",
          iceServers: [],
          mediaPermissions: ["publish"],
        },
      });
    if (action && nextState[action[1]]) return json(200, call(nextState[action[1]]));
    json(404, { title: "Not found" });
  });
  const io = new Server(http, { cors: { origin: "*" } });
  io.on("connection", (socket) => socket.onAny((event, payload) => events.push({ event, payload })));
  await new Promise((resolve) => http.listen(0, "127.0.0.1", resolve));
  return {
    port: http.address().port,
    requests,
    events,
    paths: () => requests.map((r) => `${r.method} ${r.path}`),
    close: async () => {
      io.close();
      http.closeAllConnections();
      await new Promise((resolve) => http.close(resolve));
    },
  };
}
