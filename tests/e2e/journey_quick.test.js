// The quick entry: called up by Ctrl+Alt+Space from anywhere, one line to the
// assistant, its answer, the main window following; Esc and "--quick".
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { parseMultipart } = require('../../tools/stand-in/http_util');
const lib = require('./desk_lib');

const SCREEN = { width: 1280, height: 800 };
// The tallest the native side lets the quick entry grow.
const MAX_HEIGHT = 564;
// The card with its row and hints and nothing else, in its transparent margin.
const BARE = 174;
const centredY = (w) => Math.floor((SCREEN.height - w.HEIGHT) / 2);

test('quick entry: shortcut, a line sent and answered, the main window follows; Esc and --quick', async (t) => {
  const { server, desktop, token } = await lib.signedInStart(t, 'quick', {
    standIn: { replyDelayMs: 600000 },
  });
  const main = await lib.mainScreen(server, desktop);
  await lib.waitFor('the shortcut to be held', () => desktop.hotkeyHeld());
  assert.equal(await desktop.quickWindow(), null, 'the quick entry starts hidden');

  let from = server.requests.length;
  await desktop.x('key', 'ctrl+alt+space');
  const quick = await lib.waitFor('the quick entry', () => desktop.quickWindow());
  // The first showing after the start is centred too: the page fitted the hidden window
  // to its card already, so it is centred with the size it keeps.
  assert.deepEqual(
    [quick.X, quick.Y],
    [(SCREEN.width - quick.WIDTH) / 2, centredY(quick)],
    'centred',
  );
  assert.ok(quick.HEIGHT < MAX_HEIGHT, `not the tallest: ${quick.HEIGHT}`);
  await lib.waitFor(
    'the quick entry to have the keys',
    async () => (await desktop.focusedWindow()) === quick.id,
  );
  // Shown, it fetches the day for its rings.
  await lib.waitForRequest(server, 'GET', '/day', { from });
  // The page fits the window to its card: one row and the hints.
  const fitted = await lib.waitFor('the quick entry to fit its card', async () => {
    const w = await desktop.quickWindow();
    return w && w.HEIGHT === BARE ? w : null;
  });
  assert.deepEqual(
    [fitted.X, fitted.Y],
    [(SCREEN.width - fitted.WIDTH) / 2, centredY(fitted)],
    'still centred',
  );
  await lib.shot(desktop, 'journey-quick-1-shown.png');

  from = server.requests.length;
  await desktop.x('type', '--delay', '15', 'doua oua fierte si o rosie');
  await desktop.x('key', 'Return');
  const post = await lib.waitForRequest(server, 'POST', '/chat', { from });
  assert.equal(post.headers.authorization, `Bearer ${token}`);
  const parts = parseMultipart(post.headers['content-type'], post.body);
  assert.deepEqual(
    parts.map((p) => [p.name, p.filename, p.data.toString('utf8')]),
    [['body', null, 'doua oua fierte si o rosie']],
    'text only, no photo part',
  );
  const account = server.state.accounts.get('ana.pop@example.com');
  const mine = account.messages[account.messages.length - 1];
  assert.equal(mine.body, 'doua oua fierte si o rosie');

  // "day" from the quick entry: the main page reloads its day and its thread.
  const sent = server.requests.indexOf(post);
  await lib.waitForRequest(server, 'GET', '/chat', { from: sent });
  await lib.waitForRequest(server, 'GET', '/day', { from: sent });
  const watch = `/chat/since/${mine.id}?watch=${mine.id}`;
  await lib.waitForRequest(server, 'GET', watch, { from: sent });
  await lib.shot(desktop, 'journey-quick-2-busy.png');

  const { answered } = await lib.control('POST', 'answer', {});
  assert.deepEqual(answered, [mine.id]);
  const settled = server.requests.length;
  await lib.waitForRequest(server, 'GET', watch, { from: settled });
  // The answer shows under the line: the card, and with it the window, grows.
  const grown = await lib.waitFor('the answer in the quick entry', async () => {
    const w = await desktop.quickWindow();
    return w && w.HEIGHT > BARE ? w : null;
  });
  assert.equal(grown.X, quick.X, 'it grows downwards, keeping its place');
  assert.equal(grown.Y, quick.Y);
  // The second "day", once the answer is in: the main window reloads again.
  await lib.waitForRequest(server, 'GET', '/chat', { from: settled });
  await lib.waitForRequest(server, 'GET', '/day', { from: settled });
  assert.ok(await desktop.mainWindow(), 'the main window stays up');
  await lib.shot(desktop, 'journey-quick-3-answered.png');

  await desktop.x('key', 'Escape');
  await lib.waitFor('Esc to hide the quick entry', async () => !(await desktop.quickWindow()));
  assert.equal((await desktop.mainWindow()).id, main.id);

  // A second launch with "--quick" toggles it, like the shortcut.
  const second = desktop.launch(['--quick']);
  assert.equal(await second.exited, 0);
  const again = await lib.waitFor('--quick to show the quick entry', () => desktop.quickWindow());
  assert.deepEqual(
    [again.Y, again.HEIGHT],
    [quick.Y, BARE],
    'it comes up at its bare size, centred',
  );
  await lib.waitFor(
    'the fresh entry to fit its card',
    async () => (await desktop.quickWindow())?.HEIGHT === BARE,
  );
  assert.equal(again.X, quick.X);
  await lib.shot(desktop, 'journey-quick-4-again.png');
  const third = desktop.launch(['--quick']);
  assert.equal(await third.exited, 0);
  await lib.waitFor('--quick to hide it again', async () => !(await desktop.quickWindow()));

  // The shortcut toggles both ways.
  await desktop.x('key', 'ctrl+alt+space');
  const last = await lib.waitFor('the shortcut to show it', () => desktop.quickWindow());
  assert.deepEqual(
    [last.X, last.Y],
    [(SCREEN.width - last.WIDTH) / 2, centredY(last)],
    'centred on the screen',
  );
  assert.equal(last.HEIGHT, BARE);
  await desktop.x('key', 'ctrl+alt+space');
  await lib.waitFor('the shortcut to hide it', async () => !(await desktop.quickWindow()));
  assert.equal(second.output + third.output, '', 'second launches print nothing');
});

test('quick entry: after Esc the next showing keeps the first key typed', async (t) => {
  // The lost key came with and without a window manager alike.
  for (const wm of [false, 'openbox']) {
    await t.test(wm || 'no window manager', async (t) => {
      const { server, desktop } = await lib.signedInStart(t, 'quick-esc', { on: { wm } });
      await lib.mainScreen(server, desktop);
      await lib.waitFor('the shortcut to be held', () => desktop.hotkeyHeld());
      const showAndType = async () => {
        const from = server.requests.length;
        await desktop.x('key', 'ctrl+alt+space');
        const quick = await lib.waitFor('the quick entry', () => desktop.quickWindow());
        await lib.waitFor(
          'the quick entry to have the keys',
          async () => (await desktop.focusedWindow()) === quick.id,
        );
        // Typed once the page has settled: its day fetch has gone out.
        await lib.waitForRequest(server, 'GET', '/day', { from });
        await desktop.x('type', '--delay', '15', 'banana');
      };

      await showAndType();
      await desktop.x('key', 'Escape');
      await lib.waitFor('Esc to hide the quick entry', async () => !(await desktop.quickWindow()));

      const from = server.requests.length;
      await showAndType();
      await desktop.x('key', 'Return');
      const post = await lib.waitForRequest(server, 'POST', '/chat', { from });
      const parts = parseMultipart(post.headers['content-type'], post.body);
      assert.deepEqual(
        parts.map((p) => [p.name, p.data.toString('utf8')]),
        [['body', 'banana']],
      );
    });
  }
});
