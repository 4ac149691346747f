'use strict';
// The quick-entry card: one line to the assistant, its answer, and the day's rings.

const card = document.getElementById('q');
const field = document.getElementById('text');
const replyBox = document.getElementById('reply');

let stage = 'typing'; // "typing" | "busy" | "done"
let heldDay = null; // last day answered with 200; never cleared
// Raised by every open, Esc and submit; a submit that sees it move on goes quiet.
let generation = 0;
let openedAt = 0;

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// A call the native side refuses is treated as no answer from the service.
const noAnswer = () => ({ status: 0, data: null });

function showReply(text, markup) {
  if (markup) replyBox.innerHTML = text;
  else replyBox.textContent = text;
  replyBox.classList.add('on');
}

function draw() {
  // Development switches: page-wide values that nothing in the program sets.
  if (typeof DEV_THEME !== 'undefined')
    document.documentElement.setAttribute('data-theme', DEV_THEME);
  document.documentElement.lang = Lang.current;

  const d = heldDay;
  const macros = (d && d.macros) || {};
  const targets = (d && d.targets) || {};
  document.getElementById('ring').innerHTML = ringsSVG(
    d
      ? [
          share(d.kcal, d.target_kcal),
          share(macros.protein, targets.protein),
          share(macros.fiber, targets.fiber),
        ]
      : [0, 0, 0],
    34,
  );
  // A day without a usable target shows no figure; one without calories counts none logged.
  const target =
    d && typeof d.target_kcal === 'number' && Number.isFinite(d.target_kcal) ? d.target_kcal : null;
  const kcal = d && typeof d.kcal === 'number' && Number.isFinite(d.kcal) ? d.kcal : 0;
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
  const res = await Bridge.api('GET', '/day').catch(noAnswer);
  if (res.status === 200) heldDay = res.data;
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
async function awaitAnswer(id, mine) {
  const path = '/chat/since/' + id + '?watch=' + id;
  for (let i = 0; i < 45 && generation === mine; i++) {
    await pause(2000);
    const res = await Bridge.api('GET', path).catch(noAnswer);
    if (res.status !== 200) continue;
    const data = res.data || {};
    if (data.status && data.status[String(id)] === 'failed') return null;
    const found = (data.messages || []).find((m) => m.role === 'assistant');
    if (found) return found;
  }
  return null;
}

async function submit() {
  const text = field.value.trim();
  if (!text || stage !== 'typing') return;
  const mine = ++generation;
  stage = 'busy';
  draw();

  const res = await Bridge.chatSend(text, null).catch(noAnswer);
  if (generation !== mine) return;
  if (res.status !== 200 && res.status !== 201) {
    const msg = res.data && res.data.message;
    showReply(
      res.status === 0
        ? T('Nu ajung la Tolvera. Verifică internetul și mai încearcă o dată.')
        : typeof msg === 'string' && msg !== ''
          ? msg
          : T('Ceva n-a mers. Mai încearcă o dată.'),
    );
    stage = 'typing';
    draw();
    field.focus();
    return;
  }

  // A 2xx whose body was lost on the way: the service took the line, but there is no id to
  // wait on, so the answer is left to the chat.
  const stored = res.data && res.data.message;
  const id = stored && stored.id != null ? stored.id : null;
  Bridge.emit('day');
  const answer = id == null ? null : await awaitAnswer(id, mine);
  if (generation !== mine) return;

  field.value = '';
  if (answer) showReply(rich(answer.body), true);
  else showReply(T('Răspunsul întârzie. Îl găsești în discuție.'));
  stage = 'done';
  Bridge.emit('day');
  await refresh();
  // A newer open or submit owns the card now: its field stays as it set it.
  if (generation !== mine) return;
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
  generation += 1;
  hide();
});

field.addEventListener('keydown', (e) => {
  // keyCode 229 is the composing key of input methods that don't set isComposing.
  if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return;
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
