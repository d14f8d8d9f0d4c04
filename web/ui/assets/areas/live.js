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

// The slide's lines as shown in the hall: chord marks ([G]) left out.
export function plainLines(lines) {
  return (Array.isArray(lines) ? lines : []).map((line) => String(line).replace(/\[[^\]\n]*\]/g, ""));
}
