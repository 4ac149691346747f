// Runs in the page world: the bridge's global object the pages talk to.
(() => {
  let next = 1;
  const waiting = new Map();
  const listeners = new Map();
  let listenerId = 1;
  // A message's value, or undefined for text that is not JSON.
  const read = (e) => {
    try {
      return JSON.parse(e.detail);
    } catch (_) {
      return undefined;
    }
  };
  document.addEventListener('__bridge_reply', (e) => {
    const m = read(e);
    if (m === undefined) return;
    const w = waiting.get(m.id);
    if (!w) return;
    waiting.delete(m.id);
    if (!m.ok) {
      w.reject(m.error);
      return;
    }
    try {
      w.resolve(JSON.parse(m.value));
    } catch (_) {
      w.reject('invalid answer');
    }
  });
  document.addEventListener('__bridge_event', (e) => {
    const m = read(e);
    if (m === undefined) return;
    for (const [, l] of listeners) {
      if (l.event === m.event) {
        try {
          l.handler({ event: m.event, payload: m.payload });
        } catch (_) {
          // A listener's fault stays its own: the others still hear the event.
        }
      }
    }
  });
  const send = (kind, body) =>
    new Promise((resolve, reject) => {
      const id = next++;
      waiting.set(id, { resolve, reject });
      document.dispatchEvent(
        new CustomEvent('__bridge_call', {
          detail: JSON.stringify(Object.assign({ id, kind }, body)),
        }),
      );
    });
  const invoke = (cmd, args) =>
    send('invoke', { cmd: String(cmd), args: args == null ? {} : args });
  const shell = Object.freeze({
    invoke,
    event: Object.freeze({
      listen: (event, handler) => {
        const id = listenerId++;
        listeners.set(id, { event: String(event), handler });
        return Promise.resolve(() => {
          listeners.delete(id);
        });
      },
      unlisten: (event, id) => {
        listeners.delete(id);
        return Promise.resolve();
      },
      emit: (event, payload) =>
        send('emit', { event: String(event), payload: payload === undefined ? null : payload }),
    }),
  });
  Object.defineProperty(window, '__SHELL__', { value: shell, enumerable: false, writable: false });
})();
