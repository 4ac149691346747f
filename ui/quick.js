'use strict';
// The quick-entry card: one line to the assistant, its answer, and the day's rings.

const card = document.getElementById('q');
const field = document.getElementById('text');
const replyBox = document.getElementById('reply');

let stage = 'typing'; // "typing" | "busy" | "done"
let heldDay = null; // last day answered with 200; never cleared
// Raised by every open, Esc and submit; a submit that sees it move on goes quiet
// (`stillCurrent`).
let generation = 0;
let openedAt = 0;

// Shows plain text, or markup made by `markup` or `raw`.
function showReply(content) {
  if (content instanceof Markup) setMarkup(replyBox, content);
  else replyBox.textContent = content;
  replyBox.classList.add('on');
}

function draw() {
  // Development switches: page-wide values that nothing in the program sets.
  if (typeof DEV_THEME !== 'undefined')
    document.documentElement.setAttribute('data-theme', DEV_THEME);
  document.documentElement.lang = Lang.current;

  const d = heldDay;
  setMarkup(document.getElementById('ring'), raw(ringsSVG(dayShares(d), 34)));
  // A day without a usable target shows no figure; one without calories counts none logged.
  const target = d ? num(d.target_kcal) : null;
  const kcal = (d && num(d.kcal)) || 0;
  document.getElementById('left').textContent =
    target != null ? Fmt.int(target - kcal) + ' kcal' : '';

  field.placeholder = T('Ce ai mâncat?');
  const left = { done: 'Enter închide', busy: 'Se notează…', typing: 'Enter trimite' }[stage];
  document.getElementById('h1').textContent = T(left);
  document.getElementById('h2').textContent = T('Esc închide');

  card.classList.toggle('busy', stage === 'busy');
  field.disabled = stage === 'busy';
  fit();
}

// The native side clamps the height and keeps the width; 72 is the body's vertical padding
// (26 + 46: kQuickCard in src/shell/windows.h).
function fit() {
  Bridge.quickSize(Math.ceil(card.getBoundingClientRect().height) + 72);
}

async function refresh() {
  const res = await Bridge.api('GET', '/day').catch(noReply);
  if (res.status === 200 && isRecord(res.data)) heldDay = res.data;
  draw();
}

async function openEntry() {
  generation += 1;
  openedAt = performance.now();
  stage = 'typing';
  field.value = '';
  replyBox.classList.remove('on');
  replyBox.textContent = '';
  draw();
  field.focus();

  if ((await Bridge.hasToken()) === false) {
    showReply(T('Intră în cont din fereastra Tolvera.'));
    stage = 'done';
    draw();
    return;
  }
  refresh();
}

// The first assistant message after `id`, or null when the service gave up or time ran out.
async function awaitAnswer(id, current) {
  const path = '/chat/since/' + id + '?watch=' + id;
  for (let i = 0; i < 45 && current(); i++) {
    await sleep(2000);
    const res = await Bridge.api('GET', path).catch(noReply);
    if (res.status !== 200) continue;
    const data = isRecord(res.data) ? res.data : {};
    if (isRecord(data.status) && data.status[String(id)] === 'failed') return null;
    const found = chatMessages(data.messages).find((m) => m.role === 'assistant');
    if (found) return found;
  }
  return null;
}

async function submit() {
  const text = field.value.trim();
  if (!text || stage !== 'typing') return;
  generation += 1;
  const current = stillCurrent(() => generation);
  stage = 'busy';
  draw();

  const res = await Bridge.chatSend(text, null).catch(noReply);
  if (!current()) return;
  if (res.status !== 200 && res.status !== 201) {
    showReply(message(res));
    stage = 'typing';
    draw();
    field.focus();
    return;
  }

  // A 2xx whose body was lost on the way: the service took the line, but there is no id to
  // wait on, so the answer is left to the chat.
  const stored =
    isRecord(res.data) && isRecord(res.data.message) ? chatMessage(res.data.message) : null;
  const id = stored && stored.id != null ? stored.id : null;
  Bridge.emit('day');
  const answer = id == null ? null : await awaitAnswer(id, current);
  if (!current()) return;

  field.value = '';
  if (answer) showReply(raw(rich(answer.body)));
  else showReply(T('Răspunsul întârzie. Îl găsești în discuție.'));
  stage = 'done';
  Bridge.emit('day');
  await refresh();
  // A newer open or submit owns the card now: its field stays as it set it.
  if (!current()) return;
  field.disabled = false;
  field.focus();
}

// A hidden card goes back to its bare line, so the window is centred with the size it
// comes up with next time, not with the grown one of an old answer.
function settle() {
  if (stage === 'busy') return;
  stage = 'typing';
  field.value = '';
  replyBox.classList.remove('on');
  replyBox.textContent = '';
  draw();
}

function hide() {
  Bridge.quickHide();
}

document.addEventListener('visibilitychange', () => {
  if (document.hidden) settle();
});

document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape') return;
  // Consumed: an Escape left to the engine sends trailing events into the next
  // showing, which lose its first key.
  e.preventDefault();
  generation += 1;
  hide();
});

field.addEventListener('keydown', (e) => {
  if (e.key !== 'Enter' || composing(e)) return;
  e.preventDefault();
  if (stage === 'done') {
    if (field.value.trim() === '') {
      hide();
      return;
    }
    stage = 'typing';
  }
  submit();
});

// Right after a show the desktop still moves the focus around; give it time to settle.
window.addEventListener('blur', () => {
  if (stage === 'busy' || (typeof DEV_KEEP !== 'undefined' && DEV_KEEP)) return;
  const wait = Math.max(200, 700 - (performance.now() - openedAt));
  // A showing since the loss is judged on its own (by its own loss of focus).
  setTimeout(
    (opened) => {
      if (opened === openedAt && !document.hasFocus() && stage !== 'busy') hide();
    },
    wait,
    openedAt,
  );
});

Bridge.listen('quick-shown', openEntry);
Bridge.listen('session', refresh);
openEntry();
