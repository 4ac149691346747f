// The chat: user messages, the assistant's delayed answers, polling.
'use strict';

const { addMessage, publicMessage, publicDay, clockTime } = require('./state');
const { estimate, mealName } = require('./food');
const { text, groupInt } = require('./texts');

function createChat(ctx) {
  // ctx: {state, options (read live), timers: Set}
  function later(ms, fn) {
    const t = setTimeout(() => {
      ctx.timers.delete(t);
      fn();
    }, ms);
    ctx.timers.add(t);
  }

  function stillThere(account, message) {
    return ctx.state.accounts.get(account.email) === account && account.messages.includes(message);
  }

  // Logs the meal, settles the message and adds the assistant's reply.
  // Gives true when the message was settled.
  function answer(account, message, outcome = ctx.options.chatOutcome) {
    if (!stillThere(account, message) || message.status !== 'pending') return false;
    if (outcome === 'silent') return false;
    if (outcome === 'fail') {
      message.status = 'failed';
      return true;
    }
    const lang = account.locale === 'en' ? 'en' : 'ro';
    const meal = {
      name: mealName(message.body, lang),
      time: clockTime(),
      ...estimate(message.body, message.photo),
    };
    account.day.entries.push(meal);
    message.status = 'done';
    const day = publicDay(account.day);
    let body = text('logged', lang, { ...meal, name: meal.name.toLowerCase() });
    if (day.target_kcal != null) {
      const left = day.target_kcal - day.kcal;
      body +=
        '\n' +
        (left >= 0
          ? text('left', lang, groupInt(left, lang))
          : text('over', lang, groupInt(-left, lang)));
    }
    addMessage(ctx.state, account, { role: 'assistant', body });
    return true;
  }

  function schedule(account, message) {
    later(Math.max(0, Number(ctx.options.replyDelayMs) || 0), () => answer(account, message));
  }

  function post(account, { body, photoBytes }) {
    const message = addMessage(ctx.state, account, {
      role: 'user',
      body,
      photoBytes,
      status: 'pending',
    });
    schedule(account, message);
    return message;
  }

  // Own messages only: another person's message is not ours to resend.
  function retry(account, id) {
    const message = account.messages.find((m) => m.id === id);
    if (!message || message.role !== 'user' || message.who) return null;
    if (message.status === 'failed') {
      message.status = 'pending';
      schedule(account, message);
    }
    return message;
  }

  // Messages after `last`, the status of each watched message, and the
  // watched messages that are settled (no longer pending), in their new form.
  function since(account, last, watch) {
    const status = {};
    const heard = [];
    for (const id of watch) {
      const m = account.messages.find((x) => x.id === id);
      if (!m) continue;
      status[String(id)] = m.status;
      if (m.status !== 'pending') heard.push(publicMessage(m));
    }
    const messages = account.messages.filter((m) => m.id > last).map(publicMessage);
    return { heard, messages, status };
  }

  return { post, retry, since, answer };
}

module.exports = { createChat };
