// Main window page. Loaded after core.js; shares its globals.
'use strict';

// ---- chat ----
// Only the newest polling loop may run: a sign-out and a new main screen inside
// one pause would otherwise leave the old loop going beside the new one.
let pollGeneration = 0;

const sameId = (a, b) => String(a) === String(b);
const byId = (id) => state.messages.find((m) => sameId(m.id, id));
const noReply = () => ({ status: 0, data: null });

// "assistant", "who" (another person) or "user" (the user's own).
function bubbleKind(m) {
  if (m.role === 'assistant') return 'assistant';
  return m.who ? 'who' : 'user';
}

async function loadChat() {
  const res = await Bridge.api('GET', '/chat').catch(noReply);
  if (res.status === 200) state.messages = (res.data && res.data.messages) || [];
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
  await Bridge.api('POST', '/chat/' + id + '/retry').catch(noReply);
  const m = byId(id);
  if (m) m.status = 'pending';
  drawThread(true);
}

function fetchPhoto(img, id) {
  Bridge.photo(id)
    .catch(() => null)
    .then((url) => {
      if (typeof url !== 'string' || !url) return;
      state.photos.set(id, url);
      img.src = url;
    });
}

function drawThread(jump = false) {
  const box = $('#thread');
  if (!box) return;
  const near = box.scrollHeight - box.scrollTop - box.clientHeight < 80;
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
    fetchPhoto(img, ids.get(img.dataset.photo));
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

function drawThumb() {
  const box = $('#thumb');
  if (!box) return;
  if (!state.photo) {
    box.innerHTML = '';
    return;
  }
  box.innerHTML =
    `<div class="thumb"><img src="${esc(state.photo.url)}" alt="">` +
    `<button aria-label="${esc(T('Scoate poza'))}">×</button></div>`;
  $('button', box).addEventListener('click', () => {
    state.photo = null;
    drawThumb();
  });
}

function showChatError(text) {
  const line = $('#cerr');
  if (line) line.textContent = text;
}

// Shrinks the picture to at most 1600 px on its longer side and re-encodes it as JPEG.
async function attach(file) {
  let url;
  try {
    const bitmap = await createImageBitmap(file);
    const scale = Math.min(1, 1600 / Math.max(bitmap.width, bitmap.height));
    const canvas = document.createElement('canvas');
    canvas.width = Math.round(bitmap.width * scale);
    canvas.height = Math.round(bitmap.height * scale);
    canvas.getContext('2d').drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    if (bitmap.close) bitmap.close();
    url = canvas.toDataURL('image/jpeg', 0.85);
    // A canvas too large to encode gives "data:," instead of failing.
    if (!url.startsWith('data:image/jpeg')) throw new Error('not encoded');
  } catch (_) {
    showChatError(T('Poza e prea mare sau nu e o imagine.'));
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

  const photo = state.photo;
  const res = await Bridge.chatSend(text, photo ? photo.b64 : null).catch(noReply);
  state.sending = false;
  setSendEnabled(true);
  if (res.status === 401) {
    signOut(false);
    return;
  }
  if (res.status !== 200 && res.status !== 201) {
    showChatError(message(res));
    return;
  }

  const stored = res.data.message;
  if (photo) state.photos.set(stored.id, photo.url);
  if (!byId(stored.id)) state.messages.push(stored);
  const box = $('#text');
  if (box) {
    box.value = '';
    box.style.height = '';
  }
  state.photo = null;
  drawThumb();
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
  for (const m of data.messages || []) {
    if (byId(m.id)) continue;
    state.messages.push(m);
    changed = true;
    if (m.role === 'assistant') fromAssistant = true;
  }
  if (fromAssistant) refreshDay();
  return changed;
}

async function poll() {
  const mine = ++pollGeneration;
  const current = () => pollOn && pollGeneration === mine;
  let idle = 0;
  while (current()) {
    await sleep(2000);
    if (!current()) return;
    if (!state.chatLoaded) continue;
    if (!waiting()) {
      idle += 1;
      if (idle < 10 || document.hidden) continue;
    }
    idle = 0;

    const last = state.messages.length ? state.messages[state.messages.length - 1].id : 0;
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
