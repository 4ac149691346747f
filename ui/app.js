// Main window page. Loaded after core.js; shares its globals.
'use strict';

const $ = (sel, within = document) => within.querySelector(sel);

function el(markup) {
  const t = document.createElement('template');
  t.innerHTML = markup.trim();
  return t.content.firstElementChild;
}

function esc(text) {
  if (text == null) return '';
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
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

const state = {
  me: null,
  day: null,
  messages: [],
  chatLoaded: false,
  sending: false,
  photo: null,
  photos: new Map(),
  // Ids of the pictures asked for and not yet answered: one request each.
  photoAsks: new Set(),
  prefs: { autostart: false, hotkey: true },
};
let dayTimer = null;
let pollOn = false;
// Bumped by every sign-out, so an answer asked for before it is not taken in after it.
let signInRound = 0;
// The sign-out under way, if any: a second one joins it instead of asking the service again.
let signingOut = null;
// Closes the account sheet while one is open.
let closeSheet = null;
// Raised by every drawing of the sign-in form: an answer for a stage the user has left is dropped.
let formRound = 0;

const line24 = (body) =>
  '<svg viewBox="0 0 24 24" width="24" height="24" fill="none" stroke="currentColor" stroke-width="2"' +
  ` stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;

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
    `<svg class="logo" viewBox="0 0 64 64" width="${size}" height="${size}" fill="none" aria-hidden="true">` +
    '<circle cx="32" cy="32" r="29" stroke="#f2a541" stroke-width="4.2"/>' +
    `<path d="M20 23.5h24M32 23.5v16.5a5 5 0 0 0 5 5h1.5" stroke="${color}" stroke-width="4.8"` +
    ' stroke-linecap="round" stroke-linejoin="round"/></svg>',
  apple:
    '<svg viewBox="0 0 24 24" width="18" height="18" fill="currentColor" aria-hidden="true">' +
    '<path d="M16.37 1.43c0 1.14-.49 2.27-1.18 3.08-.74.9-1.99 1.57-2.99 1.57-.12 0-.23-.02-.3-.03-.01-.06' +
    '-.04-.22-.04-.39 0-1.15.57-2.27 1.21-2.98.8-.94 2.14-1.64 3.25-1.68.03.13.05.28.05.43zm4.56 15.71c-.03' +
    '.07-.46 1.58-1.52 3.12-.94 1.34-1.94 2.71-3.43 2.71-1.52 0-1.9-.88-3.63-.88-1.7 0-2.3.91-3.67.91-1.38' +
    ' 0-2.33-1.26-3.43-2.8-1.29-1.82-2.32-4.63-2.32-7.28 0-4.28 2.8-6.55 5.55-6.55 1.45 0 2.68.95 3.6.95.87' +
    ' 0 2.22-1.01 3.9-1.01.61 0 2.89.06 4.37 2.19-.13.09-2.38 1.37-2.38 4.19 0 3.26 2.85 4.42 2.96 4.45z"/></svg>',
  google:
    '<svg viewBox="0 0 48 48" width="18" height="18" aria-hidden="true">' +
    '<path fill="#EA4335" d="M24 9.5c3.54 0 6.71 1.22 9.21 3.6l6.85-6.85C35.9 2.38 30.47 0 24 0 14.62 0 6.51' +
    ' 5.38 2.56 13.22l7.98 6.19C12.43 13.72 17.74 9.5 24 9.5z"/>' +
    '<path fill="#4285F4" d="M46.98 24.55c0-1.57-.15-3.09-.38-4.55H24v9.02h12.94c-.58 2.96-2.26 5.48-4.78' +
    ' 7.18l7.73 6c4.51-4.18 7.09-10.36 7.09-17.65z"/>' +
    '<path fill="#FBBC05" d="M10.53 28.59c-.48-1.45-.76-2.99-.76-4.59s.27-3.14.76-4.59l-7.98-6.19C.92 16.46 0' +
    ' 20.12 0 24c0 3.88.92 7.54 2.56 10.78l7.97-6.19z"/>' +
    '<path fill="#34A853" d="M24 48c6.48 0 11.93-2.13 15.89-5.81l-7.73-6c-2.15 1.45-4.92 2.3-8.16 2.3-6.26' +
    ' 0-11.57-4.22-13.47-9.91l-7.98 6.19C6.51 42.62 14.62 48 24 48z"/></svg>',
  image: line24(
    '<rect x="3" y="4" width="18" height="16" rx="3"/><circle cx="8.5" cy="9.5" r="1.6"/>' +
      '<path d="M3.5 17.5l5-4.5 3.5 3 3.5-4 5 5"/>',
  ),
  up: line24('<path d="M12 19V5M6 11l6-6 6 6"/>'),
  gear: line24(`<path d="${gearOutline()}"/><circle cx="12" cy="12" r="2.8"/>`),
};

function message(res) {
  if (res.status === 0)
    return T('Nu ajung la Tolvera. Verifică internetul și mai încearcă o dată.');
  const m = res.data && res.data.message;
  return typeof m === 'string' && m ? m : T('Ceva n-a mers. Mai încearcă o dată.');
}

// The name shown for an account: its first name, else the part of the address before "@".
const nameOf = (me) => me.first_name || String(me.email || '').split('@')[0];

function avatarHTML(me) {
  if (me.photo_url) return `<img src="${esc(me.photo_url)}" alt="">`;
  const first = [...nameOf(me)][0] || '';
  return esc(first.toUpperCase());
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
    await Bridge.setToken(null);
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

async function signedIn(box) {
  box = box || {};
  await Bridge.setToken(box.token);
  apply(box);
  await Bridge.showMain();
  showMain();
}

function signOut(tell = true) {
  if (!signingOut) {
    signingOut = forget(tell).finally(() => {
      signingOut = null;
    });
  }
  return signingOut;
}

async function forget(tell) {
  // The sheet shows the account that is going: it never outlives the sign-out.
  if (closeSheet) closeSheet(false);
  if (tell) await Bridge.api('POST', '/auth/logout');
  await Bridge.setToken(null);
  signInRound += 1;
  state.me = null;
  state.day = null;
  state.messages = [];
  seenId = 0;
  state.chatLoaded = false;
  state.photo = null;
  state.photos = new Map();
  state.photoAsks = new Set();
  clearInterval(dayTimer);
  dayTimer = null;
  pollOn = false;
  tray();
  quietly(() => Bridge.emit('session'));
  showGate();
}

function showMain() {
  root.className = '';
  const me = state.me;
  if (!me) {
    root.className = 'loading';
    root.innerHTML = '';
    retryBoot();
    return;
  }
  if (me.ready !== true || me.needs_ai_consent === true || me.needs_consent === true) {
    showSteps();
    return;
  }
  root.innerHTML =
    '<div class="main"><aside class="side">' +
    '<div id="top" class="top"></div><div id="meals" class="meals"></div><button id="me" class="me"></button>' +
    '</aside><section id="chat" class="chat">' +
    `<header><h2>${esc(T('Discuție'))}</h2><span id="date"></span></header>` +
    '<div id="thread" class="thread"></div><div id="composer" class="composer"></div>' +
    `<div class="dropzone">${esc(T('Lasă poza aici'))}</div></section></div>`;
  $('#me').addEventListener('click', () => showAccount());
  drawMe();
  drawDay();
  drawComposer();
  drawThread();
  keepBottom($('#thread'));
  wireDrop();
  refreshDay();
  loadChat();
  clearInterval(dayTimer);
  dayTimer = setInterval(refreshDay, 60000);
  if (!pollOn) {
    pollOn = true;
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
  const tagline = esc(T('Jurnalul tău de mâncare, cu asistenta alături'));
  const cut = tagline.indexOf(', ');
  const heading =
    cut < 0 ? tagline : `${tagline.slice(0, cut)},<br><em>${tagline.slice(cut + 2)}</em>`;
  root.innerHTML =
    '<div class="gate"><div class="hero">' +
    `<div class="brand">${ICON.logo(38, '#fff')}Tolvera</div>` +
    `<div class="rings">${ringsSVG([0.72, 0.56, 0.44], 420)}</div>` +
    `<h1>${heading}</h1></div><div id="form" class="form"></div></div>`;
  gateForm();
}

function gateForm(sent = null, error = null) {
  const form = $('#form');
  if (!form) return;
  formRound += 1;
  if (sent) return codeStage(form, sent, error);
  form.innerHTML =
    '<h2>Tolvera</h2>' +
    `<button class="ghost provider apple" data-via="apple">${ICON.apple}${esc(T('Continuă cu Apple'))}</button>` +
    `<button class="ghost provider" data-via="google">${ICON.google}${esc(T('Continuă cu Google'))}</button>` +
    `<div class="or">${esc(T('sau'))}</div>` +
    `<p>${esc(T('Scrie emailul și îți trimitem un cod. Fără parolă.'))}</p>` +
    '<label class="box"><input id="email" type="email" autocomplete="username" spellcheck="false"' +
    ` placeholder="${esc(T('Email'))}"></label>` +
    `<div id="err" class="err">${esc(error)}</div>` +
    `<button id="go" class="amber">${esc(T('Trimite codul'))}</button>`;
  const field = $('#email', form);
  const go = $('#go', form);
  const err = $('#err', form);
  const fail = (res) => {
    go.classList.remove('busy');
    err.textContent = message(res);
  };
  const submit = async () => {
    const email = field.value.trim();
    if (!email || go.classList.contains('busy')) return;
    const stage = formRound;
    const left = () => stage !== formRound;
    go.classList.add('busy');
    err.textContent = '';
    const res = await Bridge.api('POST', '/auth/email', { email, locale: Lang.current });
    if (left()) return;
    if (res.status !== 200) return fail(res);
    if (!(res.data && res.data.demo === true)) return gateForm(email);
    // A demo account gets no mail: its code is a setting of the build.
    const device = await Bridge.device();
    const code = String(buildConfig().demoCode || '');
    const signed = await Bridge.api('POST', '/auth/code', { email, code, device });
    if (left()) return;
    if (signed.status === 200) return signedIn(signed.data);
    fail(signed);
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
  form.innerHTML =
    '<h2>Tolvera</h2>' +
    `<p>${esc(T('Am trimis un cod de 6 cifre la %@.', sent))}</p>` +
    '<label class="box code"><input id="code" inputmode="numeric" autocomplete="one-time-code"' +
    ' maxlength="6" placeholder="••••••"></label>' +
    `<div id="err" class="err">${esc(error)}</div>` +
    `<button id="go" class="amber">${esc(T('Intră'))}</button>` +
    `<button id="other" class="quiet">${esc(T('Alt email'))}</button>`;
  const field = $('#code', form);
  const go = $('#go', form);
  const err = $('#err', form);
  const submit = async () => {
    const code = field.value;
    if (code.length < 6 || go.classList.contains('busy')) return;
    const stage = formRound;
    go.classList.add('busy');
    err.textContent = '';
    const device = await Bridge.device();
    const res = await Bridge.api('POST', '/auth/code', { email: sent, code, device });
    if (stage !== formRound) return;
    if (res.status === 200) return signedIn(res.data);
    go.classList.remove('busy');
    err.textContent = message(res);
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
  formRound += 1;
  form.innerHTML =
    '<h2>Tolvera</h2>' +
    `<p>${esc(T('Termină intrarea în browser, apoi revino aici.'))}</p>` +
    // The head takes the text colour: the same ink as on amber in light, readable in dark.
    '<div class="amber busy" style="background:none;--amber-ink:var(--ink)"></div>' +
    `<button id="cancel" class="quiet">${esc(T('Renunță'))}</button>`;
  // The screen changes only when the waiting sign-in answers.
  $('#cancel', form).addEventListener('click', () => quietly(() => Bridge.cancelSignIn()));
  const res = await Bridge.webSignIn(via);
  if (res.status === 200) return signedIn(res.data);
  gateForm(null, res.status === -1 ? null : T('Intrarea nu a mers. Mai încearcă o dată.'));
}

function showSteps() {
  root.className = '';
  root.innerHTML =
    `<div class="center"><div class="panel">${ICON.logo(64)}` +
    `<p>${esc(T('Contul tău mai are câțiva pași de făcut. Termină-i în browser, apoi revino aici.'))}</p>` +
    `<button id="open" class="amber">${esc(T('Deschide în browser'))}</button>` +
    `<button id="done" class="quiet accent">${esc(T('Am terminat'))}</button>` +
    `<button id="out" class="quiet">${esc(T('Ieși din cont'))}</button></div></div>`;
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
// Only the newest polling loop may run: a sign-out and a new main screen inside
// one pause would otherwise leave the old loop going beside the new one.
let pollGeneration = 0;

const sameId = (a, b) => String(a) === String(b);
const byId = (id) => state.messages.find((m) => sameId(m.id, id));
const noReply = () => ({ status: 0, data: null });
// The highest id the thread's own answers ("/chat" and the since path) brought. The poll asks
// from here, not from the last message shown: a sent message may stand beyond answers not seen yet.
let seenId = 0;
const highestId = (list, from) =>
  list.reduce((top, m) => (Number(m.id) > top ? Number(m.id) : top), from);
// Raised by every picture chosen: only the last one chosen may become the waiting picture.
let attachRound = 0;

// "assistant", "who" (another person) or "user" (the user's own).
function bubbleKind(m) {
  if (m.role === 'assistant') return 'assistant';
  return m.who ? 'who' : 'user';
}

async function loadChat() {
  const round = signInRound;
  const res = await Bridge.api('GET', '/chat').catch(noReply);
  // Signed out meanwhile: this thread belongs to an account that is gone.
  if (round !== signInRound) return;
  if (res.status === 200) {
    state.messages = (res.data && res.data.messages) || [];
    seenId = highestId(state.messages, 0);
  }
  state.chatLoaded = true;
  drawThread(true);
}

function waiting() {
  return state.messages.some((m) => m.role === 'user' && !m.who && m.status === 'pending');
}

function bubbleHTML(m) {
  const kind = bubbleKind(m);
  const failed = m.status === 'failed';
  let html = `<div class="msg ${kind}${failed ? ' failed' : ''}">`;
  if (kind === 'who') html += `<span class="by">${esc(m.who)}</span>`;
  if (m.photo) {
    const url = state.photos.get(m.id);
    html += `<img data-photo="${esc(m.id)}" alt=""${url ? ` src="${esc(url)}"` : ''}>`;
  }
  html += rich(m.body) + '</div>';
  if (failed && kind === 'user') {
    html += `<button class="retry" data-retry="${esc(m.id)}">${esc(T('Nu s-a trimis. Încearcă din nou'))}</button>`;
  }
  return html;
}

async function retry(id) {
  const round = signInRound;
  await Bridge.api('POST', '/chat/' + id + '/retry').catch(noReply);
  if (round !== signInRound) return;
  const m = byId(id);
  if (m) m.status = 'pending';
  drawThread(true);
}

// Redraws replace the image elements: the answer goes to the one showing the
// picture when it comes, and a redraw meanwhile does not ask again.
function fetchPhoto(id) {
  const key = String(id);
  const asks = state.photoAsks;
  if (asks.has(key)) return;
  asks.add(key);
  const round = signInRound;
  Bridge.photo(id)
    .catch(() => null)
    .then((url) => {
      asks.delete(key);
      if (typeof url !== 'string' || !url || round !== signInRound) return;
      state.photos.set(id, url);
      document.querySelectorAll(`img[data-photo="${CSS.escape(key)}"]`).forEach((img) => {
        img.src = url;
      });
    });
}

function drawThread(jump = false) {
  wakePoll();
  const box = $('#thread');
  if (!box) return;
  const near = nearBottom(box);
  if (!state.chatLoaded) {
    box.innerHTML = '';
    return;
  }
  if (!state.messages.length) {
    box.innerHTML =
      `<div class="hello">${ringsSVG([0.7, 0.5, 0.35], 72)}` +
      `<p>${esc(T('Spune-i asistentei ce ai mâncat și ea notează în jurnal.'))}</p></div>`;
    return;
  }
  let html = state.messages.map(bubbleHTML).join('');
  if (waiting()) {
    html += `<div class="typing" aria-label="${esc(T('Asistenta scrie…'))}"><i></i><i></i><i></i></div>`;
  }
  box.innerHTML = html;

  // The ids as the service wrote them, for the commands that want a number.
  const ids = new Map(state.messages.map((m) => [String(m.id), m.id]));
  box.querySelectorAll('[data-retry]').forEach((b) => {
    b.addEventListener('click', () => retry(ids.get(b.dataset.retry)));
  });
  box.querySelectorAll('img[data-photo]:not([src])').forEach((img) => {
    fetchPhoto(ids.get(img.dataset.photo));
  });
  if (jump || near) box.scrollTop = box.scrollHeight;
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
  const pick = esc(T('Adaugă o poză'));
  box.innerHTML =
    '<div id="thumb"></div>' +
    '<div id="cerr" class="err" style="margin:0 0 8px 6px"></div>' +
    '<div class="box">' +
    `<button id="pick" class="icon" title="${pick}" aria-label="${pick}">${ICON.image}</button>` +
    `<textarea id="text" rows="1" placeholder="${esc(T('Scrie ce ai mâncat sau trage aici o poză'))}"></textarea>` +
    `<button id="send" class="icon send" aria-label="${esc(T('Trimite'))}">${ICON.up}</button>` +
    '</div>' +
    '<input id="file" type="file" accept="image/*" hidden>';

  const ta = $('#text', box);
  const file = $('#file', box);
  ta.addEventListener('input', () => growText(ta));
  ta.addEventListener('keydown', (e) => {
    // keyCode 229: an input method is composing, whatever isComposing says.
    if (e.key !== 'Enter' || e.shiftKey || e.isComposing || e.keyCode === 229) return;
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
    box.innerHTML = '';
  } else {
    box.innerHTML =
      `<div class="thumb"><img src="${esc(state.photo.url)}" alt="">` +
      `<button aria-label="${esc(T('Scoate poza'))}">×</button></div>`;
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
  const mine = ++attachRound;
  const round = signInRound;
  const stale = () => mine !== attachRound || round !== signInRound;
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
  const round = signInRound;
  const res = await Bridge.chatSend(text, photo ? photo.b64 : null).catch(noReply);
  state.sending = false;
  setSendEnabled(true);
  if (round !== signInRound) return;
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
  const stored = res.data && res.data.message;
  if (!stored || stored.id == null) {
    // Taken, but the answer was lost on the way: the service's thread says what it holds.
    loadChat();
    return;
  }
  if (photo) state.photos.set(stored.id, photo.url);
  if (!byId(stored.id)) state.messages.push(stored);
  drawThread(true);
}

// Applies one answer of the since path; true when the thread changed.
function mergeSince(data) {
  let changed = false;
  for (const [id, status] of Object.entries(data.status || {})) {
    const m = byId(id);
    if (m && m.status !== status) {
      m.status = status;
      changed = true;
    }
  }
  for (const fresh of data.heard || []) {
    const at = state.messages.findIndex((m) => sameId(m.id, fresh.id));
    if (at >= 0) {
      state.messages[at] = fresh;
      changed = true;
    }
  }
  let fromAssistant = false;
  const fresh = Array.isArray(data.messages) ? data.messages : [];
  seenId = highestId(fresh, seenId);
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
let wakePoll = () => {};
function pause() {
  if (!document.hidden || waiting()) return sleep(2000).then(() => 0);
  const start = Date.now();
  return new Promise((resolve) => {
    const wake = () => {
      document.removeEventListener('visibilitychange', wake);
      wakePoll = () => {};
      resolve();
    };
    document.addEventListener('visibilitychange', wake);
    wakePoll = wake;
  }).then(() => {
    const slept = Date.now() - start;
    return sleep(2000 - (slept % 2000)).then(() => Math.floor(slept / 2000));
  });
}

async function poll() {
  const mine = ++pollGeneration;
  const current = () => pollOn && pollGeneration === mine;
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

    const last = seenId;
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
    if (mergeSince(res.data || {})) drawThread();
  }
}
// ---- end chat ----

function drawMe() {
  const button = $('#me');
  if (!button || !state.me) return;
  button.innerHTML =
    `<span class="ava">${avatarHTML(state.me)}</span>` +
    `<div><b>${esc(nameOf(state.me))}</b><small>${esc(T('Cont și setări'))}</small></div>${ICON.gear}`;
}

// A number the service may leave out or send broken: anything but a finite number counts as none.
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const figure = (v) => (num(v) == null ? '–' : Fmt.int(v));
// The day as "YYYY-MM-DD" when it names a real date, else null.
function isoDay(text) {
  if (typeof text !== 'string' || !/^\d{4}-\d{2}-\d{2}$/.test(text)) return null;
  return Number.isNaN(new Date(text + 'T12:00:00').getTime()) ? null : text;
}

function legendRow(label, color, value, target, unit) {
  const of = num(target) == null ? '' : '/ ' + Fmt.int(target) + unit;
  return (
    `<div><i style="background:var(${color})"></i>${esc(T(label))}` +
    `<strong>${figure(value)}</strong><small>${esc(of)}</small></div>`
  );
}

function barHTML(label, color, value, target) {
  const of = num(target) == null ? ' g' : ' / ' + Fmt.int(target) + ' g';
  return (
    `<div class="bar"><span>${esc(T(label))}<b>${esc(figure(value) + of)}</b></span>` +
    `<u><s style="width:${share(value, target) * 100}%;background:var(${color})"></s></u></div>`
  );
}

function mealHTML(e) {
  const by = e.by != null ? ' · ' + esc(e.by) : '';
  return (
    `<div class="meal"><div><b>${esc(e.name)}</b><small>${esc(e.time)}${by}</small></div>` +
    `<em>${figure(e.kcal)} kcal</em></div>`
  );
}

function drawDay() {
  const top = $('#top');
  if (!top) return;
  const d = state.day;
  // Before the first answer, or with a day the service wrote wrong, the day is today's date in UTC.
  const today = isoDay(d && d.today) || new Date().toISOString().slice(0, 10);
  const weekday = new Intl.DateTimeFormat(Lang.locale, { weekday: 'long' }).format(
    new Date(today + 'T12:00:00'),
  );
  const got = (d && d.macros) || {};
  const want = (d && d.targets) || {};
  const kcal = d ? d.kcal : null;
  const target = d ? d.target_kcal : null;
  const rings = [
    share(kcal, target),
    share(got.protein, want.protein),
    share(got.fiber, want.fiber),
  ];
  top.innerHTML =
    `<div class="kicker">${esc(T('Azi') + ' · ' + weekday)}</div>` +
    `<h1>${headline(d)}</h1>` +
    `<div class="dial">${ringsSVG(rings, 118)}<div class="legend">` +
    legendRow('Calorii', '--kcal', kcal, target, '') +
    legendRow('Proteine', '--protein', got.protein, want.protein, ' g') +
    legendRow('Fibre', '--fiber', got.fiber, want.fiber, ' g') +
    '</div></div><div class="bars">' +
    barHTML('Carbohidrați', '--carbs', got.carbs, want.carbs) +
    barHTML('Grăsimi', '--fat', got.fat, want.fat) +
    '</div>';

  const meals = $('#meals');
  if (meals) {
    const entries = d && Array.isArray(d.entries) ? d.entries : [];
    const n = entries.length;
    const count = n === 0 ? T('nicio masă') : n === 1 ? T('o masă') : T('%@ mese', n);
    meals.innerHTML =
      `<div class="kicker">${esc(T('Mesele de azi'))}<span>${esc(count)}</span></div>` +
      (n
        ? entries.map(mealHTML).join('')
        : `<div class="empty">${esc(T('Încă nu ai notat nimic azi.'))}</div>`);
  }
  const date = $('#date');
  if (date) date.textContent = Fmt.weekday(today);
}

async function refreshDay() {
  const round = signInRound;
  const res = await Bridge.api('GET', '/day');
  // Signed out meanwhile: the day belongs to a sign-in that is gone.
  if (round !== signInRound) return;
  if (res.status === 401) return signOut(false);
  if (res.status !== 200) return;
  state.day = res.data;
  drawDay();
  tray();
}

const darkScheme = matchMedia('(prefers-color-scheme: dark)');

function tray() {
  const d = state.day;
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

function accountSheet(me) {
  return el(
    '<div class="veil">' +
      `<div class="sheet" role="dialog" aria-label="${esc(T('Cont și setări'))}">` +
      `<div class="head"><span class="ava">${avatarHTML(me)}</span>` +
      `<div><b>${esc(nameOf(me))}</b><small>${esc(me.email)}</small></div>` +
      `<button class="x" aria-label="${esc(T('Închide'))}">×</button></div>` +
      '<div id="sheet" class="body"></div></div></div>',
  );
}

// The switch is named by the text beside it.
function switchRow(label, pref) {
  return (
    `<div class="row"><div id="pref-${pref}">${esc(label)}</div><button class="switch" role="switch"` +
    ` data-pref="${pref}" aria-labelledby="pref-${pref}" aria-checked="${state.prefs[pref] === true}"></button></div>`
  );
}

const FOCUSABLE =
  'button:not(:disabled), input:not(:disabled), [href], [tabindex]:not([tabindex="-1"])';

async function showAccount() {
  // One sheet at most, and none for an account that is going.
  if (!state.me || closeSheet || signingOut) return;
  // WebKit does not focus a clicked button: the account button stands in for it.
  const active = document.activeElement;
  const opener = active && active !== document.body ? active : $('#me');
  const veil = accountSheet(state.me);
  document.body.appendChild(veil);
  const sheet = $('.sheet', veil);
  const body = $('#sheet', veil);
  let open = true;
  let view = 'main';
  // Raised by every redraw: an answer for a view the user has left is dropped.
  let drawn = 0;

  // Tab and Shift+Tab go round the sheet's own controls, never to the page behind it.
  function trapTab(e) {
    const all = [...sheet.querySelectorAll(FOCUSABLE)];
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
  const onKey = (e) => {
    if (e.key === 'Escape') close();
    else if (e.key === 'Tab') trapTab(e);
  };
  // `refocus` false: the screen behind is going too, so nothing gets the focus back.
  function close(refocus = true) {
    if (!open) return;
    open = false;
    closeSheet = null;
    veil.remove();
    document.removeEventListener('keydown', onKey);
    if (refocus && opener && opener.isConnected && opener.focus) opener.focus();
  }
  closeSheet = close;
  // A view drawn afresh replaces the control that had the focus: keep the focus in the sheet.
  function keepFocus() {
    if (open && !sheet.contains(document.activeElement)) {
      const first = body.querySelector(FOCUSABLE);
      if (first) first.focus();
    }
  }
  document.addEventListener('keydown', onKey);
  // Only a click that both starts and ends on the veil closes: a press in the code field
  // released outside the sheet is no click outside it.
  let downOnVeil = false;
  veil.addEventListener('mousedown', (e) => {
    downOnVeil = e.target === veil;
  });
  veil.addEventListener('click', (e) => {
    if (e.target === veil && downOnVeil) close();
    downOnVeil = false;
  });
  $('.x', veil).addEventListener('click', () => close());

  function flip(button) {
    return async () => {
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
    };
  }

  function main() {
    view = 'main';
    drawn += 1;
    body.innerHTML =
      `<h3>${esc(T('Pe acest calculator'))}</h3><div class="card">` +
      switchRow(T('Pornește odată cu calculatorul'), 'autostart') +
      switchRow(T('Notare rapidă cu %@', HOTKEY), 'hotkey') +
      '</div><div class="card"><div class="row">' +
      `<div><b>${esc(T('Tolvera complet'))}</b><small>${esc(T('Rețetele, evoluția și familia, în browser.'))}</small></div>` +
      `<button id="full" class="amber">${esc(T('Deschide'))}</button></div></div>` +
      `<div class="foot"><button id="out" class="quiet">${esc(T('Ieși din cont'))}</button>` +
      `<button id="del" class="quiet danger">${esc(T('Șterge contul'))}</button></div>`;
    body.querySelectorAll('.switch').forEach((b) => b.addEventListener('click', flip(b)));
    $('#full', body).addEventListener('click', () => quietly(() => Bridge.open(webApp())));
    $('#out', body).addEventListener('click', () => {
      close();
      // The sheet is gone at once; the account button shows the sign-out under way.
      const me = $('#me');
      if (me) me.classList.add('busy');
      signOut()
        .catch(() => {})
        .finally(() => me && me.classList.remove('busy'));
    });
    $('#del', body).addEventListener('click', () => remove(false, ''));
    keepFocus();
  }

  function remove(sent, error) {
    view = 'remove';
    const mine = ++drawn;
    const current = () => open && drawn === mine;
    body.innerHTML =
      `<div class="del"><h2>${esc(T('Ștergerea e definitivă'))}</h2>` +
      `<p>${esc(T('Se șterg pe loc mesele, cântăririle, pozele, discuția și contul. Nu păstrăm nimic, iar ștergerea nu poate fi anulată.'))}</p>` +
      (sent
        ? '<label class="box code"><input id="dcode" inputmode="numeric" maxlength="6"' +
          ` placeholder="${esc(T('Codul din email'))}" style="letter-spacing:2px;font-size:17px"></label>`
        : `<p>${esc(T('Ca să fim siguri că ești tu, îți trimitem un cod pe email.'))}</p>`) +
      `<div class="err">${esc(error)}</div>` +
      (sent
        ? `<button id="kill" class="redbtn" disabled>${esc(T('Șterge contul definitiv'))}</button>`
        : `<button id="mail" class="amber">${esc(T('Trimite-mi codul'))}</button>`) +
      `<button id="back" class="quiet">${esc(T('Înapoi'))}</button></div>`;
    $('#back', body).addEventListener('click', main);
    keepFocus();

    if (!sent) {
      const mail = $('#mail', body);
      // Stays clickable while busy: a second click asks for another code.
      mail.addEventListener('click', async () => {
        mail.classList.add('busy');
        const res = await Bridge.api('POST', '/account/delete/code');
        if (!current()) return;
        if (res.status === 200) remove(true, '');
        else remove(false, message(res));
      });
      return;
    }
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
        close(false);
        return signOut(false);
      }
      if (current()) remove(true, message(res));
    });
    field.focus();
  }

  main();
  $('.x', veil).focus();
  const res = await Bridge.api('GET', '/me');
  if (res.status !== 200 || !open) return;
  apply(res.data);
  if (view === 'main') main();
}

Bridge.listen('day', () => {
  refreshDay();
  if (state.chatLoaded) loadChat();
});
darkScheme.addEventListener('change', () => tray());
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible' && state.me) refreshDay();
});
boot();
