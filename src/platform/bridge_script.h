#pragma once

namespace platform {

// Name of the isolated script world that alone may post to the native side.
inline constexpr const char* kBridgeWorld = "tolvera-bridge";
inline constexpr const char* kBridgeHandler = "bridge";

// Runs in the isolated world: relays page requests to the native handler and
// native events back to the page. Values cross the world boundary as JSON text.
inline constexpr const char* kIsolatedScript = R"JS((() => {
  const post = (m) => window.webkit.messageHandlers.bridge.postMessage(m);
  const reply = (detail) => document.dispatchEvent(new CustomEvent('__bridge_reply', { detail }));
  document.addEventListener('__bridge_call', (e) => {
    if (typeof e.detail !== 'string') return;
    let id;
    try { id = JSON.parse(e.detail).id; } catch (_) { return; }
    post(e.detail).then(
      (text) => reply(JSON.stringify({ id, ok: true, value: text })),
      (err) => reply(JSON.stringify({ id, ok: false, error: String(err && err.message || err) })));
  });
  window.__bridge_deliver = (text) =>
    document.dispatchEvent(new CustomEvent('__bridge_event', { detail: text }));
})();)JS";

// Runs in the page world: the bridge's global object the pages talk to.
inline constexpr const char* kPageScript = R"JS((() => {
  let next = 1;
  const waiting = new Map();
  const listeners = new Map();
  let listenerId = 1;
  document.addEventListener('__bridge_reply', (e) => {
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    const w = waiting.get(m.id);
    if (!w) return;
    waiting.delete(m.id);
    if (!m.ok) { w.reject(m.error); return; }
    try { w.resolve(JSON.parse(m.value)); } catch (_) { w.reject('invalid answer'); }
  });
  document.addEventListener('__bridge_event', (e) => {
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    for (const [, l] of listeners) {
      if (l.event === m.event) { try { l.handler({ event: m.event, payload: m.payload }); } catch (_) {} }
    }
  });
  const send = (kind, body) => new Promise((resolve, reject) => {
    const id = next++;
    waiting.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent('__bridge_call',
      { detail: JSON.stringify(Object.assign({ id, kind }, body)) }));
  });
  const invoke = (cmd, args) => send('invoke', { cmd: String(cmd), args: args == null ? {} : args });
  const shell = Object.freeze({
    invoke,
    event: Object.freeze({
      listen: (event, handler) => {
        const id = listenerId++;
        listeners.set(id, { event: String(event), handler });
        return Promise.resolve(() => { listeners.delete(id); });
      },
      unlisten: (event, id) => { listeners.delete(id); return Promise.resolve(); },
      emit: (event, payload) => send('emit', { event: String(event), payload: payload === undefined ? null : payload }),
    }),
  });
  Object.defineProperty(window, '__SHELL__', { value: shell, enumerable: false, writable: false });
})();)JS";

}  // namespace platform
