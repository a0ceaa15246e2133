/*
 * Video-call client of Quorin Desktop: the class VideoClient with the members the call screens use.
 * The publisher sends the local streams that the screens capture with getUserMedia. This build has no
 * client for the media service (and its webview has no RTCPeerConnection), so joining a call is refused
 * with one plain text instead of pretending to connect.
 */
(function (global) {
  "use strict";

  var unavailableText = "Video call media is not available in this desktop build.";

  function Emitter() {
    this._handlers = {};
  }
  Emitter.prototype.on = function (event, handler) {
    (this._handlers[event] = this._handlers[event] || []).push(handler);
    return this;
  };
  Emitter.prototype.off = function (event, handler) {
    var list = this._handlers[event] || [];
    this._handlers[event] = list.filter(function (h) {
      return h !== handler;
    });
    return this;
  };
  Emitter.prototype.emit = function (event, payload) {
    (this._handlers[event] || []).slice().forEach(function (h) {
      h(payload);
    });
  };

  /** The publishing side of a call: named local streams whose tracks are switched on and off. */
  function Publisher() {
    Emitter.call(this);
    this._streams = {};
    this.call = null;
    this.peer = { _sendTransport: null, _recvTransport: null };
    this._peer = { peers: new Map() };
  }
  Publisher.prototype = Object.create(Emitter.prototype);
  Publisher.prototype._request = function () {
    return Promise.reject(new Error(unavailableText));
  };
  Publisher.prototype.setStream = function (name, kinds) {
    var entry = { audio: null, video: null };
    ["audio", "video"].forEach(function (kind) {
      var source = kinds && kinds[kind] && kinds[kind].streamProvider && kinds[kind].streamProvider.source;
      if (source) entry[kind] = source;
    });
    entry.close = function () {
      ["audio", "video"].forEach(function (kind) {
        var source = entry[kind];
        if (!source) return;
        var tracks = kind === "audio" ? source.getAudioTracks() : source.getVideoTracks();
        tracks.forEach(function (track) {
          track.stop();
        });
      });
    };
    this._streams[name] = entry;
    return Promise.resolve();
  };
  Publisher.prototype.getStream = function (name) {
    return this._streams[name];
  };
  Publisher.prototype._enable = function (name, kind, on) {
    var entry = this._streams[name];
    if (!entry || !entry[kind]) return Promise.reject(new Error("No local " + kind + " for the stream " + name + "."));
    var tracks = kind === "audio" ? entry[kind].getAudioTracks() : entry[kind].getVideoTracks();
    tracks.forEach(function (track) {
      track.enabled = on;
    });
    return Promise.resolve();
  };
  Publisher.prototype.enableAudio = function (name) {
    return this._enable(name, "audio", true);
  };
  Publisher.prototype.enableVideo = function (name) {
    return this._enable(name, "video", true);
  };
  Publisher.prototype.disableVideo = function (name) {
    return this._enable(name, "video", false);
  };

  function VideoClient(options) {
    if (!(this instanceof VideoClient)) throw new TypeError("VideoClient must be created with new.");
    options = options || {};
    this.userId = String(options.userId || "");
    this.displayName = String(options.displayName || "");
    this.backendEndpoints = Array.isArray(options.backendEndpoints) ? options.backendEndpoints.slice() : [];
    this.playerOptions = options.playerOptions || {};
    this._token = typeof options.token === "function" ? options.token : null;
    this._disposed = false;
  }
  /** A joined call: its peers, the events of the table and the inner publishing call. */
  function Call(callId, publisher) {
    Emitter.call(this);
    this.callId = String(callId || "");
    this.peers = [];
    this.pvcCall = publisher || new Publisher();
    this.pvcCall.call = this;
    this._disposed = false;
  }
  Call.prototype = Object.create(Emitter.prototype);
  Call.prototype.handleAddPeer = function (event) {
    var peer = event && event.peer;
    if (!peer || this.peers.indexOf(peer) >= 0) return;
    this.peers.push(peer);
    this.emit("peerAdded", { peer: peer });
  };
  Call.prototype.dispose = function () {
    if (this._disposed) return;
    this._disposed = true;
    this.peers = [];
    this.emit("callClosed");
    this._handlers = {};
  };

  /** Whether this runtime can carry call media: peer connections and media capture. */
  VideoClient.callSupported = function () {
    var nav = global.navigator;
    var capture = !!(nav && nav.mediaDevices && typeof nav.mediaDevices.getUserMedia === "function");
    return Promise.resolve(typeof global.RTCPeerConnection === "function" && capture);
  };
  VideoClient.prototype.callSupported = VideoClient.callSupported;
  VideoClient.prototype.joinCall = function () {
    if (this._disposed) return Promise.reject(new Error("The video client is disposed."));
    // Without a media-service client nothing can be joined, whatever the webview offers.
    return Promise.reject(new Error(unavailableText));
  };
  VideoClient.prototype.dispose = function () {
    this._disposed = true;
    this._token = null;
  };

  VideoClient.Publisher = Publisher;
  VideoClient.Call = Call;
  VideoClient.unavailableText = unavailableText;
  global.VideoClient = VideoClient;
})(typeof window !== "undefined" ? window : globalThis);
