// A phone as a counting station: one button a team, each tap stored in
// IndexedDB with its instant on the phone's monotonic clock before it is
// sent, signed (HMAC-SHA-256 with the phone's own secret) to the board's
// station endpoint, and the board's signed verdict shown. The protocol is the
// stations' (stations/messages.h): the board maps each tap's stamp to its own
// clock from the exchanges' four times, so the phone's wall clock does not
// matter and a tap sent late counts at its own instant.
import { hmac } from '@noble/hashes/hmac.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, hexToBytes, utf8ToBytes } from '@noble/hashes/utils.js';

const Version = 'lapboard-station-2';
const PollMillis = 20000;       // the board holds a poll this long at most
const ConnectedMillis = 8000;   // as the board's link lines count it
const MaxPresses = 256;         // a request's
const MaxBoots = 8;             // a request names at most this many boots
const EstimateMillis = 2000;    // added to an offset carried over by the wall clock

const $ = (id) => document.getElementById(id);

function randomHex(bytes) {
  const b = new Uint8Array(bytes);
  crypto.getRandomValues(b);
  return bytesToHex(b);
}

const delay = (ms) => new Promise((ok) => setTimeout(ok, ms));

// This page load is a boot of the phone's clock: performance.now() starts
// anew with each. `wall` ties it to the wall clock, for taps of an earlier
// boot that never heard the board.
const boot = { id: 'tel-' + randomHex(8), wall: Date.now() - performance.now() };

let db = null;
let pairing = null;          // {name, secret (bytes), run}
let challenge = '';
let sample = null;           // the four times of this boot's latest exchange
let journalSize = 0;
let teams = [];
let teamsDigest = '';
let lastContact = 0;         // Date.now() of the latest answer signed by the board
let polling = false;
let sending = false;
let refused = '';
let queued = 0;
let lastOwn = null;          // the team key of this phone's last tap, for its undo
// What IndexedDB holds, mirrored: the taps the journal lacks (in seq order)
// and the boots, so that a tap goes out without reading storage again.
let pending = [];
const boots = new Map();

// --- storage ----------------------------------------------------------------

function done(request) {
  return new Promise((ok, no) => {
    request.onsuccess = () => ok(request.result);
    request.onerror = () => no(request.error);
  });
}

function finished(tx) {
  return new Promise((ok, no) => {
    tx.oncomplete = () => ok();
    tx.onerror = () => no(tx.error);
    tx.onabort = () => no(tx.error);
  });
}

function openDb() {
  return new Promise((ok, no) => {
    const r = indexedDB.open('lapboard-telefoon', 1);
    r.onupgradeneeded = () => {
      const d = r.result;
      d.createObjectStore('taps', { keyPath: 'seq', autoIncrement: true });
      d.createObjectStore('boots', { keyPath: 'id' });
      d.createObjectStore('meta');
    };
    r.onsuccess = () => ok(r.result);
    r.onerror = () => no(r.error);
  });
}

async function getMeta(key) {
  return done(db.transaction('meta').objectStore('meta').get(key));
}

async function setMeta(key, value) {
  const tx = db.transaction('meta', 'readwrite');
  tx.objectStore('meta').put(value, key);
  await finished(tx);
}

// The pairing from the URL's fragment (kept, and taken off the address bar),
// else the one kept. A new pairing starts a new run: the taps of another
// pairing are not this phone's any more.
async function loadPairing() {
  const m = /^#([A-Za-z0-9_-]{1,16}):([0-9a-f]{64})$/.exec(location.hash);
  let kept = await getMeta('pairing');
  if (m) {
    history.replaceState(null, '', location.pathname);
    if (!kept || kept.name !== m[1] || kept.secret !== m[2]) {
      kept = { name: m[1], secret: m[2], run: randomHex(8) };
      const tx = db.transaction(['taps', 'boots', 'meta'], 'readwrite');
      tx.objectStore('taps').clear();
      tx.objectStore('boots').clear();
      tx.objectStore('meta').clear();
      tx.objectStore('meta').put(kept, 'pairing');
      await finished(tx);
    }
  }
  return kept ? { name: kept.name, secret: hexToBytes(kept.secret), run: kept.run } : null;
}

async function loadKept() {
  const tx = db.transaction(['taps', 'boots']);
  const [taps, kept] = await Promise.all([done(tx.objectStore('taps').getAll()),
    done(tx.objectStore('boots').getAll())]);
  pending = taps.filter((t) => !t.acked).sort((a, b) => a.seq - b.seq);
  for (const b of kept) boots.set(b.id, b);
}

// --- signing ----------------------------------------------------------------

const hexOf = (bytes) => bytesToHex(bytes);
const mac = (text) => hexOf(hmac(sha256, pairing.secret, utf8ToBytes(text)));

function sameText(a, b) {
  if (typeof a !== 'string' || typeof b !== 'string' || a.length !== b.length) return false;
  let d = 0;
  for (let i = 0; i < a.length; i++) d |= a.charCodeAt(i) ^ b.charCodeAt(i);
  return d === 0;
}

async function hello() {
  const r = await fetch('/hello', { cache: 'no-store' });
  const j = await r.json();
  if (typeof j.challenge === 'string') challenge = j.challenge;
}

// One signed /sync; the answer when the board signed it, else null.
async function sync(body, wait) {
  const text = JSON.stringify(body);
  const bytes = utf8ToBytes(text);
  for (let attempt = 0; attempt < 2; attempt++) {
    // A challenge this old is stale at the board: a new one first.
    if (!challenge || Date.now() - lastContact > 20000) await hello();
    const t1 = Math.floor(performance.now());
    const nonce = randomHex(16);
    const signed = [Version, 'POST', '/sync', String(t1), nonce, challenge, hexOf(sha256(bytes))].join('\n');
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), wait + 10000);
    let r, raw;
    try {
      r = await fetch('/sync', {
        method: 'POST', body: bytes, cache: 'no-store', signal: abort.signal,
        headers: {
          'X-Lapboard-Station': pairing.name, 'X-Lapboard-Time': String(t1),
          'X-Lapboard-Nonce': nonce, 'X-Lapboard-Signature': mac(signed),
        },
      });
      raw = new Uint8Array(await r.arrayBuffer());
    } finally {
      clearTimeout(timer);
    }
    const t4 = Math.ceil(performance.now());
    const answerText = new TextDecoder().decode(raw);
    if (r.status === 200) {
      const expected = mac([Version + ' answer', '', nonce, '200', hexOf(sha256(raw))].join('\n'));
      if (!sameText(expected, r.headers.get('X-Lapboard-Signature'))) {
        say('Een antwoord was niet van het scorebord en is genegeerd.');
        return null;
      }
      const a = JSON.parse(answerText);
      lastContact = Date.now();
      if (refused) say('');
      refused = '';
      if (typeof a.challenge === 'string') challenge = a.challenge;
      if (Number.isInteger(a.received) && Number.isInteger(a.time)) sample = [t1, a.received, a.time, t4];
      return a;
    }
    // A refusal is not signed: it changes nothing kept, it is only shown.
    let j = {};
    try { j = JSON.parse(answerText); } catch (e) { j = {}; }
    if (typeof j.challenge === 'string') challenge = j.challenge;
    if (r.status === 401 && (j.refused === 'signature' || j.refused === 'stale') && attempt === 0) continue;
    refused = j.refused || String(r.status);
    if (refused === 'unknown') say('Het scorebord kent deze telefoon niet (meer): vraag een nieuwe code.');
    return null;
  }
  return null;
}

function requestOf(presses, boots, wait) {
  const body = { run: pairing.run, boots, queue: queued, from: journalSize, wait, presses, teams: teamsDigest };
  if (sample) body.sample = sample;
  return body;
}

// The boots the taps name, boots[0] this one: an earlier boot with the
// offset the board gave it, or one carried over by the wall clock from this
// boot's; a tap whose boot has neither waits, and every tap after it.
function pressesOf(taps) {
  const named = [{ id: boot.id }];
  const presses = [];
  const own = boots.get(boot.id);
  for (const t of taps.slice(0, MaxPresses)) {
    let index = named.findIndex((b) => b.id === t.boot);
    if (index < 0) {
      const b = boots.get(t.boot);
      let known = null;
      if (b && Number.isInteger(b.offset)) {
        known = { id: b.id, offset: b.offset, uncertainty: b.uncertainty, estimated: false };
      } else if (b && own && Number.isInteger(own.offset)) {
        known = { id: b.id, offset: own.offset + Math.round(b.wall - boot.wall),
          uncertainty: own.uncertainty + EstimateMillis, estimated: true };
      }
      if (!known || named.length >= MaxBoots) break;
      named.push(known);
      index = named.length - 1;
    }
    const p = { seq: t.seq, key: t.key, stamp: t.stamp };
    if (t.undo) p.undo = true;
    if (index > 0) p.boot = index;
    presses.push(p);
  }
  return { presses, boots: named };
}

// What an answer says: where the journal stands, this boot's offset, which
// taps are in the journal and their verdicts, the teams.
// The taps the journal holds are let go of: a tap let go of before the
// storage has it gone is sent again, and the board counts it once.
function take(a) {
  if (Number.isInteger(a.size)) journalSize = a.size;
  const tx = db.transaction(['taps', 'boots', 'meta'], 'readwrite');
  if (a.clock && Number.isInteger(a.clock.offset)) {
    const mine = { id: boot.id, wall: boot.wall, offset: a.clock.offset, uncertainty: a.clock.uncertainty };
    boots.set(boot.id, mine);
    tx.objectStore('boots').put(mine);
  }
  const verdicts = new Map();
  for (const o of a.outcomes || []) verdicts.set(o.seq, o);
  const store = tx.objectStore('taps');
  let latest = null;
  pending = pending.filter((t) => {
    const v = verdicts.get(t.seq);
    if (v) latest = { tap: t, verdict: v };
    if (t.seq > a.acked) return true;
    store.delete(t.seq);
    return false;
  });
  if (a.teams && Array.isArray(a.teams.list)) {
    teams = a.teams.list;
    teamsDigest = a.teams.digest;
    tx.objectStore('meta').put({ list: teams, digest: teamsDigest }, 'teams');
    render();
  }
  queued = pending.length;
  if (latest) showVerdict(latest.tap, latest.verdict);
}

// --- sending --------------------------------------------------------------------

async function pump() {
  if (sending || !pairing) return;
  sending = true;
  try {
    for (;;) {
      queued = pending.length;
      showLink();
      if (!pending.length) break;
      const before = pending.length;
      const { presses, boots: named } = pressesOf(pending);
      const a = await sync(requestOf(presses, named, 0), 0);
      if (!a) break;
      take(a);
      // No tap taken: the board does not know this boot's offset yet; the next exchange tells it.
      if (pending.length >= before) break;
    }
  } catch (e) {
    // Offline or the board away: the taps stay stored and go with the next try.
  } finally {
    sending = false;
    queued = pending.length;
    showLink();
  }
}

async function pollLoop() {
  for (;;) {
    try {
      polling = true;
      showLink();
      const a = await sync(requestOf([], [{ id: boot.id }], PollMillis), PollMillis);
      polling = false;
      if (a) {
        take(a);
        if (pending.length) pump();
      } else {
        await delay(2000);
      }
    } catch (e) {
      polling = false;
      showLink();
      await delay(2000);
    }
  }
}

// --- taps -----------------------------------------------------------------------

async function tap(key, undo) {
  const stamp = Math.floor(performance.now());
  const tx = db.transaction('taps', 'readwrite');
  const kept = { key, undo, stamp, boot: boot.id, acked: false };
  const seq = await done(tx.objectStore('taps').add(kept));
  await finished(tx);
  pending.push({ ...kept, seq });
  if (navigator.vibrate) navigator.vibrate(undo ? [30, 60, 30] : 40);
  const name = teamName(key);
  setVerdict(undo ? name + ': terugnemen, wordt verstuurd' : name + ': opgeslagen, wordt verstuurd', '');
  lastOwn = undo ? null : key;
  $('herstel').disabled = lastOwn === null;
  queued = pending.length;
  showLink();
  pump();
  return seq;
}

function teamName(key) {
  const t = teams.find((x) => x.key === key);
  return t ? t.name : String.fromCharCode(key);
}

function verdictText(o) {
  const row = (o.rows && o.rows[0]) || {};
  switch (o.kind) {
    case 'lap': return ['geteld, ronde ' + row.laps, 'goed'];
    case 'duplicate': {
      const ms = row.firstMillis || 0;
      return ['al geteld door ' + row.first + ' (' + (ms < 0 ? '−' : '+') + Math.round(Math.abs(ms) / 1000) + ' s)',
        'goed'];
    }
    case 'guard': return ['genegeerd, ' + row.since + ' s na vorige', 'nee'];
    case 'notstarted': return ['genegeerd: de race is nog niet begonnen', 'nee'];
    case 'noteam': return ['geen ploeg met deze toets', 'nee'];
    case 'undo': return ['teruggenomen, nu ' + row.laps + ' ronden', 'goed'];
    case 'presswithdrawn': return ['jouw tik teruggenomen; de ronde blijft (' + row.first + ')', 'goed'];
    case 'nothingtoundo': return ['niets terug te nemen' + (row.first ? ' (de ronde is van ' + row.first + ')' : ''), 'nee'];
    case 'finished': return ['genegeerd: de ploeg is al binnen', 'nee'];
    case 'closed': return ['genegeerd: de finish is dicht', 'nee'];
    case 'withdrawn': return ['genegeerd: de ploeg is teruggetrokken', 'nee'];
    default: return [o.kind, ''];
  }
}

function showVerdict(t, o) {
  const [text, kind] = verdictText(o);
  setVerdict(teamName(t.key) + ': ' + text, kind);
  if (kind === 'nee' && navigator.vibrate) navigator.vibrate([80, 60, 80]);
}

function setVerdict(text, kind) {
  const p = $('oordeel');
  p.textContent = text;
  p.className = 'oordeel' + (kind ? ' ' + kind : '');
}

function say(text) {
  const p = $('melding');
  p.textContent = text;
  p.hidden = !text;
}

function showLink() {
  const l = $('lijn');
  let text, kind;
  const quiet = lastContact ? Math.floor((Date.now() - lastContact) / 1000) : -1;
  if (refused === 'unknown') {
    text = 'ontkoppeld';
    kind = 'fout';
  } else if (lastContact && (Date.now() - lastContact < ConnectedMillis || (polling && quiet < 30))) {
    text = 'verbonden';
    kind = '';
  } else {
    text = quiet >= 0 ? quiet + ' s stil' : 'nog geen verbinding';
    kind = 'stil';
  }
  if (queued > 0) text += ' · ' + queued + ' in wachtrij';
  l.textContent = text;
  l.className = 'lijn' + (kind ? ' ' + kind : '');
}

// --- the buttons ------------------------------------------------------------------

function colourOf(category) {
  if (!category) return '#888';
  let h = 0;
  for (const c of category) h = (h * 31 + c.codePointAt(0)) % 360;
  return 'hsl(' + h + ' 70% 50%)';
}

function render() {
  const box = $('ploegen');
  box.textContent = '';
  for (const t of teams) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'ploeg';
    b.dataset.key = String(t.key);
    b.style.setProperty('--kleur', colourOf(t.category));
    const name = document.createElement('span');
    name.textContent = t.name;
    const key = document.createElement('span');
    key.className = 'toets';
    key.textContent = 'toets ' + String.fromCharCode(t.key);
    b.append(name, key);
    if (t.category) {
      const cat = document.createElement('span');
      cat.className = 'cat';
      cat.textContent = t.category;
      b.append(cat);
    }
    box.append(b);
  }
  filter();
}

function filter() {
  const q = $('zoek').value.trim().toLowerCase();
  for (const b of $('ploegen').children) {
    const t = teams.find((x) => String(x.key) === b.dataset.key);
    const hit = !q || (t && (t.name.toLowerCase().includes(q) || String.fromCharCode(t.key).toLowerCase() === q ||
      (t.category || '').toLowerCase().includes(q)));
    b.hidden = !hit;
  }
}

async function start() {
  db = await openDb();
  pairing = await loadPairing();
  if (!pairing) {
    say('Deze telefoon is niet gekoppeld. De organisator maakt een code met lapboard-admin station add NAAM ' +
      '--phone; scan die met de camera.');
    return;
  }
  $('naam').textContent = pairing.name;
  await loadKept();
  boots.set(boot.id, { id: boot.id, wall: boot.wall });
  const tx = db.transaction('boots', 'readwrite');
  tx.objectStore('boots').put(boots.get(boot.id));
  await finished(tx);
  const kept = await getMeta('teams');
  if (kept) {
    teams = kept.list;
    teamsDigest = kept.digest;
  }
  render();
  $('ploegen').addEventListener('click', (e) => {
    const b = e.target.closest('button.ploeg');
    if (b) tap(Number(b.dataset.key), false);
  });
  $('herstel').addEventListener('click', () => {
    if (lastOwn !== null) tap(lastOwn, true);
  });
  $('zoek').addEventListener('input', filter);
  queued = pending.length;
  showLink();
  setInterval(showLink, 1000);
  setInterval(pump, 1500);
  pollLoop();
  pump();
}

start().catch((e) => say('De pagina kan niet starten: ' + e));
