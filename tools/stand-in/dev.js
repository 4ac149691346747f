// "/__dev/<command>": the sixteen native commands for pages opened in a
// plain browser. Answers are JSON in the command's own form; an argument that
// cannot be decoded, or an unknown command, answers plain text so that the
// page's call is rejected, as the shell rejects it.
'use strict';

const crypto = require('node:crypto');
const {
  sendText,
  decodeStrictBase64,
  buildMultipart,
  base64url,
  sha256Base64url,
  sortedJson,
} = require('./http_util');
const { apiRequest, photoRequest, envelope, send } = require('./self_request');

class ArgError extends Error {}

const is = {
  string: (v) => typeof v === 'string',
  boolean: (v) => typeof v === 'boolean',
  number: (v) => typeof v === 'number' && Number.isFinite(v),
  u64: (v) => Number.isInteger(v) && v >= 0 && v <= 18446744073709551615,
  u32: (v) => Number.isInteger(v) && v >= 0 && v <= 0xffffffff,
  bytes: (v) => Array.isArray(v) && v.every((b) => Number.isInteger(b) && b >= 0 && b <= 255),
  strings: (v) => Array.isArray(v) && v.every((s) => typeof s === 'string'),
  any: () => true,
};

// Reads the arguments in order; "?" marks an optional one (null means none).
function decode(command, args, table) {
  const out = {};
  for (const [key, type] of table) {
    const optional = type.endsWith('?');
    const base = optional ? type.slice(0, -1) : type;
    const v = args[key];
    if (v === undefined || (optional && v === null)) {
      if (optional) {
        out[key] = null;
        continue;
      }
      throw new ArgError(
        `invalid args \`${key}\` for command \`${command}\`: command ${command} missing required key ${key}`,
      );
    }
    if (!is[base](v))
      throw new ArgError(`invalid args \`${key}\` for command \`${command}\`: expected ${base}`);
    out[key] = v;
  }
  return out;
}

function prefsOf(dev) {
  return { autostart: dev.prefs.autostart, hotkey: dev.prefs.hotkey };
}

// Reads the code out of the sign-in page's answer (redirect or page link).
async function visitLoginPage(ctx, via, proof, locale) {
  const res = await send(
    new URL(`${ctx.url}/login/app/${via}?proof=${proof}&locale=${locale}`),
    {},
  );
  if (!res) return null;
  const where =
    res.headers.location ||
    (res.body ? (/href="(tolvera-login:[^"]+)"/.exec(res.body.toString()) || [])[1] : '');
  const m = /[?&]code=([A-Za-z0-9_-]{1,200})(?:&|$)/.exec((where || '').replace(/&amp;/g, '&'));
  return m ? m[1] : null;
}

async function webSignIn(ctx, via) {
  if (via !== 'apple' && via !== 'google') return envelope(null, 0);
  const dev = ctx.state.dev;
  const secret = base64url(crypto.randomBytes(32));
  const proof = sha256Base64url(secret);
  const locale = dev.lang;
  if (dev.signIn) dev.signIn.finish(null);
  const url = `${ctx.webOrigin()}/login/app/${via}?proof=${proof}&locale=${locale}`;
  const mode = ctx.options.webSignIn;
  dev.opened.push({ url, opened: mode !== 'fail', by: 'web_sign_in' });
  if (mode === 'fail') return envelope(null, 0);
  if (mode === 'cancel') return envelope(null, -1);
  const code = await new Promise((resolve) => {
    const timer = setTimeout(() => finish(null), ctx.options.signInTimeoutMs);
    const waiting = { via, url, proof, locale, finish };
    function finish(value) {
      clearTimeout(timer);
      if (dev.signIn === waiting) dev.signIn = null;
      resolve(value);
    }
    dev.signIn = waiting;
    if (mode === 'auto') visitLoginPage(ctx, via, proof, locale).then(finish);
  });
  if (code == null) return envelope(null, -1);
  dev.windows.push({ op: 'show_main', by: 'web_sign_in' });
  const device = ctx.options.deviceName;
  return apiRequest(ctx, 'POST', '/auth/handoff', { json: { code, device, secret } });
}

// Completes a waiting development sign-in, with a code from the sign-in page
// unless one is given. Gives false when none waits.
async function completeSignIn(ctx, code) {
  const w = ctx.state.dev.signIn;
  if (!w) return false;
  w.finish(code || (await visitLoginPage(ctx, w.via, w.proof, w.locale)));
  return true;
}

const COMMANDS = {
  async api(ctx, a) {
    const { method, path, body } = decode('api', a, [
      ['method', 'string'],
      ['path', 'string'],
      ['body', 'any?'],
    ]);
    return apiRequest(ctx, method, path, { json: body });
  },
  async photo(ctx, a) {
    return photoRequest(ctx, decode('photo', a, [['id', 'u64']]).id);
  },
  async chat_send(ctx, a) {
    const { body, photo } = decode('chat_send', a, [
      ['body', 'string'],
      ['photo', 'string?'],
    ]);
    const fields = [];
    if (body.length) fields.push({ name: 'body', data: Buffer.from(body) });
    if (photo !== null) {
      const bytes = decodeStrictBase64(photo);
      if (!bytes) return envelope(null, 0);
      fields.push({ name: 'photo', filename: 'photo.jpg', contentType: 'image/jpeg', data: bytes });
    }
    const form = buildMultipart(fields);
    return apiRequest(ctx, 'POST', '/chat', { raw: form.body, contentType: form.contentType });
  },
  async web_sign_in(ctx, a) {
    return webSignIn(ctx, decode('web_sign_in', a, [['via', 'string']]).via);
  },
  device_name: (ctx) => ctx.options.deviceName,
  set_token(ctx, a) {
    ctx.state.dev.token = decode('set_token', a, [['token', 'string?']]).token;
    return null;
  },
  has_token: (ctx) => Boolean(ctx.state.dev.token && ctx.state.dev.token.trim()),
  set_lang(ctx, a) {
    const { lang } = decode('set_lang', a, [['lang', 'string']]);
    if (lang === 'ro' || lang === 'en') ctx.state.dev.lang = lang;
    return null;
  },
  open_url(ctx, a) {
    const { url } = decode('open_url', a, [['url', 'string']]);
    const opened = url.startsWith(ctx.webOrigin() + '/') || url.startsWith(ctx.siteOrigin() + '/');
    ctx.state.dev.opened.push({ url, opened, by: 'open_url' });
    return null;
  },
  cancel_sign_in(ctx) {
    if (ctx.state.dev.signIn) ctx.state.dev.signIn.finish(null);
    return null;
  },
  show_main(ctx) {
    ctx.state.dev.windows.push({ op: 'show_main' });
    return null;
  },
  quick_hide(ctx) {
    ctx.state.dev.windows.push({ op: 'quick_hide' });
    return null;
  },
  quick_size(ctx, a) {
    const { height } = decode('quick_size', a, [['height', 'number']]);
    ctx.state.dev.windows.push({
      op: 'quick_size',
      height,
      logical: Math.min(564, Math.max(140, height)),
    });
    return null;
  },
  prefs: (ctx) => prefsOf(ctx.state.dev),
  set_pref(ctx, a) {
    const { name, on } = decode('set_pref', a, [
      ['name', 'string'],
      ['on', 'boolean'],
    ]);
    const dev = ctx.state.dev;
    if ((name === 'autostart' || name === 'hotkey') && !ctx.options.prefsLocked.includes(name))
      dev.prefs[name] = on;
    return prefsOf(dev);
  },
  tray_update(ctx, a) {
    const table = [
      ['rgba', 'bytes'],
      ['size', 'u32'],
      ['tooltip', 'string'],
      ['labels', 'strings'],
    ];
    const { rgba, size, tooltip, labels } = decode('tray_update', a, table);
    const tray = ctx.state.dev.tray;
    if (size >= 1 && size <= 256 && rgba.length === size * size * 4) {
      tray.picture = { size, rgba: Buffer.from(rgba).toString('base64') };
    }
    tray.tooltip = tooltip;
    if (labels.length === 3) tray.labels = labels;
    tray.calls += 1;
    return null;
  },
};

async function handleDev(ctx, req, res, command, record) {
  if (req.method !== 'POST') return sendText(res, 405, 'POST only');
  const fn = Object.hasOwn(COMMANDS, command) ? COMMANDS[command] : null;
  if (!fn) return sendText(res, 404, `command ${command} not found`);
  const args = record.json === undefined && record.body.length === 0 ? {} : record.json;
  if (!args || typeof args !== 'object' || Array.isArray(args)) {
    return sendText(res, 400, `invalid args for command \`${command}\`: expected an object`);
  }
  try {
    const answer = await fn(ctx, args);
    // Keys in ascending order, as every object the native side writes.
    return sendText(
      res,
      200,
      sortedJson(answer === undefined ? null : answer),
      'application/json; charset=utf-8',
    );
  } catch (e) {
    if (e instanceof ArgError) return sendText(res, 400, e.message);
    throw e;
  }
}

module.exports = { handleDev, completeSignIn };
