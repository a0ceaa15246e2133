(async () => {
  const w = window;
  if (w.__quorinCallDiagnosticsInstalled) return;
  const shell = w.__QUORIN_SHELL__;
  const invoke = shell && typeof shell.invoke === "function" ? shell.invoke.bind(shell) : null;
  if (!invoke) return;
  try {
    if ((await invoke("desktop_call_diagnostics_enabled")) !== true) return;
  } catch (_) {
    return;
  }
  if (w.__quorinCallDiagnosticsInstalled) return;
  w.__quorinCallDiagnosticsInstalled = true;

  const peers = new Set();
  const tracks = new Set();
  const SavedPeerConnection = typeof w.RTCPeerConnection === "function" ? w.RTCPeerConnection : null;
  const devices = w.navigator && w.navigator.mediaDevices;
  const savedGetUserMedia = devices && typeof devices.getUserMedia === "function" ? devices.getUserMedia : null;
  let peerWrapper = null;
  let getUserMediaWrapper = null;

  if (SavedPeerConnection) {
    peerWrapper = function RTCPeerConnection(...args) {
      const pc = new SavedPeerConnection(...args);
      peers.add(pc);
      pc.addEventListener("track", (event) => {
        if (event && event.track) tracks.add(event.track);
      });
      return pc;
    };
    peerWrapper.prototype = SavedPeerConnection.prototype;
    Object.setPrototypeOf(peerWrapper, SavedPeerConnection);
    w.RTCPeerConnection = peerWrapper;
  }
  if (savedGetUserMedia) {
    getUserMediaWrapper = async function getUserMedia(constraints) {
      const stream = await savedGetUserMedia.call(devices, constraints);
      for (const track of stream.getTracks()) tracks.add(track);
      return stream;
    };
    devices.getUserMedia = getUserMediaWrapper;
  }

  let counter = 0;
  let lastOfferHash = "";
  let running = false;
  let timer = null;

  const stop = () => {
    if (timer !== null) w.clearInterval(timer);
    timer = null;
    if (peerWrapper && w.RTCPeerConnection === peerWrapper) w.RTCPeerConnection = SavedPeerConnection;
    if (getUserMediaWrapper && devices.getUserMedia === getUserMediaWrapper) devices.getUserMedia = savedGetUserMedia;
  };

  const sha256Hex = async (text) => {
    const digest = await w.crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
    return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
  };

  const countable = (value) => typeof value === "number" && Number.isSafeInteger(value) && value >= 0;

  const pass = async () => {
    const element = w.document.querySelector("[data-quorin-call-offer]");
    const offer = element ? element.getAttribute("data-quorin-call-offer") || "" : "";
    let visible = false;
    if (element) {
      const box = element.getBoundingClientRect();
      visible = box.width > 0 && box.height > 0 && w.getComputedStyle(element).visibility !== "hidden";
    }
    if (offer !== "") lastOfferHash = await sha256Hex(offer);
    counter += 1;
    const state = element ? element.querySelector('[data-testid="one-to-one-call-connection-state"]') : null;
    const sample = {
      sequence: counter,
      offerHash: lastOfferHash,
      incomingUi: visible && element.classList.contains("incoming-call-prompt"),
      mediaConnected: !!state && (state.textContent || "").trim() === "connected",
      liveTracks: 0,
      openPeers: 0,
      statsErrors: 0,
      audioSentBytes: 0,
      audioReceivedBytes: 0,
      videoSentFrames: 0,
      videoReceivedFrames: 0,
      remoteWidth: 0,
      remoteHeight: 0,
    };
    const add = (key, value) => {
      if (countable(value)) sample[key] += value;
      else sample.statsErrors += 1;
    };
    for (const pc of peers) {
      const closed = pc.connectionState === "closed";
      if (!closed) sample.openPeers += 1;
      const ends = [
        ...(typeof pc.getSenders === "function" ? pc.getSenders() : []),
        ...(typeof pc.getReceivers === "function" ? pc.getReceivers() : []),
      ];
      for (const end of ends) if (end && end.track) tracks.add(end.track);
      if (closed) continue;
      let report;
      try {
        report = await pc.getStats();
      } catch (_) {
        sample.statsErrors += 1;
        continue;
      }
      report.forEach((entry) => {
        if (!entry || entry.isRemote) return;
        const kind = entry.kind ? entry.kind : entry.mediaType;
        if (entry.type === "outbound-rtp" && kind === "audio") add("audioSentBytes", entry.bytesSent);
        else if (entry.type === "inbound-rtp" && kind === "audio") add("audioReceivedBytes", entry.bytesReceived);
        else if (entry.type === "outbound-rtp" && kind === "video") add("videoSentFrames", entry.framesEncoded);
        else if (entry.type === "inbound-rtp" && kind === "video") add("videoReceivedFrames", entry.framesDecoded);
      });
    }
    for (const track of tracks) if (track.readyState === "live") sample.liveTracks += 1;
    if (element) {
      for (const video of element.querySelectorAll("video[data-testid*='remote']")) {
        sample.remoteWidth = video.videoWidth || 0;
        sample.remoteHeight = video.videoHeight || 0;
      }
    }
    await invoke("desktop_call_diagnostics_sample", { value: sample });
    if (counter >= 450) stop();
  };

  const tick = async () => {
    if (running) return;
    running = true;
    try {
      await pass();
    } catch (_) {
      stop();
    } finally {
      running = false;
    }
  };

  timer = w.setInterval(tick, 2000);
})()
