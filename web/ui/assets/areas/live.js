// The live state: "/api/state" polled every 400 ms, and the state replies of the operator's own
// commands. Requests are numbered when sent; a reply older than one already shown is dropped,
// and an unchanged state wakes nobody.
import { getJson } from "../index-C24QHqoi.js";

const listeners = new Set();
const connectionListeners = new Set();
let sent = 0;
let applied = 0;
let lastText = "";
let current = null;
let failures = 0;

export const begin = () => ++sent;
export const currentState = () => current;

export function subscribe(listener) {
  listeners.add(listener);
  if (current) listener(current);
}

export function onConnection(listener) {
  connectionListeners.add(listener);
}

function connected(ok) {
  const was = failures;
  failures = ok ? 0 : failures + 1;
  if ((was >= 3) !== (failures >= 3)) for (const listener of connectionListeners) listener(failures < 3);
}

// A presenter state (from a poll or a command's reply) taken at request number `sequence`.
export function applyReply(state, sequence) {
  if (!state || typeof state !== "object" || typeof state.total !== "number") return refreshState();
  if (sequence !== undefined && sequence < applied) return undefined;
  if (sequence !== undefined) applied = sequence;
  const text = JSON.stringify(state);
  if (text === lastText) return undefined;
  lastText = text;
  current = state;
  for (const listener of listeners) listener(state);
  return undefined;
}

export async function refreshState() {
  const sequence = begin();
  let state;
  try {
    state = await getJson("/api/state");
  } catch (e) {
    connected(false);
    return;
  }
  connected(true);
  applyReply(state, sequence);
}

export function startPolling(interval = 400) {
  refreshState();
  setInterval(refreshState, interval);
}

// Whether the text between brackets is a chord: a root A-G with one accidental, a quality (maj,
// min, dim, aug, sus, add, m or M), numbers, alterations such as b9 or #11, one bracketed
// addition, and a bass note after "/"; the grammar of the pages' chord script.
const CHORD = /^[A-G][#b]?(?:maj|min|dim|aug|sus|add|m|M)?\d*(?:[#b]\d+)*(?:\([A-Za-z0-9#+-]+\))?(?:\/[A-G][#b]?)?$/;
export const isChord = (text) => text.length >= 1 && text.length <= 24 && CHORD.test(text);

// The slide's lines as shown in the hall: chord marks ([G], [Am7/E]) left out; any other text in
// brackets (a heading such as "[Jesus och Nikodemus]") stays.
export function plainLines(lines) {
  return (Array.isArray(lines) ? lines : []).map((line) =>
    String(line).replace(/\[([^\[\]\n]*)\]/g, (whole, inside) => (isChord(inside) ? "" : whole)));
}

// What an add that goes live answers: the item is live now (or sits under the blank).
export function wentLive(what, state) {
  const where = state && typeof state.index === "number" && state.total ? " (slide " + state.index + " av " + state.total + ")" : "";
  return what + (state && state.blank ? " ligger i gudstjänsten" + where + " – projektorn är blankad" : " visas nu live" + where);
}
