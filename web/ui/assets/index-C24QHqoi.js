// Requests to the server. Every failure becomes an ApiError whose message is the server's own
// (Swedish) error text, or a Swedish description of what went wrong on the way.

export class ApiError extends Error {
  constructor(status, message, reply) {
    super(message);
    this.status = status;
    // The refusal's whole JSON body, when it had one (a save refused as stale names what changed).
    this.reply = reply;
  }
}

// What a request says when no reply came at all (the server is away, or the network).
export const NO_CONTACT = "kunde inte nå servern – kontrollera nätverket";

// Requests started so far: what a reply proves is told by when its request was sent.
let started = 0;
export const requestsStarted = () => started;

// The message boxes that show NO_CONTACT now, each with the requests started before it was shown:
// a box is cleared by the first request sent after it that the server answered (contactBack), so
// no box says the server is away while it answers.
const noContactBoxes = new Map();
export function noteMessage(box, text) {
  if (text.includes(NO_CONTACT)) noContactBoxes.set(box, { text, at: started });
  else noContactBoxes.delete(box);
}
// `since`: the requests started before the answered one.
export function contactBack(since) {
  for (const [box, { text, at }] of noContactBoxes) {
    if (at > since) continue;
    noContactBoxes.delete(box);
    if (box.textContent !== text) continue;
    box.textContent = "";
    box.className = "msg ok";
    box.setAttribute("role", "status");
  }
}

// Called with the server's text whenever a request is refused for want of the operator key.
const refusedListeners = new Set();
export function onLoginNeeded(listener) {
  refusedListeners.add(listener);
}

async function errorText(reply) {
  let text = "";
  try {
    text = await reply.text();
  } catch (e) {
    text = "";
  }
  try {
    const parsed = JSON.parse(text);
    if (parsed && typeof parsed.error === "string" && parsed.error) return { message: parsed.error, parsed };
  } catch (e) {
    // not JSON: the text itself, when it is short and not a page
  }
  text = text.trim();
  if (text && text.length <= 300 && !text.startsWith("<")) return { message: text };
  return { message: "servern svarade med fel " + reply.status };
}

// One request; resolves to the parsed JSON reply (text when it is not JSON, null when empty), or
// to the Response itself with { raw: true }.
export async function send(method, path, options = {}) {
  let reply;
  const since = started++;
  try {
    reply = await fetch(path, {
      method,
      body: options.body,
      headers: options.headers || {},
      cache: "no-store",
      credentials: "same-origin",
    });
  } catch (e) {
    throw new ApiError(0, NO_CONTACT);
  }
  contactBack(since);
  if (!reply.ok) {
    const { message, parsed } = await errorText(reply);
    if (reply.status === 401) {
      for (const listener of refusedListeners) listener(message);
      throw new ApiError(401, "operatörsnyckel krävs: " + message);
    }
    throw new ApiError(reply.status, message, parsed);
  }
  if (options.raw) return reply;
  const text = await reply.text();
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch (e) {
    return text;
  }
}

export const getJson = (path) => send("GET", path);

export function sendJson(method, path, value) {
  return send(method, path, { body: JSON.stringify(value), headers: { "Content-Type": "application/json" } });
}

// An upload: the file's bytes as the body, its name URI-encoded in X-Filename.
export function upload(path, file) {
  return send("POST", path, { body: file, headers: { "X-Filename": encodeURIComponent(file.name) } });
}

// A download saved by the browser under the server's name (or `fallback`).
export async function download(path, fallback) {
  const reply = await send("GET", path, { raw: true });
  const blob = await reply.blob();
  const disposition = reply.headers.get("Content-Disposition") || "";
  const found = /filename="?([^";]+)"?/i.exec(disposition);
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = found ? found[1] : fallback;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  return { name: link.download, size: blob.size };
}

// Sends the operator key once; the server answers with its cookie, which later requests carry.
export async function login(key) {
  if (!key) throw new ApiError(0, "skriv operatörsnyckeln");
  let reply;
  try {
    reply = await fetch("/login?token=" + encodeURIComponent(key), { cache: "no-store", credentials: "same-origin" });
  } catch (e) {
    throw new ApiError(0, NO_CONTACT);
  }
  if (!reply.ok) throw new ApiError(reply.status, (await errorText(reply)).message);
  return true;
}
