// A chat message with a photo, typed in the main window, all the way to the
// service and back: the multipart form, the answer by polling, the day column
// and the tray picture that follow it.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { parseMultipart } = require('../../tools/stand-in/http_util');
const lib = require('./desk_lib');
const { tray, pngSize } = require('./tray_lib');

const RO_LABELS = ['Deschide Tolvera', 'Notare rapidă', 'Închide Tolvera'];

// Width and height from a JPEG's frame header.
function jpegSize(b) {
  let i = 2;
  while (i + 9 < b.length) {
    if (b[i] !== 0xff) throw new Error(`no JPEG marker at ${i}`);
    const marker = b[i + 1];
    const length = b.readUInt16BE(i + 2);
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      return { height: b.readUInt16BE(i + 5), width: b.readUInt16BE(i + 7) };
    }
    i += 2 + length;
  }
  throw new Error('no JPEG frame header');
}

// The page's own tray picture: 64 pixels square (the start-up one is the 32-pixel window icon).
async function pagePicture(icons) {
  const file = await icons.iconFile();
  return file && pngSize(file).width === 64 ? { file, bytes: fs.readFileSync(file) } : null;
}

test('chat: a line and a photo from the main window, answered by polling; day and tray follow', async (t) => {
  // The assistant answers when the test says so.
  const { server, desktop, token } = await lib.signedInStart(t, 'chat', {
    standIn: { replyDelayMs: 600000 },
  });
  const win = await lib.mainScreen(server, desktop);
  const icons = tray(desktop);
  const before = await lib.waitFor('the page\u2019s tray picture', () => pagePicture(icons), {
    timeout: lib.SLOW,
  });
  assert.deepEqual(await icons.labels(), RO_LABELS, 'a Romanian account keeps the Romanian menu');
  lib.keep(before.file, 'journey-chat-0-tray-before.png');
  const account = server.state.accounts.get('ana.pop@example.com');
  const mealsBefore = account.day.entries.length;
  await lib.shot(desktop, 'journey-chat-1-main.png');

  // A large picture, for the page to shrink.
  const picture = path.join(desktop.dir, 'plate.png');
  execFileSync('convert', [
    '-size',
    '3200x2400',
    'gradient:#e8c9a0-#b07a40',
    '-fill',
    'white',
    '-draw',
    'circle 1600,1200 1600,400',
    '-fill',
    '#d9542b',
    '-draw',
    'circle 1400,1100 1400,800',
    picture,
  ]);

  // Above the composer, where the waiting picture shows.
  const thumbArea = [win.X + 330, win.Y + 530, 700, 90];
  const noThumb = await desktop.pixels(...thumbArea);
  // The composer's box has the focus; the picture button sits just before it.
  await desktop.x('key', '--clearmodifiers', 'shift+Tab');
  await desktop.x('key', 'space');
  const chooser = await lib.waitFor(
    'the file chooser',
    async () => (await desktop.visibleWindows('Select File'))[0],
  );
  // No window manager here to hand the new dialog the focus: do what one would.
  await desktop.x('windowfocus', '--sync', chooser);
  await desktop.x('key', 'ctrl+l');
  await desktop.x('type', '--delay', '10', picture);
  // The chooser may still be reading the folder when Return comes and drop it: press again
  // until it closes, each press sent to the chooser itself so none reaches another window.
  await lib.waitFor(
    'the file chooser to take the picture',
    async () => {
      await desktop.x('key', '--window', chooser, 'Return').catch(() => {});
      return lib
        .waitFor(
          'the file chooser to close',
          async () => (await desktop.visibleWindows('Select File')).length === 0,
          { timeout: 3000 },
        )
        .catch(() => false);
    },
    { timeout: lib.SLOW },
  );
  await desktop.x('windowfocus', '--sync', win.id);
  await desktop.waitForChange('the picture to wait in the composer', thumbArea, noThumb);

  const from = server.requests.length;
  await desktop.x('type', '--delay', '15', 'ciorba de fasole cu paine');
  await lib.shot(desktop, 'journey-chat-2-composed.png');
  await desktop.x('key', 'Return');

  const post = await lib.waitForRequest(server, 'POST', '/chat', { from });
  assert.equal(post.path, '/api/v1/chat');
  assert.equal(post.headers.authorization, `Bearer ${token}`);
  assert.equal(post.headers.accept, 'application/json');
  assert.equal(post.headers['accept-language'], 'ro');
  assert.match(
    post.headers['content-type'],
    /^multipart\/form-data; boundary=[0-9a-f]{16}(-[0-9a-f]{16}){3}$/,
  );
  assert.equal(Number(post.headers['content-length']), post.body.length);
  const parts = parseMultipart(post.headers['content-type'], post.body);
  assert.deepEqual(
    parts.map((p) => [p.name, p.filename, p.contentType]),
    [
      ['body', null, null],
      ['photo', 'photo.jpg', 'image/jpeg'],
    ],
  );
  assert.equal(parts[0].data.toString('utf8'), 'ciorba de fasole cu paine');
  const jpeg = parts[1].data;
  assert.deepEqual([...jpeg.subarray(0, 3)], [0xff, 0xd8, 0xff], 'the photo is a JPEG');
  assert.deepEqual(
    jpegSize(jpeg),
    { width: 1600, height: 1200 },
    'shrunk to 1600 px on the longer side',
  );
  fs.mkdirSync(lib.SHOTS, { recursive: true });
  fs.writeFileSync(path.join(lib.SHOTS, 'journey-chat-sent-photo.jpg'), jpeg);

  const mine = account.messages[account.messages.length - 1];
  assert.equal(mine.role, 'user');
  assert.equal(mine.status, 'pending');
  // While it waits the page watches the message on every turn.
  const watch = `/chat/since/${mine.id}?watch=${mine.id}`;
  await lib.waitForRequest(server, 'GET', watch, { from });
  await lib.shot(desktop, 'journey-chat-3-pending.png');

  const { answered } = await lib.control('POST', 'answer', {});
  assert.deepEqual(answered, [mine.id]);
  const settled = server.requests.length;
  const reply = account.messages[account.messages.length - 1];
  assert.equal(reply.role, 'assistant');
  await lib.waitForRequest(server, 'GET', watch, { from: settled });
  // A new message from the assistant makes the day view ask again, and the tray follows.
  await lib.waitForRequest(server, 'GET', '/day', { from: settled });
  const after = await lib.waitFor('a new tray picture', async () => {
    const p = await pagePicture(icons);
    return p && p.file !== before.file ? p : null;
  });
  assert.notDeepEqual(after.bytes, before.bytes, 'the ring shows the new meal');
  assert.equal(account.day.entries.length, mealsBefore + 1);
  assert.deepEqual(await icons.labels(), RO_LABELS);
  lib.keep(after.file, 'journey-chat-5-tray-after.png');
  await lib.shot(desktop, 'journey-chat-4-answered.png');

  // The sent picture is shown from memory, never fetched back.
  assert.deepEqual(lib.apiRequests(server, 'GET', `/chat/photo/${mine.id}`), []);
});
