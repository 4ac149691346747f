// The program's own bridge scripts (src/platform/bridge_isolated.js and
// bridge_page.js) for pages under test, over a stand-in for the native message
// handler: a page talks to the real page-world object, whose messages the real
// isolated-world script carries, as in the program's web views.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const PLATFORM = path.join(__dirname, '..', '..', 'src', 'platform');
const ISOLATED = fs.readFileSync(path.join(PLATFORM, 'bridge_isolated.js'), 'utf8');
const PAGE = fs.readFileSync(path.join(PLATFORM, 'bridge_page.js'), 'utf8');

// The source of a script that installs the bridge where the page runs (a page,
// or a vm context with `window`, `document` and `CustomEvent`). `answer` is the
// source of the native side's command handler there, (cmd, args) → a promise of
// the answer's JSON text, rejected with the error text; an event the page emits
// is answered at once, as the native side does.
//
// The page gets window.__SHELL__ and window.__fake: `calls` and `settled` (the
// names of the commands sent and answered), `emitted` ({name, payload}) and
// `fire(name, payload)`, which delivers an event as the native side does and
// says how many listeners the page holds for it.
function bridgeScript(answer) {
  return `(() => {
  const fake = { calls: [], settled: [], emitted: [] };
  const answer = (${answer});
  const post = (text) => {
    const m = JSON.parse(text);
    if (m.kind === 'emit') {
      fake.emitted.push({ name: m.event, payload: m.payload });
      return Promise.resolve('null');
    }
    fake.calls.push(m.cmd);
    const settle = () => fake.settled.push(m.cmd);
    return answer(m.cmd, m.args).then(
      (text) => (settle(), text),
      (error) => {
        settle();
        throw error;
      },
    );
  };
  // Each world sees its own window object and the one document.
  const isolated = { webkit: { messageHandlers: { bridge: { postMessage: post } } } };
  ((window) => {
${ISOLATED}
  })(isolated);
  const world = {};
  ((window) => {
${PAGE}
  })(world);
  // What the page holds is the real object; the count of listeners is kept beside it.
  const shell = world.__SHELL__;
  const listening = new Map();
  const listen = (event, handler) => {
    listening.set(event, (listening.get(event) || 0) + 1);
    let held = true;
    return shell.event.listen(event, handler).then((unlisten) => () => {
      if (held) listening.set(event, listening.get(event) - 1);
      held = false;
      return unlisten();
    });
  };
  fake.fire = (name, payload = null) => {
    isolated.__bridge_deliver(JSON.stringify({ event: name, payload }));
    return listening.get(name) || 0;
  };
  window.__fake = fake;
  window.__SHELL__ = Object.freeze({ ...shell, event: Object.freeze({ ...shell.event, listen }) });
})();`;
}

// The development path as the native side: a command goes to "/__dev/<cmd>"
// of the page's own server, whose refusal (plain text) rejects it. Commands
// named in `refuse` are rejected without a request, as the native side
// rejects a call it cannot decode.
function devBridge(refuse = []) {
  const answer = `(cmd, args) => {
    if (${JSON.stringify(refuse)}.includes(cmd)) return Promise.reject('refused ' + cmd);
    return fetch('/__dev/' + cmd, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    }).then(async (r) => {
      const text = await r.text();
      if (!r.ok || !(r.headers.get('content-type') || '').includes('json')) throw text;
      return text;
    });
  }`;
  return bridgeScript(answer);
}

module.exports = { bridgeScript, devBridge };
