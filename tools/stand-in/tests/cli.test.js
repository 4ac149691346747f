// The stand-in as the end-to-end scripts start it: one line on stdout with
// its address, options from the command line, a clean stop on SIGTERM.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { waitFor } = require('../../../tests/pages/harness');

const SERVER = path.resolve(__dirname, '../server.js');

function run(t, args, env = {}) {
  const child = spawn(process.execPath, [SERVER, ...args], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const out = { stdout: '', stderr: '', code: null };
  child.stdout.on('data', (c) => (out.stdout += c));
  child.stderr.on('data', (c) => (out.stderr += c));
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve((out.code = code))));
  t.after(() => {
    if (out.code === null) child.kill('SIGKILL');
  });
  return { child, out, exited };
}

test('prints its address, takes options from the command line and stops on SIGTERM', async (t) => {
  const { child, out, exited } = run(t, [
    '--port',
    '0',
    '--fixed-code',
    '012345',
    '--login-page=auto',
    '--unfinished',
    '--reply-delay-ms',
    '250',
  ]);
  const line = await waitFor(() => /^listening (http:\/\/127\.0\.0\.1:\d+)\n$/.exec(out.stdout), {
    message: 'the listening line',
  });
  const options = await (await fetch(line[1] + '/__control/options')).json();
  assert.deepEqual(
    [
      options.fixedCode,
      options.loginPage,
      options.unfinished,
      options.replyDelayMs,
      options.demoCode,
    ],
    ['012345', 'auto', true, 250, '482915'],
  );
  child.kill('SIGTERM');
  assert.equal(await exited, 0);
});

test('takes its port from PORT and refuses unknown options', async (t) => {
  const probe = require('node:net').createServer();
  await new Promise((r) => probe.listen(0, '127.0.0.1', r));
  const port = probe.address().port;
  await new Promise((r) => probe.close(r));
  const { child, out } = run(t, [], { PORT: String(port) });
  await waitFor(() => out.stdout === `listening http://127.0.0.1:${port}\n`, {
    message: 'the listening line',
  });
  child.kill('SIGTERM');

  const bad = run(t, ['--no-such-option', '1']);
  assert.equal(await bad.exited, 1);
  assert.match(bad.out.stderr, /unknown option --no-such-option/);
});
