// Runs in the isolated world: relays page requests to the native handler and
// native events back to the page. Values cross the world boundary as JSON text.
(() => {
  const post = (m) => window.webkit.messageHandlers.bridge.postMessage(m);
  const reply = (detail) => document.dispatchEvent(new CustomEvent('__bridge_reply', { detail }));
  document.addEventListener('__bridge_call', (e) => {
    if (typeof e.detail !== 'string') return;
    let id;
    try {
      id = JSON.parse(e.detail).id;
    } catch (_) {
      return;
    }
    post(e.detail).then(
      (text) => reply(JSON.stringify({ id, ok: true, value: text })),
      (err) => reply(JSON.stringify({ id, ok: false, error: String((err && err.message) || err) })),
    );
  });
  window.__bridge_deliver = (text) =>
    document.dispatchEvent(new CustomEvent('__bridge_event', { detail: text }));
})();
