// Page side of the command bridge. Injected at document start into the top frame only.
// The key placeholder below is replaced by the per-run key; only this script knows it, so only it can post calls
// and deliver events.
(function () {
  "use strict";
  if (window.top !== window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers.quorinShell;
  if (!port) return;
  var post = port.postMessage.bind(port);
  var key = "__KEY__";
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var toText = String;
  var listeners = new Map();
  var channels = new Map();
  var nextChannel = 1;
  var nextCall = 1;
  // Longer string arguments go ahead of their call in pieces of this many characters, so no one
  // message (and no copy of it in the host) holds a whole large paste.
  var pieceChars = 524288;

  // Settles with the host's answer text, {"ok":true,"value":…} or {"ok":false,"error":…}.
  function settle(reply, resolve, reject) {
    var answer;
    try {
      answer = parse(reply);
    } catch (e) {
      reject("invalid answer from the shell");
      return;
    }
    if (answer.ok) resolve(answer.value);
    else reject(answer.error);
  }

  // Sends the long texts of call `id` piece by piece, each after the last was taken. A refused
  // piece ends the call: the rest is not sent and the call fails with the host's text.
  function sendTexts(id, texts) {
    return new Promise(function (resolve, reject) {
      var index = 0;
      var at = 0;
      var seq = 0;
      function next() {
        while (index < texts.length && at >= texts[index].length) {
          index += 1;
          at = 0;
          seq = 0;
        }
        if (index >= texts.length) {
          resolve();
          return;
        }
        var text = texts[index];
        var end = Math.min(at + pieceChars, text.length);
        // A piece never ends between the two halves of a surrogate pair.
        var unit = text.charCodeAt(end - 1);
        if (end < text.length && unit >= 0xd800 && unit <= 0xdbff) end -= 1;
        var piece = stringify(text.slice(at, end));
        at = end;
        var message =
          '{"key":"' + key + '","command":"","call":' + id + ',"text":' + index + ',"seq":' + seq + ',"piece":' + piece + "}";
        seq += 1;
        post(message).then(function (reply) {
          settle(reply, next, reject);
        }, reject);
      }
      next();
    });
  }

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      // The key never sits in an object while page code can run (a toJSON or getter of the page
      // would see it): the arguments are serialised alone and the message is joined as text.
      var text;
      var id = nextCall++;
      var texts = [];
      try {
        var name = stringify(toText(command));
        var argsText =
          args === undefined || args === null
            ? "{}"
            : stringify(args, function (k, v) {
                if (typeof v !== "string" || v.length <= pieceChars) return v;
                texts.push(v);
                return "\u0000quorin-text:" + (texts.length - 1);
              });
        if (typeof argsText !== "string") argsText = "{}";
        text = '{"key":"' + key + '","command":' + name + ',"args":' + argsText;
        text += texts.length > 0 ? ',"call":' + id + ',"texts":' + texts.length + "}" : "}";
      } catch (e) {
        reject(toText(e && e.message ? e.message : e));
        return;
      }
      (texts.length > 0 ? sendTexts(id, texts) : Promise.resolve()).then(function () {
        texts = null;
        return post(text);
      }).then(
        function (reply) {
          settle(reply, resolve, reject);
        },
        function (error) {
          reject(String(error && error.message ? error.message : error));
        },
      );
    });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("handler must be a function");
    return invoke("plugin:event|listen", { event: event, target: { kind: "Any" } }).then(function (id) {
      listeners.set(id, { event: String(event), handler: handler });
      return id;
    });
  }

  function unlisten(event, id) {
    listeners.delete(id);
    return invoke("plugin:event|unlisten", { event: event, eventId: id }).then(function () {});
  }

  // A callback channel to pass as a command argument; the plugin's messages reach the handler in order.
  function channel(handler) {
    if (typeof handler !== "function") throw "handler must be a function";
    var id = nextChannel++;
    channels.set(id, handler);
    return Object.freeze({ __quorinChannel: id });
  }

  function deliverChannel(k, id, payloadText) {
    if (k !== key) return false;
    var handler = channels.get(id);
    if (!handler) return false;
    var message;
    try {
      message = parse(payloadText);
    } catch (e) {
      return false;
    }
    try {
      handler(message);
    } catch (e) {
      setTimeout(function () {
        throw e;
      });
    }
    return true;
  }

  function deliver(k, id, payloadText) {
    if (k !== key) return false;
    var entry = listeners.get(id);
    if (!entry) return false;
    var payload;
    try {
      payload = parse(payloadText);
    } catch (e) {
      return false;
    }
    try {
      entry.handler(payload);
    } catch (e) {
      setTimeout(function () {
        throw e;
      });
    }
    return true;
  }

  // The interface's language (the document's lang attribute) for the host's own dialogs.
  var languagePort = handlers.quorinLanguage;
  if (languagePort) {
    var reported = null;
    var report = function () {
      var root = document.documentElement;
      var tag = root ? toText(root.lang || "") : "";
      if (tag === reported) return;
      reported = tag;
      languagePort.postMessage(key + ":" + tag);
    };
    var watch = function () {
      var root = document.documentElement;
      if (!root) return false;
      new MutationObserver(report).observe(root, { attributes: true, attributeFilter: ["lang"] });
      report();
      return true;
    };
    if (!watch()) {
      var waiting = new MutationObserver(function () {
        if (watch()) waiting.disconnect();
      });
      waiting.observe(document, { childList: true });
    }
  }

  Object.defineProperty(window, "__QUORIN_SHELL__", {
    value: Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten, channel: channel }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
  Object.defineProperty(window, "__QUORIN_SHELL_CHANNEL__", {
    value: deliverChannel,
    writable: false,
    configurable: false,
    enumerable: false,
  });
  Object.defineProperty(window, "__QUORIN_SHELL_DELIVER__", {
    value: deliver,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
