// Process trees from /proc: who belongs to a program, its memory (PSS) and its CPU time.
'use strict';

const fs = require('node:fs');
const { execFileSync } = require('node:child_process');

const TICK = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

function read(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null; // the process went away meanwhile
  }
}

// Fields of /proc/PID/stat after the command name, which may hold spaces.
function statFields(pid) {
  const text = read(`/proc/${pid}/stat`);
  if (!text) return null;
  const close = text.lastIndexOf(')');
  const comm = text.slice(text.indexOf('(') + 1, close);
  const rest = text.slice(close + 2).split(' ');
  // rest[0] is field 3 (state): field n sits at rest[n - 3].
  return { comm, ppid: Number(rest[1]), utime: Number(rest[11]), stime: Number(rest[12]) };
}

function allPids() {
  return fs
    .readdirSync('/proc')
    .filter((n) => /^\d+$/.test(n))
    .map(Number);
}

// The process and all its descendants, plus processes that left the tree on
// purpose (a crash handler that forks twice) but name `marker` in their command line.
function tree(root, marker = null) {
  const parents = new Map();
  for (const pid of allPids()) {
    const s = statFields(pid);
    if (s) parents.set(pid, s.ppid);
  }
  const members = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, ppid] of parents) {
      if (!members.has(pid) && members.has(ppid)) {
        members.add(pid);
        grew = true;
      }
    }
  }
  if (marker) {
    for (const pid of parents.keys()) {
      if (members.has(pid)) continue;
      const cmdline = read(`/proc/${pid}/cmdline`);
      if (cmdline && cmdline.includes(marker)) members.add(pid);
    }
  }
  return [...members].filter((pid) => parents.has(pid));
}

// What a process is, for the breakdown: Chromium's --type, else its command name.
function kind(pid) {
  // Chromium rewrites its command line into one string with spaces.
  const cmdline = (read(`/proc/${pid}/cmdline`) || '').split(/[\0 ]/);
  const type = cmdline.find((a) => a.startsWith('--type='));
  if (type) {
    const sub = cmdline.find((a) => a.startsWith('--utility-sub-type='));
    const name = type.slice('--type='.length);
    return sub ? `${name}:${sub.split('=')[1].split('.')[0]}` : name;
  }
  const s = statFields(pid);
  const comm = s ? s.comm : '?';
  return cmdline[0] && cmdline[0].endsWith('/chromium') ? 'browser' : comm;
}

// Sums the kB lines of /proc/PID/smaps_rollup we care about.
function rollup(pid) {
  const text = read(`/proc/${pid}/smaps_rollup`);
  if (!text) return null;
  const out = {};
  for (const line of text.split('\n')) {
    const m = /^(Pss|Pss_Anon|Pss_File|Pss_Shmem|Rss):\s+(\d+) kB/.exec(line);
    if (m) out[m[1]] = Number(m[2]);
  }
  return out;
}

// The tree's PSS in kB, in total and by kind of process.
function pss(root, marker) {
  const total = { Pss: 0, Pss_Anon: 0, Pss_File: 0, Pss_Shmem: 0 };
  const byKind = {};
  for (const pid of tree(root, marker)) {
    const r = rollup(pid);
    if (!r) continue;
    for (const k of Object.keys(total)) total[k] += r[k] || 0;
    const k = kind(pid);
    byKind[k] = (byKind[k] || 0) + (r.Pss || 0);
  }
  return { ...total, byKind };
}

// CPU ticks (utime + stime) of every member of the tree, by pid.
function cpuSnapshot(root, marker) {
  const ticks = new Map();
  for (const pid of tree(root, marker)) {
    const s = statFields(pid);
    if (s) ticks.set(pid, { ticks: s.utime + s.stime, kind: kind(pid) });
  }
  return ticks;
}

// Seconds of CPU spent between two snapshots, in total and by kind; a process
// born in between counts from zero.
function cpuBetween(before, after) {
  let total = 0;
  const byKind = {};
  for (const [pid, { ticks, kind: k }] of after) {
    const spent = (ticks - (before.get(pid)?.ticks || 0)) / TICK;
    total += spent;
    byKind[k] = (byKind[k] || 0) + spent;
  }
  return { seconds: total, byKind };
}

module.exports = { tree, pss, cpuSnapshot, cpuBetween, kind, TICK };
