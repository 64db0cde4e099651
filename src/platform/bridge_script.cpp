/*
 * Builds the page script by joining a transport part to a shared core. The transport part opens a
 * function and defines `transport`; the core uses that object and closes the function, so neither
 * text runs alone and the order is fixed. Calls go out as JSON through transport.post and settle
 * from the reply envelope, while events come in through __tarnBridge.deliver to the handlers that
 * listen stored. A handler is stored before the host is told of it, so an event that arrives in
 * between is not lost.
 */
#include "platform/bridge_script.h"

namespace tarn_agent::platform {
namespace {

// The transport object `transport` ({ready, post(text) -> Promise<text>}) is defined in front.
constexpr std::string_view kCore = R"js(
  const listeners = new Map();
  function send(name, args) {
    let message;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const view = args instanceof ArrayBuffer
          ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message = JSON.stringify({ name: String(name), bytes: Array.from(view) });
    } else {
      message = JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
    }
    return transport.post(message).then((text) => {
      const reply = JSON.parse(text);
      // A command's rejection carries its code; the shell's own is the text alone.
      if (Object.prototype.hasOwnProperty.call(reply, 'error')) {
        throw Object.prototype.hasOwnProperty.call(reply, 'code')
            ? { error: reply.error, code: reply.code } : reply.error;
      }
      return reply.ok;
    });
  }
  function deliver(event, payloadJson) {
    const entries = listeners.get(event);
    if (!entries || entries.size === 0) return;
    const payload = JSON.parse(payloadJson);
    for (const entry of Array.from(entries)) {
      if (!entries.has(entry)) continue;
      try { entry.handler(payload); } catch (e) { console.error(e); }
    }
  }
  // The window's events of one frame, [[event, payloadJson], ...]: each handled as its own
  // deliver call would be.
  function deliverAll(listJson) {
    for (const [event, payloadJson] of JSON.parse(listJson)) {
      try { deliver(event, payloadJson); } catch (e) { console.error(e); }
    }
  }
  function listen(event, handler) {
    event = String(event);
    const entry = { handler };
    let entries = listeners.get(event);
    if (!entries) { entries = new Set(); listeners.set(event, entries); }
    entries.add(entry);
    return transport.ready.then(() => send('shell:listen', { event })).then(() => {
      let done = false;
      return () => {
        if (done) return;
        done = true;
        entries.delete(entry);
        send('shell:unlisten', { event }).catch(() => {});
      };
    }, (error) => { entries.delete(entry); throw error; });
  }
  Object.defineProperty(window, '__tarnBridge', { value: Object.freeze({ deliver, deliverAll }) });
  Object.defineProperty(window, 'tarn', { value: Object.freeze({
    invoke: send,
    listen,
    shell: Object.freeze({
      openDialog: (options) => send('shell:dialog_open', options || {}),
      message: (options) => send('shell:dialog_message', options || {}),
      openUrl: (url) => send('shell:open_url', { url }),
      version: () => send('shell:version', {}),
      checkUpdate: () => send('shell:updater_check', {}),
      downloadAndInstall: async (onEvent) => {
        const unlisten = await listen('shell:update-progress', (payload) => { if (onEvent) onEvent(payload); });
        try { await send('shell:updater_install', {}); } finally { unlisten(); }
      },
      restart: () => send('shell:restart', {}),
      exit: (code) => send('shell:exit', { code: code === undefined ? 0 : code }),
    }),
  }) });
})();
)js";

// The web view can take calls at once, so `ready` is already resolved. The early return when
// window.tarn exists keeps a second run from redefining the fixed properties, which would throw,
// and from dropping the listeners already stored.
constexpr std::string_view kWebKitTransport = R"js((function () {
  'use strict';
  if (window.tarn) return;
  const handler = window.webkit.messageHandlers.tarn;
  const transport = {
    ready: Promise.resolve(),
    post: (text) => handler.postMessage(text),
  };
)js";

// `ready` waits for the stream's named 'page' frame, so a shell:listen sent by listen carries the
// page id. If the stream reconnects and sends a new 'page' frame, the id is replaced, though the
// promise stays resolved. Unnamed frames are events, cut at the first line feed only: for 'done',
// a line feed and '{"n":1}', cut is 4, the name is slice(0, 4) and the payload starts at 5. An
// HTTP failure rejects with text such as 'HTTP 404', without reaching the envelope check.
constexpr std::string_view kHttpTransport = R"js((function () {
  'use strict';
  if (window.tarn) return;
  const source = new EventSource('/__tarn/events');
  // The stream's first frame names this page; calls carry it so replies sent as events reach it.
  let page = '';
  const transport = {
    ready: new Promise((resolve) => source.addEventListener('page', (m) => { page = m.data; resolve(); })),
    post: (text) => fetch('/__tarn/call', {
      method: 'POST', body: text,
      headers: { 'Content-Type': 'text/plain;charset=utf-8', 'X-Tarn-Page': page },
    }).then((response) => response.ok ? response.text() : Promise.reject('HTTP ' + response.status)),
  };
  source.onmessage = (message) => {
    const cut = message.data.indexOf('\n');
    window.__tarnBridge.deliver(message.data.slice(0, cut), message.data.slice(cut + 1));
  };
)js";

}  // namespace

// The text is joined on the first call and kept for the life of the process, so the returned
// reference stays valid. Initialisation of a function's static is thread-safe, which lets several
// threads make that first call.
const std::string& bridge_script_webkit() {
  static const std::string script = std::string(kWebKitTransport) + std::string(kCore);
  return script;
}

// The core is the same as for the web view, so pages see one window.tarn interface whichever
// transport carries it.
const std::string& bridge_script_http() {
  static const std::string script = std::string(kHttpTransport) + std::string(kCore);
  return script;
}

}  // namespace tarn_agent::platform
