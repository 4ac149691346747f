// Main window page. Loaded after core.js; shares its globals.
'use strict';

const $ = (sel, within = document) => within.querySelector(sel);

// The first element of some markup.
function el(...pieces) {
  const t = document.createElement('template');
  setMarkup(t, ...pieces);
  return t.content.firstElementChild;
}

const root = document.getElementById('app');

// Build settings, injected by the shell (or the stand-in) before any page script.
const buildConfig = () => window.TOLVERA_CONFIG || {};
const webApp = () => String(buildConfig().webOrigin || '') + '/';

// For calls whose outcome nobody reads: a refusal must not surface as an unhandled rejection.
function quietly(fn) {
  try {
    Promise.resolve(fn()).catch(() => {});
  } catch (_) {
    // Same as a rejection.
  }
}

// What belongs to one sign-in: a sign-out replaces all of it at once (`forget`).
function signInState() {
  return {
    me: null,
    day: null,
    messages: [],
    chatLoaded: false,
    photo: null,
    photos: new Map(),
    // The highest id the thread's own answers ("/chat" and the since path) brought. The poll
    // asks from here, not from the last message shown: a sent message may stand beyond
    // answers not seen yet.
    seenId: 0,
    // Ids whose retry request is on its way: one each, however often it is clicked.
    retrying: new Set(),
    // Ids of the pictures asked for and not yet answered: one request each.
    photoAsks: new Set(),
    dayTimer: null,
    // True while the chat's polling loop is to run.
    pollOn: false,
    // Wakes the polling loop while it sleeps for want of anything to watch.
    wakePoll: () => {},
  };
}

// The page's one state record. Besides the sign-in's own part: the preferences, which belong
// to this computer; whether a chat message is on its way; the sign-out under way (a second
// one joins it instead of asking the service again); the open account sheet; and the starts
// of each kind of work whose late answers are dropped (see `stillCurrent`), which only
// ever count up.
const state = {
  prefs: { autostart: false, hotkey: true },
  sending: false,
  signingOut: null,
  sheet: null,
  rounds: {
    // Every sign-out: an answer asked for before it is not taken in after it.
    signIn: 0,
    // Every drawing of the sign-in form: an answer for a stage the user has left is dropped.
    form: 0,
    // Every picture chosen: only the last one chosen may become the waiting picture.
    attach: 0,
    // Every polling loop started: only the newest may run.
    poll: 0,
    // Every view of the account sheet drawn, and its closing.
    sheet: 0,
  },
  ...signInState(),
};

// An answer that belongs to the sign-in in force now, not to one a sign-out ended since.
const sameSignIn = () => stillCurrent(() => state.rounds.signIn);

const line24 = (body) =>
  raw(
    '<svg viewBox="0 0 24 24" width="24" height="24" fill="none" stroke="currentColor" stroke-width="2"' +
      ` stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`,
  );

// Eight teeth, each a trapezoid on a ring of radius 7.
function gearOutline() {
  const pt = (deg, r) => {
    const a = (deg * Math.PI) / 180;
    return `${(12 + r * Math.cos(a)).toFixed(2)} ${(12 + r * Math.sin(a)).toFixed(2)}`;
  };
  const pts = [];
  for (let k = 0; k < 8; k++) {
    const a = k * 45;
    pts.push(pt(a - 17, 7), pt(a - 10, 9.6), pt(a + 10, 9.6), pt(a + 17, 7));
  }
  return 'M' + pts.join('L') + 'Z';
}

const ICON = {
  logo: (size, color = 'currentColor') =>
    raw(
      `<svg class="logo" viewBox="0 0 64 64" width="${size}" height="${size}" fill="none" aria-hidden="true">` +
        '<circle cx="32" cy="32" r="29" stroke="#f2a541" stroke-width="4.2"/>' +
        `<path d="M20 23.5h24M32 23.5v16.5a5 5 0 0 0 5 5h1.5" stroke="${color}" stroke-width="4.8"` +
        ' stroke-linecap="round" stroke-linejoin="round"/></svg>',
    ),
  apple: raw(
    '<svg viewBox="0 0 24 24" width="18" height="18" fill="currentColor" aria-hidden="true">' +
      '<path d="M16.37 1.43c0 1.14-.49 2.27-1.18 3.08-.74.9-1.99 1.57-2.99 1.57-.12 0-.23-.02-.3-.03-.01-.06' +
      '-.04-.22-.04-.39 0-1.15.57-2.27 1.21-2.98.8-.94 2.14-1.64 3.25-1.68.03.13.05.28.05.43zm4.56 15.71c-.03' +
      '.07-.46 1.58-1.52 3.12-.94 1.34-1.94 2.71-3.43 2.71-1.52 0-1.9-.88-3.63-.88-1.7 0-2.3.91-3.67.91-1.38' +
      ' 0-2.33-1.26-3.43-2.8-1.29-1.82-2.32-4.63-2.32-7.28 0-4.28 2.8-6.55 5.55-6.55 1.45 0 2.68.95 3.6.95.87' +
      ' 0 2.22-1.01 3.9-1.01.61 0 2.89.06 4.37 2.19-.13.09-2.38 1.37-2.38 4.19 0 3.26 2.85 4.42 2.96 4.45z"/></svg>',
  ),
  google: raw(
    '<svg viewBox="0 0 48 48" width="18" height="18" aria-hidden="true">' +
      '<path fill="#EA4335" d="M24 9.5c3.54 0 6.71 1.22 9.21 3.6l6.85-6.85C35.9 2.38 30.47 0 24 0 14.62 0 6.51' +
      ' 5.38 2.56 13.22l7.98 6.19C12.43 13.72 17.74 9.5 24 9.5z"/>' +
      '<path fill="#4285F4" d="M46.98 24.55c0-1.57-.15-3.09-.38-4.55H24v9.02h12.94c-.58 2.96-2.26 5.48-4.78' +
      ' 7.18l7.73 6c4.51-4.18 7.09-10.36 7.09-17.65z"/>' +
      '<path fill="#FBBC05" d="M10.53 28.59c-.48-1.45-.76-2.99-.76-4.59s.27-3.14.76-4.59l-7.98-6.19C.92 16.46 0' +
      ' 20.12 0 24c0 3.88.92 7.54 2.56 10.78l7.97-6.19z"/>' +
      '<path fill="#34A853" d="M24 48c6.48 0 11.93-2.13 15.89-5.81l-7.73-6c-2.15 1.45-4.92 2.3-8.16 2.3-6.26' +
      ' 0-11.57-4.22-13.47-9.91l-7.98 6.19C6.51 42.62 14.62 48 24 48z"/></svg>',
  ),
  image: line24(
    '<rect x="3" y="4" width="18" height="16" rx="3"/><circle cx="8.5" cy="9.5" r="1.6"/>' +
      '<path d="M3.5 17.5l5-4.5 3.5 3 3.5-4 5 5"/>',
  ),
  up: line24('<path d="M12 19V5M6 11l6-6 6 6"/>'),
  gear: line24(`<path d="${gearOutline()}"/><circle cx="12" cy="12" r="2.8"/>`),
};

// The name shown for an account: its first name, else the part of the address before "@".
const nameOf = (me) => me.first_name || String(me.email || '').split('@')[0];

function avatar(me) {
  if (me.photo_url) return markup`<img src="${me.photo_url}" alt="">`;
  const first = [...nameOf(me)][0] || '';
  return markup`${first.toUpperCase()}`;
}

async function boot() {
  // Development switch: nothing in the program defines it.
  if (typeof DEV_THEME !== 'undefined')
    document.documentElement.setAttribute('data-theme', DEV_THEME);
  document.documentElement.lang = Lang.current;
  try {
    const prefs = await Bridge.prefs();
    if (prefs && typeof prefs === 'object') state.prefs = prefs;
  } catch (_) {
    // The switches start from their defaults.
  }
  await Bridge.setLang(Lang.current);
  if (!(await Bridge.hasToken())) return showGate();
  const res = await Bridge.api('GET', '/me');
  if (res.status === 401) {
    // A token file that cannot be removed still leaves a dead sign-in: the form shows.
    await Bridge.setToken(null).catch(() => {});
    return showGate();
  }
  if (res.status === 200) apply(res.data);
  showMain();
}

function apply(box) {
  if (!box || !box.me) return;
  state.me = box.me;
  const locale = box.me.locale;
  if ((locale === 'ro' || locale === 'en') && locale !== Lang.current) {
    Lang.current = locale;
    quietly(() => Bridge.setLang(locale));
  }
  document.documentElement.lang = Lang.current;
}

// False when the token could not be stored (a full or read-only data folder): the
// caller's stage stays, with its error line.
async function signedIn(box) {
  box = isRecord(box) ? box : {};
  try {
    await Bridge.setToken(box.token);
  } catch (_) {
    return false;
  }
  apply(box);
  await Bridge.showMain().catch(() => {});
  showMain();
  return true;
}

const notStored = () => T('Ceva n-a mers. Mai încearcă o dată.');

function signOut(tell = true) {
  if (!state.signingOut) {
    state.signingOut = forget(tell).finally(() => {
      state.signingOut = null;
    });
  }
  return state.signingOut;
}

async function forget(tell) {
  // The sheet shows the account that is going: it never outlives the sign-out.
  closeSheet(false);
  if (tell) await Bridge.api('POST', '/auth/logout');
  await Bridge.setToken(null);
  state.rounds.signIn += 1;
  clearInterval(state.dayTimer);
  // A loop asleep ends now; a running one at its next turn.
  state.wakePoll();
  Object.assign(state, signInState());
  tray();
  quietly(() => Bridge.emit('session'));
  showGate();
}

function showMain() {
  root.className = '';
  const me = state.me;
  if (!me) {
    root.className = 'loading';
    setMarkup(root, null);
    retryBoot();
    return;
  }
  if (me.ready !== true || me.needs_ai_consent === true || me.needs_consent === true) {
    showSteps();
    return;
  }
  // The two lists scroll: a keyboard can reach them, and they are named for a screen reader.
  setMarkup(
    root,
    markup`<div class="main"><aside class="side"><div id="top" class="top"></div>`,
    markup`<div id="meals" class="meals" role="region" tabindex="0" aria-label="${T('Mesele de azi')}"></div>`,
    markup`<button id="me" class="me"></button></aside><section id="chat" class="chat">`,
    markup`<header><h2>${T('Discuție')}</h2><span id="date"></span></header>`,
    markup`<div id="thread" class="thread" role="region" tabindex="0" aria-label="${T('Discuție')}"></div>`,
    markup`<div id="composer" class="composer"></div>`,
    markup`<div class="dropzone">${T('Lasă poza aici')}</div></section></div>`,
  );
  $('#me').addEventListener('click', () => showAccount());
  drawMe();
  drawDay();
  drawComposer();
  drawThread();
  keepBottom($('#thread'));
  wireRetry($('#thread'));
  wireDrop();
  refreshDay();
  loadChat();
  clearInterval(state.dayTimer);
  state.dayTimer = setInterval(refreshDay, 60000);
  if (!state.pollOn) {
    state.pollOn = true;
    poll();
  }
  quietly(() => Bridge.emit('session'));
}

// The service could not be asked at start: try again quietly until it settles the sign-in.
async function retryBoot() {
  for (;;) {
    await sleep(4000);
    const res = await Bridge.api('GET', '/me');
    if (res.status === 401) return signOut(false);
    if (res.status === 200) {
      apply(res.data);
      return showMain();
    }
  }
}

function showGate() {
  root.className = '';
  const tagline = T('Jurnalul tău de mâncare, cu asistenta alături');
  const cut = tagline.indexOf(', ');
  const heading =
    cut < 0
      ? markup`${tagline}`
      : markup`${tagline.slice(0, cut)},<br><em>${tagline.slice(cut + 2)}</em>`;
  setMarkup(
    root,
    markup`<div class="gate"><div class="hero">`,
    markup`<div class="brand">${ICON.logo(38, '#fff')}Tolvera</div>`,
    markup`<div class="rings">${raw(ringsSVG([0.72, 0.56, 0.44], 420))}</div>`,
    markup`<h1>${heading}</h1></div><div id="form" class="form"></div></div>`,
  );
  gateForm();
}

function gateForm(sent = null, error = null) {
  const form = $('#form');
  if (!form) return;
  state.rounds.form += 1;
  if (sent) return codeStage(form, sent, error);
  setMarkup(
    form,
    markup`<h2>Tolvera</h2>`,
    markup`<button class="ghost provider apple" data-via="apple">${ICON.apple}${T('Continuă cu Apple')}</button>`,
    markup`<button class="ghost provider" data-via="google">${ICON.google}${T('Continuă cu Google')}</button>`,
    markup`<div class="or">${T('sau')}</div>`,
    markup`<p>${T('Scrie emailul și îți trimitem un cod. Fără parolă.')}</p>`,
    markup`<label class="box"><input id="email" type="email" autocomplete="username" spellcheck="false"`,
    markup` placeholder="${T('Email')}"></label>`,
    markup`<div id="err" class="err" role="alert">${error}</div>`,
    markup`<button id="go" class="amber">${T('Trimite codul')}</button>`,
  );
  const field = $('#email', form);
  const go = $('#go', form);
  const err = $('#err', form);
  const fail = (text) => {
    go.classList.remove('busy');
    err.textContent = text;
  };
  const submit = async () => {
    const email = field.value.trim();
    if (!email || go.classList.contains('busy')) return;
    const current = stillCurrent(() => state.rounds.form);
    go.classList.add('busy');
    err.textContent = '';
    const res = await Bridge.api('POST', '/auth/email', { email, locale: Lang.current });
    if (!current()) return;
    if (res.status !== 200) return fail(message(res));
    if (!(res.data && res.data.demo === true)) return gateForm(email);
    // A demo account gets no mail: its code is a setting of the build.
    const device = await Bridge.device();
    const code = String(buildConfig().demoCode || '');
    const signed = await Bridge.api('POST', '/auth/code', { email, code, device });
    if (!current()) return;
    if (signed.status !== 200) return fail(message(signed));
    if (!(await signedIn(signed.data)) && current()) fail(notStored());
  };
  go.addEventListener('click', submit);
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') submit();
  });
  form.querySelectorAll('[data-via]').forEach((b) => {
    b.addEventListener('click', () => viaWeb(b.dataset.via));
  });
  field.focus();
}

function codeStage(form, sent, error) {
  // No length limit on the field: it would cut a pasted " 123456" before the digits are kept.
  setMarkup(
    form,
    markup`<h2>Tolvera</h2>`,
    markup`<p>${T('Am trimis un cod de 6 cifre la %@.', sent)}</p>`,
    markup`<label class="box code"><input id="code" inputmode="numeric" autocomplete="one-time-code"`,
    markup` placeholder="••••••"></label>`,
    markup`<div id="err" class="err" role="alert">${error}</div>`,
    markup`<button id="go" class="amber">${T('Intră')}</button>`,
    markup`<button id="other" class="quiet">${T('Alt email')}</button>`,
  );
  const field = $('#code', form);
  const go = $('#go', form);
  const err = $('#err', form);
  const submit = async () => {
    const code = field.value;
    if (code.length < 6 || go.classList.contains('busy')) return;
    const current = stillCurrent(() => state.rounds.form);
    go.classList.add('busy');
    err.textContent = '';
    const device = await Bridge.device();
    const res = await Bridge.api('POST', '/auth/code', { email: sent, code, device });
    if (!current()) return;
    if (res.status === 200 && (await signedIn(res.data))) return;
    if (!current()) return;
    go.classList.remove('busy');
    err.textContent = res.status === 200 ? notStored() : message(res);
    // Selected, so the next code typed replaces the wrong one.
    field.focus();
    field.select();
  };
  field.addEventListener('input', () => {
    const digits = field.value.replace(/[^0-9]/g, '').slice(0, 6);
    if (digits !== field.value) field.value = digits;
    if (digits.length === 6) submit();
  });
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') submit();
  });
  go.addEventListener('click', submit);
  $('#other', form).addEventListener('click', () => gateForm());
  field.focus();
}

async function viaWeb(via) {
  const form = $('#form');
  if (!form) return;
  state.rounds.form += 1;
  // The spinner's head takes the text colour: the same ink as on amber in light, readable in dark.
  setMarkup(
    form,
    markup`<h2>Tolvera</h2>`,
    markup`<p>${T('Termină intrarea în browser, apoi revino aici.')}</p>`,
    markup`<div class="amber busy" style="background:none;--amber-ink:var(--ink)"></div>`,
    markup`<button id="cancel" class="quiet">${T('Renunță')}</button>`,
  );
  // The screen changes only when the waiting sign-in answers.
  $('#cancel', form).addEventListener('click', () => quietly(() => Bridge.cancelSignIn()));
  const res = await Bridge.webSignIn(via);
  if (res.status === 200) {
    // Nothing waits in the browser any more: the e-mail stage is where to try again.
    if (!(await signedIn(res.data))) gateForm(null, notStored());
    return;
  }
  gateForm(null, res.status === -1 ? null : T('Intrarea nu a mers. Mai încearcă o dată.'));
}

function showSteps() {
  root.className = '';
  setMarkup(
    root,
    markup`<div class="center"><div class="panel">${ICON.logo(64)}`,
    markup`<p>${T('Contul tău mai are câțiva pași de făcut. Termină-i în browser, apoi revino aici.')}</p>`,
    markup`<button id="open" class="amber">${T('Deschide în browser')}</button>`,
    markup`<button id="done" class="quiet accent">${T('Am terminat')}</button>`,
    markup`<button id="out" class="quiet">${T('Ieși din cont')}</button></div></div>`,
  );
  $('#open').addEventListener('click', () => quietly(() => Bridge.open(webApp())));
  const done = $('#done');
  done.addEventListener('click', async () => {
    if (done.classList.contains('busy')) return;
    done.classList.add('busy');
    const res = await Bridge.api('GET', '/me');
    done.classList.remove('busy');
    // Signed out or redrawn meanwhile: this screen is gone.
    if (res.status !== 200 || !done.isConnected) return;
    apply(res.data);
    showMain();
  });
  const out = $('#out');
  out.addEventListener('click', () => {
    out.classList.add('busy');
    // A token file that cannot be changed keeps this screen: it is not busy any more then.
    signOut()
      .catch(() => {})
      .finally(() => out.classList.remove('busy'));
  });
}

// ---- chat ----

const sameId = (a, b) => String(a) === String(b);
const byId = (id) => state.messages.find((m) => sameId(m.id, id));
const highestId = (list, from) =>
  list.reduce((top, m) => (Number(m.id) > top ? Number(m.id) : top), from);

// "assistant", "who" (another person) or "user" (the user's own).
function bubbleKind(m) {
  if (m.role === 'assistant') return 'assistant';
  return m.who ? 'who' : 'user';
}

async function loadChat() {
  const current = sameSignIn();
  const res = await Bridge.api('GET', '/chat').catch(noReply);
  // Signed out meanwhile: this thread belongs to an account that is gone.
  if (!current()) return;
  if (res.status === 200) {
    state.messages = chatMessages(isRecord(res.data) ? res.data.messages : null);
    state.seenId = highestId(state.messages, 0);
  }
  state.chatLoaded = true;
  threadChanged(true);
}

// The thread changed: it is drawn, and a polling loop asleep for want of anything to watch
// wakes, since one of the user's messages may be waiting now.
function threadChanged(jump = false) {
  state.wakePoll();
  drawThread(jump);
}

function waiting() {
  return state.messages.some((m) => m.role === 'user' && !m.who && m.status === 'pending');
}

function bubble(m) {
  const kind = bubbleKind(m);
  const failed = m.status === 'failed';
  const url = m.photo ? state.photos.get(m.id) : null;
  return markup`<div class="msg ${kind}${failed ? ' failed' : ''}">${[
    kind === 'who' && markup`<span class="by">${m.who}</span>`,
    m.photo ? markup`<img data-photo="${m.id}" alt=""${url ? markup` src="${url}"` : null}>` : null,
    raw(rich(m.body)),
  ]}</div>`;
}

async function retry(id) {
  const key = String(id);
  const asks = state.retrying;
  if (asks.has(key)) return;
  asks.add(key);
  const current = sameSignIn();
  await Bridge.api('POST', '/chat/' + id + '/retry').catch(noReply);
  asks.delete(key);
  if (!current()) return;
  const m = byId(id);
  if (m) m.status = 'pending';
  threadChanged(true);
}

// Redraws may replace the image elements: the answer goes to the one showing the picture
// when it comes, and a redraw meanwhile does not ask again.
function fetchPhoto(id) {
  const key = String(id);
  const asks = state.photoAsks;
  if (asks.has(key)) return;
  asks.add(key);
  const current = sameSignIn();
  Bridge.photo(id)
    .catch(() => null)
    .then((url) => {
      asks.delete(key);
      if (typeof url !== 'string' || !url || !current()) return;
      state.photos.set(id, url);
      const box = $('#thread');
      if (!box) return;
      box.querySelectorAll('img[data-photo]').forEach((img) => {
        if (img.dataset.photo !== key) return;
        img.src = url;
        // The bubble no longer shows what it was drawn from: the next redraw compares it.
        const bubble = img.closest('[data-key]');
        if (bubble) bubble.drawn = null;
      });
    });
}

// The thread's pieces in order, each with a key that stays with its message across
// redraws: [key, markup].
function threadParts() {
  const parts = [];
  const seen = new Map();
  for (const m of state.messages) {
    // Two messages under one id still get a piece each.
    const id = String(m.id);
    const n = (seen.get(id) || 0) + 1;
    seen.set(id, n);
    const key = n > 1 ? `${id}#${n}` : id;
    parts.push(['m' + key, bubble(m)]);
    if (m.status === 'failed' && bubbleKind(m) === 'user') {
      parts.push([
        'r' + key,
        markup`<button class="retry" data-retry="${m.id}">${T('Nu s-a trimis. Încearcă din nou')}</button>`,
      ]);
    }
  }
  if (waiting()) {
    parts.push([
      'typing',
      markup`<div class="typing" role="status" aria-label="${T('Asistenta scrie…')}"><i></i><i></i><i></i></div>`,
    ]);
  }
  return parts;
}

// Makes `node` look like `fresh` without replacing it, so that its entry animation does
// not play again and a picture already shown stays.
function patchNode(node, fresh) {
  for (const a of [...node.attributes]) {
    if (a.name !== 'data-key' && !fresh.hasAttribute(a.name)) node.removeAttribute(a.name);
  }
  for (const a of [...fresh.attributes]) {
    if (node.getAttribute(a.name) !== a.value) node.setAttribute(a.name, a.value);
  }
  if (node.innerHTML !== fresh.innerHTML) node.replaceChildren(...fresh.childNodes);
}

function drawThread(jump = false) {
  const box = $('#thread');
  if (!box) return;
  const near = nearBottom(box);
  if (!state.chatLoaded) {
    box.replaceChildren();
    return;
  }
  if (!state.messages.length) {
    setMarkup(
      box,
      markup`<div class="hello">${raw(ringsSVG([0.7, 0.5, 0.35], 72))}`,
      markup`<p>${T('Spune-i asistentei ce ai mâncat și ea notează în jurnal.')}</p></div>`,
    );
    return;
  }
  // Bubbles that did not change keep their elements: only new ones come in with their
  // animation, and a long thread is not rebuilt for one changed status.
  const old = new Map();
  for (const node of [...box.children]) {
    if (node.dataset.key) old.set(node.dataset.key, node);
    else node.remove();
  }
  let at = box.firstElementChild;
  for (const [key, piece] of threadParts()) {
    let node = old.get(key);
    old.delete(key);
    if (!node) {
      node = el(piece);
      node.dataset.key = key;
      node.drawn = piece.text;
    } else if (node.drawn !== piece.text) {
      patchNode(node, el(piece));
      node.drawn = piece.text;
    }
    if (node === at) at = at.nextElementSibling;
    else box.insertBefore(node, at);
  }
  for (const node of old.values()) node.remove();

  box.querySelectorAll('img[data-photo]:not([src])').forEach((img) => {
    const m = byId(img.dataset.photo);
    if (m) fetchPhoto(m.id);
  });
  if (jump || near) box.scrollTop = box.scrollHeight;
}

// One listener for every retry button the thread will hold.
function wireRetry(box) {
  box.addEventListener('click', (e) => {
    const button = e.target.closest('[data-retry]');
    if (!button || !box.contains(button)) return;
    // The id as the service wrote it, for the command that wants a number.
    const m = byId(button.dataset.retry);
    if (m) retry(m.id);
  });
}

function growText(ta) {
  ta.style.height = '';
  ta.style.height = Math.min(ta.scrollHeight, 140) + 'px';
}

// The first picture file a paste carries, from its files or, failing that, its items.
function pastedImage(data) {
  if (!data) return null;
  const files = Array.from(data.files || []);
  for (const item of Array.from(data.items || [])) {
    if (item.kind === 'file') files.push(item.getAsFile());
  }
  return files.find((f) => f && f.type.startsWith('image/')) || null;
}

function drawComposer() {
  const box = $('#composer');
  if (!box) return;
  const pick = T('Adaugă o poză');
  setMarkup(
    box,
    markup`<div id="thumb"></div>`,
    markup`<div id="cerr" class="err" role="alert" style="margin:0 0 8px 6px"></div>`,
    markup`<div class="box">`,
    markup`<button id="pick" class="icon" title="${pick}" aria-label="${pick}">${ICON.image}</button>`,
    markup`<textarea id="text" rows="1" placeholder="${T('Scrie ce ai mâncat sau trage aici o poză')}"></textarea>`,
    markup`<button id="send" class="icon send" aria-label="${T('Trimite')}">${ICON.up}</button>`,
    markup`</div>`,
    markup`<input id="file" type="file" accept="image/*" hidden>`,
  );

  const ta = $('#text', box);
  const file = $('#file', box);
  ta.addEventListener('input', () => growText(ta));
  ta.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.shiftKey || composing(e)) return;
    e.preventDefault();
    send();
  });
  ta.addEventListener('paste', (e) => {
    const img = pastedImage(e.clipboardData);
    if (!img) return;
    e.preventDefault();
    attach(img);
  });
  $('#send', box).addEventListener('click', () => send());
  $('#pick', box).addEventListener('click', () => file.click());
  file.addEventListener('change', () => {
    const chosen = file.files && file.files[0];
    if (chosen) attach(chosen);
    file.value = '';
  });
  drawThumb();
  ta.focus();
}

// True when the thread's view is within 80 px of its bottom.
function nearBottom(thread) {
  return thread.scrollHeight - thread.scrollTop - thread.clientHeight < 80;
}

// A thread read at its bottom stays there when the window (and with it the thread) changes size.
function keepBottom(thread) {
  let pinned = true;
  thread.addEventListener('scroll', () => {
    pinned = nearBottom(thread);
  });
  new ResizeObserver(() => {
    if (pinned) thread.scrollTop = thread.scrollHeight;
  }).observe(thread);
}

function drawThumb() {
  const box = $('#thumb');
  if (!box) return;
  // The thumbnail changes the composer's height; a thread read at its bottom stays there.
  const thread = $('#thread');
  const pinned = thread && nearBottom(thread);
  if (!state.photo) {
    setMarkup(box);
  } else {
    setMarkup(
      box,
      markup`<div class="thumb"><img src="${state.photo.url}" alt="">`,
      markup`<button aria-label="${T('Scoate poza')}">×</button></div>`,
    );
    $('button', box).addEventListener('click', () => {
      state.photo = null;
      drawThumb();
    });
  }
  if (pinned) thread.scrollTop = thread.scrollHeight;
}

function showChatError(text) {
  const line = $('#cerr');
  if (line) line.textContent = text;
}

// Shrinks the picture to at most 1600 px on its longer side and re-encodes it as JPEG.
async function attach(file) {
  state.rounds.attach += 1;
  const chosen = stillCurrent(() => state.rounds.attach);
  const sameAccount = sameSignIn();
  const stale = () => !chosen() || !sameAccount();
  let url;
  try {
    const bitmap = await createImageBitmap(file);
    if (stale()) return;
    const scale = Math.min(1, 1600 / Math.max(bitmap.width, bitmap.height));
    const canvas = document.createElement('canvas');
    canvas.width = Math.round(bitmap.width * scale);
    canvas.height = Math.round(bitmap.height * scale);
    const g = canvas.getContext('2d');
    // JPEG has no transparency: what is see-through in the picture turns white, not black.
    g.fillStyle = '#fff';
    g.fillRect(0, 0, canvas.width, canvas.height);
    g.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    if (bitmap.close) bitmap.close();
    url = canvas.toDataURL('image/jpeg', 0.85);
    // A canvas too large to encode gives "data:," instead of failing.
    if (!url.startsWith('data:image/jpeg')) throw new Error('not encoded');
  } catch (_) {
    if (!stale()) showChatError(T('Poza e prea mare sau nu e o imagine.'));
    return;
  }
  state.photo = { url, b64: url.slice(url.indexOf(',') + 1) };
  showChatError('');
  drawThumb();
  const ta = $('#text');
  if (ta) ta.focus();
}

function wireDrop() {
  const col = $('#chat');
  if (!col) return;
  // Entering a child fires enter before the parent's leave: count, don't toggle.
  let depth = 0;
  col.addEventListener('dragenter', (e) => {
    e.preventDefault();
    depth += 1;
    col.classList.add('drag');
  });
  col.addEventListener('dragover', (e) => e.preventDefault());
  col.addEventListener('dragleave', () => {
    depth -= 1;
    if (depth <= 0) {
      depth = 0;
      col.classList.remove('drag');
    }
  });
  col.addEventListener('drop', (e) => {
    e.preventDefault();
    depth = 0;
    col.classList.remove('drag');
    const files = Array.from((e.dataTransfer && e.dataTransfer.files) || []);
    const img = files.find((f) => f.type.startsWith('image/'));
    if (img) attach(img);
  });
}

function setSendEnabled(on) {
  const button = $('#send');
  if (button) button.disabled = !on;
}

async function send() {
  const ta = $('#text');
  if (!ta) return;
  const text = ta.value.trim();
  if ((!text && !state.photo) || state.sending) return;
  state.sending = true;
  setSendEnabled(false);
  showChatError('');

  const typed = ta.value;
  const photo = state.photo;
  const current = sameSignIn();
  const res = await Bridge.chatSend(text, photo ? photo.b64 : null).catch(noReply);
  state.sending = false;
  setSendEnabled(true);
  if (!current()) return;
  if (res.status === 401) {
    signOut(false);
    return;
  }
  if (res.status !== 200 && res.status !== 201) {
    showChatError(message(res));
    return;
  }

  // Only what was sent leaves the composer: what was typed or chosen meanwhile stays.
  const box = $('#text');
  if (box) {
    box.value = box.value.startsWith(typed)
      ? box.value.slice(typed.length).replace(/^\s+/, '')
      : box.value;
    growText(box);
  }
  if (state.photo === photo) state.photo = null;
  drawThumb();
  const stored =
    isRecord(res.data) && isRecord(res.data.message) ? chatMessage(res.data.message) : null;
  if (!stored || stored.id == null) {
    // Taken, but the answer was lost on the way: the service's thread says what it holds.
    loadChat();
    return;
  }
  if (photo) state.photos.set(stored.id, photo.url);
  if (!byId(stored.id)) state.messages.push(stored);
  threadChanged(true);
}

// Applies one answer of the since path; true when the thread changed.
function mergeSince(data) {
  if (!isRecord(data)) return false;
  let changed = false;
  for (const [id, status] of Object.entries(isRecord(data.status) ? data.status : {})) {
    if (typeof status !== 'string') continue;
    const m = byId(id);
    if (m && m.status !== status) {
      m.status = status;
      changed = true;
    }
  }
  for (const fresh of chatMessages(data.heard)) {
    const at = state.messages.findIndex((m) => sameId(m.id, fresh.id));
    if (at >= 0) {
      state.messages[at] = fresh;
      changed = true;
    }
  }
  let fromAssistant = false;
  const fresh = chatMessages(data.messages);
  state.seenId = highestId(fresh, state.seenId);
  for (const m of fresh) {
    if (byId(m.id)) continue;
    // In id order: a message the poll brings late may belong before one a send put in.
    const at = state.messages.findIndex((o) => Number(o.id) > Number(m.id));
    state.messages.splice(at < 0 ? state.messages.length : at, 0, m);
    changed = true;
    if (m.role === 'assistant') fromAssistant = true;
  }
  if (fromAssistant) refreshDay();
  return changed;
}

// Hidden with nothing pending, a turn of the poll only counts itself idle: the
// loop then sleeps until the page shows or the thread changes (a message may
// be waiting now), instead of waking every 2 s for nothing. The turns slept
// through still count, and the next turn keeps to the 2-second beat.
function pause() {
  if (!document.hidden || waiting()) return sleep(2000).then(() => 0);
  const start = Date.now();
  return new Promise((resolve) => {
    const wake = () => {
      document.removeEventListener('visibilitychange', wake);
      state.wakePoll = () => {};
      resolve();
    };
    document.addEventListener('visibilitychange', wake);
    state.wakePoll = wake;
  }).then(() => {
    const slept = Date.now() - start;
    return sleep(2000 - (slept % 2000)).then(() => Math.floor(slept / 2000));
  });
}

// Only the newest polling loop may run: a sign-out and a new main screen inside
// one pause would otherwise leave the old loop going beside the new one.
async function poll() {
  state.rounds.poll += 1;
  const newest = stillCurrent(() => state.rounds.poll);
  const current = () => state.pollOn && newest();
  let idle = 0;
  while (current()) {
    idle += await pause();
    if (!current()) return;
    if (!state.chatLoaded) continue;
    if (!waiting()) {
      idle += 1;
      if (idle < 10 || document.hidden) continue;
    }
    idle = 0;

    const last = state.seenId;
    const ids = state.messages
      .filter((m) => m.status === 'pending' && !m.who)
      .map((m) => m.id)
      .join(',');
    const res = await Bridge.api('GET', '/chat/since/' + last + '?watch=' + ids).catch(noReply);
    // Signed out while asking: the answer belongs to a thread that is gone.
    if (!current()) return;
    if (res.status === 401) {
      signOut(false);
      return;
    }
    if (res.status !== 200) continue;
    // Whatever the answer holds, the loop goes on while it is to run.
    try {
      if (mergeSince(res.data)) drawThread();
    } catch (_) {
      // Skipped like a failed turn.
    }
  }
}
// ---- end chat ----

function drawMe() {
  const button = $('#me');
  if (!button || !state.me) return;
  setMarkup(
    button,
    markup`<span class="ava">${avatar(state.me)}</span>`,
    markup`<div><b>${nameOf(state.me)}</b><small>${T('Cont și setări')}</small></div>${ICON.gear}`,
  );
}

// A number the service may leave out or send broken: anything but a finite number counts as none.
const figure = (v) => (num(v) == null ? '–' : Fmt.int(v));
// The day as "YYYY-MM-DD" when it names a real date, else null.
function isoDay(text) {
  if (typeof text !== 'string' || !/^\d{4}-\d{2}-\d{2}$/.test(text)) return null;
  return Number.isNaN(new Date(text + 'T12:00:00').getTime()) ? null : text;
}

function legendRow(label, color, value, target, unit) {
  const of = num(target) == null ? '' : '/ ' + Fmt.int(target) + unit;
  return markup`<div><i style="background:var(${color})"></i>${T(label)}<strong>${figure(value)}</strong><small>${of}</small></div>`;
}

function barRow(label, color, value, target) {
  const of = num(target) == null ? ' g' : ' / ' + Fmt.int(target) + ' g';
  return markup`<div class="bar"><span>${T(label)}<b>${figure(value) + of}</b></span><u><s style="width:${share(value, target) * 100}%;background:var(${color})"></s></u></div>`;
}

function mealRow(e) {
  const by = textOr(e.by);
  return markup`<div class="meal"><div><b>${textOr(e.name)}</b><small>${textOr(e.time)}${by != null && ' · ' + by}</small></div><em>${figure(e.kcal)} kcal</em></div>`;
}

function drawDay() {
  const top = $('#top');
  if (!top) return;
  const d = isRecord(state.day) ? state.day : null;
  // Before the first answer, or with a day the service wrote wrong, the day is today's date in UTC.
  const today = isoDay(d && d.today) || new Date().toISOString().slice(0, 10);
  const weekday = new Intl.DateTimeFormat(Lang.locale, { weekday: 'long' }).format(
    new Date(today + 'T12:00:00'),
  );
  const got = d && isRecord(d.macros) ? d.macros : {};
  const want = d && isRecord(d.targets) ? d.targets : {};
  const kcal = d ? d.kcal : null;
  const target = d ? d.target_kcal : null;
  setMarkup(
    top,
    markup`<div class="kicker">${T('Azi') + ' · ' + weekday}</div>`,
    markup`<h1>${raw(headline(d))}</h1>`,
    markup`<div class="dial">${raw(ringsSVG(dayShares(d), 118))}<div class="legend">`,
    legendRow('Calorii', '--kcal', kcal, target, ''),
    legendRow('Proteine', '--protein', got.protein, want.protein, ' g'),
    legendRow('Fibre', '--fiber', got.fiber, want.fiber, ' g'),
    markup`</div></div><div class="bars">`,
    barRow('Carbohidrați', '--carbs', got.carbs, want.carbs),
    barRow('Grăsimi', '--fat', got.fat, want.fat),
    markup`</div>`,
  );

  const meals = $('#meals');
  if (meals) {
    const entries = records(d && d.entries);
    const n = entries.length;
    const count = n === 0 ? T('nicio masă') : n === 1 ? T('o masă') : T('%@ mese', n);
    setMarkup(
      meals,
      markup`<div class="kicker">${T('Mesele de azi')}<span>${count}</span></div>`,
      n
        ? entries.map(mealRow)
        : markup`<div class="empty">${T('Încă nu ai notat nimic azi.')}</div>`,
    );
  }
  const date = $('#date');
  if (date) date.textContent = Fmt.weekday(today);
}

async function refreshDay() {
  const current = sameSignIn();
  const res = await Bridge.api('GET', '/day');
  // Signed out meanwhile: the day belongs to a sign-in that is gone.
  if (!current()) return;
  if (res.status === 401) return signOut(false);
  if (res.status !== 200) return;
  state.day = res.data;
  drawDay();
  tray();
}

const darkScheme = matchMedia('(prefers-color-scheme: dark)');

function tray() {
  const d = isRecord(state.day) ? state.day : null;
  let tooltip = 'Tolvera';
  if (d && num(d.target_kcal) != null) {
    // The sign is decided before rounding: 0.4 over reads "over by 0". No calories logged: none.
    const left = d.target_kcal - (num(d.kcal) || 0);
    tooltip +=
      ' · ' +
      (left >= 0 ? T('Mai ai %@ kcal', Fmt.int(left)) : T('Ai trecut cu %@ kcal', Fmt.int(-left)));
  }
  const rgba = trayPixels(d ? share(d.kcal, d.target_kcal) : 0, darkScheme.matches);
  const labels = [T('Deschide Tolvera'), T('Notare rapidă'), T('Închide Tolvera')];
  quietly(() => Bridge.tray(rgba, 64, tooltip, labels));
}

// ---- account sheet ----
// While open, `state.sheet` holds its elements (`veil`, `sheet`, `body`), the control to give
// the focus back to (`opener`), the view shown (`view`: "main" or "remove") and where the
// last press and release on the veil landed.

function accountSheet(me) {
  return el(
    markup`<div class="veil">`,
    markup`<div class="sheet" role="dialog" aria-modal="true" aria-label="${T('Cont și setări')}">`,
    markup`<div class="head"><span class="ava">${avatar(me)}</span>`,
    markup`<div><b>${nameOf(me)}</b><small>${me.email}</small></div>`,
    markup`<button class="x" aria-label="${T('Închide')}">×</button></div>`,
    markup`<div id="sheet" class="body"></div></div></div>`,
  );
}

// The switch is named by the text beside it.
function switchRow(label, pref) {
  return markup`<div class="row"><div id="pref-${pref}">${label}</div><button class="switch" role="switch" data-pref="${pref}" aria-labelledby="pref-${pref}" aria-checked="${String(state.prefs[pref] === true)}"></button></div>`;
}

const FOCUSABLE =
  'button:not(:disabled), input:not(:disabled), [href], [tabindex]:not([tabindex="-1"])';

async function showAccount() {
  // One sheet at most, and none for an account that is going.
  if (!state.me || state.sheet || state.signingOut) return;
  // WebKit does not focus a clicked button: the account button stands in for it.
  const active = document.activeElement;
  const opener = active && active !== document.body ? active : $('#me');
  const veil = accountSheet(state.me);
  document.body.appendChild(veil);
  // The page behind is out of reach while the sheet is open, for a screen reader too.
  root.inert = true;
  const open = {
    veil,
    sheet: $('.sheet', veil),
    body: $('#sheet', veil),
    opener,
    view: 'main',
    downOnVeil: false,
    upOnVeil: false,
  };
  state.sheet = open;
  document.addEventListener('keydown', onSheetKey);
  veil.addEventListener('mousedown', (e) => {
    open.downOnVeil = e.target === veil;
  });
  veil.addEventListener('mouseup', (e) => {
    open.upOnVeil = e.target === veil;
  });
  veil.addEventListener('click', onVeilClick);
  $('.x', veil).addEventListener('click', () => closeSheet());

  sheetMain();
  $('.x', veil).focus();
  const res = await Bridge.api('GET', '/me');
  if (res.status !== 200 || state.sheet !== open) return;
  apply(res.data);
  if (open.view === 'main') sheetMain();
}

// `refocus` false: the screen behind is going too, so nothing gets the focus back.
function closeSheet(refocus = true) {
  const open = state.sheet;
  if (!open) return;
  state.sheet = null;
  // An answer for a view of this sheet finds it gone.
  state.rounds.sheet += 1;
  open.veil.remove();
  root.inert = false;
  document.removeEventListener('keydown', onSheetKey);
  if (refocus && open.opener && open.opener.isConnected && open.opener.focus) open.opener.focus();
}

function onSheetKey(e) {
  if (e.key === 'Escape') closeSheet();
  else if (e.key === 'Tab') trapTab(e);
}

// Only a click that both starts and ends on the veil closes: a press in the code field
// released outside the sheet is no click outside it, nor is a press outside released in it
// (that click goes to the veil, their common ancestor).
function onVeilClick(e) {
  const open = state.sheet;
  if (!open) return;
  const outside = e.target === open.veil && open.downOnVeil && open.upOnVeil;
  open.downOnVeil = false;
  open.upOnVeil = false;
  if (outside) closeSheet();
}

// Tab and Shift+Tab go round the sheet's own controls, never to the page behind it.
function trapTab(e) {
  const all = [...state.sheet.sheet.querySelectorAll(FOCUSABLE)];
  if (!all.length) return;
  const at = all.indexOf(document.activeElement);
  const next = e.shiftKey
    ? at <= 0
      ? all.length - 1
      : at - 1
    : at < 0 || at === all.length - 1
      ? 0
      : at + 1;
  e.preventDefault();
  all[next].focus();
}

// The control in the sheet's body that has the focus, as a selector that finds it again
// after a redraw.
function sheetFocus() {
  const a = document.activeElement;
  if (!a || !state.sheet.body.contains(a)) return null;
  if (a.id) return '#' + a.id;
  return a.dataset.pref ? `[data-pref="${a.dataset.pref}"]` : null;
}

// A view drawn afresh replaces the control that had the focus: the same control takes it
// again where the view still has it, else the view's first one.
function keepSheetFocus(was) {
  const { sheet, body } = state.sheet;
  const same = was && body.querySelector(was);
  if (same) same.focus();
  else if (!sheet.contains(document.activeElement)) {
    const first = body.querySelector(FOCUSABLE);
    if (first) first.focus();
  }
}

async function flipSwitch(button) {
  const name = button.dataset.pref;
  const on = button.getAttribute('aria-checked') !== 'true';
  button.setAttribute('aria-checked', String(on));
  try {
    const prefs = await Bridge.setPref(name, on);
    if (prefs && typeof prefs === 'object') state.prefs = prefs;
  } catch (_) {
    // The native side kept its value; the switch shows it below.
  }
  button.setAttribute('aria-checked', String(state.prefs[name] === true));
}

// Draws a view into the open sheet's body, keeping the focus where it was; gives the check
// that the view is still the one shown.
function drawSheet(view, ...pieces) {
  const open = state.sheet;
  const was = sheetFocus();
  open.view = view;
  state.rounds.sheet += 1;
  const current = stillCurrent(() => state.rounds.sheet);
  setMarkup(open.body, ...pieces);
  keepSheetFocus(was);
  return current;
}

function sheetMain() {
  drawSheet(
    'main',
    markup`<h3>${T('Pe acest calculator')}</h3><div class="card">`,
    switchRow(T('Pornește odată cu calculatorul'), 'autostart'),
    switchRow(T('Notare rapidă cu %@', HOTKEY), 'hotkey'),
    markup`</div><div class="card"><div class="row">`,
    markup`<div><b>${T('Tolvera complet')}</b><small>${T('Rețetele, evoluția și familia, în browser.')}</small></div>`,
    markup`<button id="full" class="amber">${T('Deschide')}</button></div></div>`,
    markup`<div class="foot"><button id="out" class="quiet">${T('Ieși din cont')}</button>`,
    markup`<button id="del" class="quiet danger">${T('Șterge contul')}</button></div>`,
  );
  const { body } = state.sheet;
  body.querySelectorAll('.switch').forEach((b) => b.addEventListener('click', () => flipSwitch(b)));
  $('#full', body).addEventListener('click', () => quietly(() => Bridge.open(webApp())));
  $('#out', body).addEventListener('click', () => {
    closeSheet();
    // The sheet is gone at once; the account button shows the sign-out under way.
    const me = $('#me');
    if (me) me.classList.add('busy');
    signOut()
      .catch(() => {})
      .finally(() => me && me.classList.remove('busy'));
  });
  $('#del', body).addEventListener('click', () => sheetRemove(false, ''));
}

// The deletion view: its first stage asks for a code by e-mail, its code stage (`sent`)
// takes the code and deletes the account.
function sheetRemove(sent, error) {
  const current = drawSheet(
    'remove',
    markup`<div class="del"><h2>${T('Ștergerea e definitivă')}</h2>`,
    markup`<p>${T('Se șterg pe loc mesele, cântăririle, pozele, discuția și contul. Nu păstrăm nimic, iar ștergerea nu poate fi anulată.')}</p>`,
    sent
      ? markup`<label class="box code"><input id="dcode" inputmode="numeric" placeholder="${T('Codul din email')}" style="letter-spacing:2px;font-size:17px"></label>`
      : markup`<p>${T('Ca să fim siguri că ești tu, îți trimitem un cod pe email.')}</p>`,
    markup`<div class="err" role="alert">${error}</div>`,
    sent
      ? markup`<button id="kill" class="redbtn" disabled>${T('Șterge contul definitiv')}</button>`
      : markup`<button id="mail" class="amber">${T('Trimite-mi codul')}</button>`,
    markup`<button id="back" class="quiet">${T('Înapoi')}</button></div>`,
  );
  const { body } = state.sheet;
  $('#back', body).addEventListener('click', () => sheetMain());
  if (sent) askForCode(body, current);
  else offerCode(body, current);
}

function offerCode(body, current) {
  const mail = $('#mail', body);
  // Stays clickable while busy: a second click asks for another code.
  mail.addEventListener('click', async () => {
    mail.classList.add('busy');
    const res = await Bridge.api('POST', '/account/delete/code');
    if (!current()) return;
    if (res.status === 200) sheetRemove(true, '');
    else sheetRemove(false, message(res));
  });
}

function askForCode(body, current) {
  const field = $('#dcode', body);
  const kill = $('#kill', body);
  let asking = false;
  field.addEventListener('input', () => {
    field.value = field.value.replace(/[^0-9]/g, '').slice(0, 6);
    kill.disabled = asking || field.value.length !== 6;
  });
  kill.addEventListener('click', async () => {
    if (asking || field.value.length !== 6) return;
    asking = true;
    kill.disabled = true;
    const res = await Bridge.api('POST', '/account/delete', { code: field.value });
    if (res.status === 200) {
      // Gone on the service: sign out even if the sheet was closed meanwhile.
      closeSheet(false);
      return signOut(false);
    }
    if (current()) sheetRemove(true, message(res));
  });
  field.focus();
}
// ---- end account sheet ----

Bridge.listen('day', () => {
  refreshDay();
  if (state.chatLoaded) loadChat();
});
darkScheme.addEventListener('change', () => tray());
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible' && state.me) refreshDay();
});
boot();
