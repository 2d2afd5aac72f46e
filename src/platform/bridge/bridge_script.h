// The page-side half of the bridge, injected at document start into the main
// frame only. The invoke key lives in this closure, never on `window`; replies
// arrive as JSON text and are parsed here, so no host data is ever pasted into
// script source. `invoke` rejects with the bare sentence; `invokeWithCode`
// with the sentence and the failure's code. An event that arrives before anything listens for it is held
// (the latest one per name) for the first listener: on a slow start the host's
// start-up update check can finish before the page has mounted its notifier.
// `page_script` writes the key in; the channel name is `kChannel`, the
// dispatch function the one `kDispatchCall` runs, and `kFileAcceptCall` reads
// the accept list of the file input last clicked.
#pragma once

namespace orvane::platform::bridge {

inline constexpr const char* kBridgeScriptTemplate = R"JS((function () {
  'use strict';
  if (window.top !== window || window.__ORVANE__) return;
  var KEY = '@KEY@';
  var channel = window.webkit.messageHandlers.orvane;
  var post = channel.postMessage.bind(channel);
  var listeners = new Map();
  var held = new Map();
  var nextListener = 1;

  function exchange(message) {
    message.key = KEY;
    return post(JSON.stringify(message)).then(function (text) { return JSON.parse(text); });
  }

  function send(message) {
    return exchange(message).then(function (reply) {
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  }

  function invokeMessage(cmd, args) {
    return { kind: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args };
  }

  var bridge = Object.freeze({
    invoke: function (cmd, args) { return send(invokeMessage(cmd, args)); },
    // As invoke, but a failure rejects with { message, code }: the sentence
    // and the kind of failure, for callers that act on the kind.
    invokeWithCode: function (cmd, args) {
      return exchange(invokeMessage(cmd, args)).then(function (reply) {
        if (reply.ok) return reply.value;
        throw { message: reply.error, code: reply.code };
      });
    },
    listen: function (event, handler) {
      var id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      if (held.has(event)) {
        var early = held.get(event);
        held.delete(event);
        setTimeout(function () {
          try { handler(early); } catch (e) { console.error(e); }
        }, 0);
      }
      return Promise.resolve(function () {
        var set = listeners.get(event);
        if (set) set.delete(id);
      });
    },
    openUrl: function (url) { return send({ kind: 'open', url: String(url) }); },
    platform: function () { return send({ kind: 'os' }); },
  });

  // The file input whose chooser opens next: WebKit tells the host only the
  // MIME types of its accept list, so the host asks here for the whole text.
  var lastFileInput = null;
  window.addEventListener('click', function (event) {
    var target = event.target;
    if (target instanceof HTMLInputElement && target.type === 'file') lastFileInput = target;
  }, true);

  Object.defineProperty(window, '__ORVANE__', { value: bridge, writable: false, configurable: false });
  Object.defineProperty(window, '__orvaneFileAccept', {
    value: function () { return lastFileInput ? String(lastFileInput.accept) : ''; },
    writable: false,
    configurable: false,
  });
  Object.defineProperty(window, '__orvaneDispatch', {
    value: function (event, payloadText) {
      var set = listeners.get(event);
      var payload = JSON.parse(payloadText);
      if (!set || set.size === 0) {
        held.set(event, payload);
        return;
      }
      set.forEach(function (handler) {
        try { handler(payload); } catch (e) { console.error(e); }
      });
    },
    writable: false,
    configurable: false,
  });
})();)JS";

}  // namespace orvane::platform::bridge
