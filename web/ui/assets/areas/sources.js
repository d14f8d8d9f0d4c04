// The stream's picture and sound sources and its three camera slots, as "/api/stream/config"
// takes them: each source an object told by its "kind", with the one value that kind needs. The
// form follows the stream's status until the operator edits it, and again once it is saved.
import { sendJson } from "../index-C24QHqoi.js";
import { elementRefusal, h, rereadStatusOnRefusal } from "../tools-CcrUkyL2.js";

// Each kind with its label and the member that holds its value (none for a test picture or silence).
export const VIDEO_KINDS = [["test", "Testbild", null], ["capture", "Inspelningsenhet", "device"], ["decklink", "DeckLink", "device"],
  ["url", "Nätverksadress (rtsp/srt)", "url"]];
export const AUDIO_KINDS = [["silent", "Tyst", null], ["device", "Ljudenhet", "device"]];
export const CAMERA_KINDS = [["test", "Testbild", null], ["capture", "Inspelningsenhet", "device"], ["decklink", "DeckLink", "device"],
  ["srt", "Mobil via SRT (port)", "port"], ["url", "Mobil via adress", "url"], ["web", "Webbkamera (slot)", "slot"]];
const NUMBERS = new Set(["port", "slot"]);

const select = (id, kinds, label) => h("select", { id, "aria-label": label }, kinds.map(([value, text]) => h("option", { value }, text)));

// A source object from its kind and the text typed for its value; `what` names it in an error,
// which marks the control refused (`controls`: its kind and value).
export function sourceOf(kinds, kind, text, what, controls = {}) {
  const found = kinds.find(([value]) => value === kind);
  if (!found) throw elementRefusal(controls.kind, what + ": välj en källa");
  const member = found[2];
  if (!member) return { kind };
  const value = text.trim();
  if (!value) throw elementRefusal(controls.value, what + ": fyll i " + (member === "port" ? "porten" : member === "slot" ? "sloten" : member === "url" ? "adressen" : "enheten"));
  if (NUMBERS.has(member)) {
    if (!/^\d+$/.test(value)) throw elementRefusal(controls.value, what + ": " + (member === "port" ? "porten" : "sloten") + " ska vara ett heltal");
    return { kind, [member]: Number(value) };
  }
  return { kind, [member]: value };
}

// The value shown for a source object of the status.
function valueOf(source) {
  if (!source || typeof source !== "object") return "";
  for (const member of ["device", "url", "port", "slot"]) if (source[member] !== undefined && source[member] !== null) return String(source[member]);
  return "";
}

function markEdited(fieldset) {
  fieldset.addEventListener("input", () => { fieldset.dataset.edited = "1"; });
  fieldset.addEventListener("change", () => { fieldset.dataset.edited = "1"; });
}
const isStreamStatus = (reply) => reply && typeof reply === "object" && Array.isArray(reply.cameras);

// Saved: the group follows the stream's status again, starting with the reply. Refused: the
// status shows what was stored all the same, and the form keeps what the operator typed.
function saveConfig(body, context) {
  return rereadStatusOnRefusal("/api/stream/status", context, async () => {
    const reply = await sendJson("POST", context.withVersion ? context.withVersion("/api/stream/config") : "/api/stream/config", body);
    delete context.fieldset.dataset.edited;
    context.showStatus(reply);
    return reply;
  });
}

const videoKind = select("sandning-video-kind", VIDEO_KINDS, "Bildkälla");
const videoValue = h("input", { id: "sandning-video-value", type: "text", placeholder: "enhet eller adress", "aria-label": "Bildkällans enhet eller adress" });
const audioKind = select("sandning-audio-kind", AUDIO_KINDS, "Ljudkälla");
const audioValue = h("input", { id: "sandning-audio-value", type: "text", placeholder: "ljudenhet", "aria-label": "Ljudenhet" });

const sourcesBody = () => ({
  video: sourceOf(VIDEO_KINDS, videoKind.value, videoValue.value, "bildkällan", { kind: videoKind, value: videoValue }),
  audio: sourceOf(AUDIO_KINDS, audioKind.value, audioValue.value, "ljudkällan", { kind: audioKind, value: audioValue }),
});

export const sourcesGroup = {
  title: "Bild- och ljudkälla",
  help: "Bildkällan är kamera 1. Byts när sändningen är stoppad. Gäller tills programmet avslutas: vid start tas källorna från Hårdvara.",
  // The stream's status names these versions; a save names those its form opened with.
  versionKeys: ["video", "audio"],
  viewFirst: true,
  view: (context, box, fieldset) => {
    markEdited(fieldset);
    return h("div", { class: "fields" },
      h("label", { class: "field", for: videoKind.id }, h("span", {}, "Bildkälla"), videoKind),
      h("label", { class: "field", for: videoValue.id }, h("span", {}, "Enhet eller adress"), videoValue),
      h("label", { class: "field", for: audioKind.id }, h("span", {}, "Ljudkälla"), audioKind),
      h("label", { class: "field", for: audioValue.id }, h("span", {}, "Ljudenhet"), audioValue));
  },
  actions: [{
    label: "Spara källor", done: "källorna används nu – de gäller tills programmet avslutas",
    // Refused in the page before anything is asked of the server.
    check: () => sourcesBody(),
    run: (values, context) => saveConfig(sourcesBody(), context),
  }],
  // What the stream holds, per control, as the controls show it.
  snapshot: (reply) => (isStreamStatus(reply) ? {
    [videoKind.id]: (reply.video && reply.video.kind) || videoKind.value, [videoValue.id]: valueOf(reply.video),
    [audioKind.id]: (reply.audio && reply.audio.kind) || audioKind.value, [audioValue.id]: valueOf(reply.audio),
  } : null),
  sample: { a: { "sandning-video-kind": "url", "sandning-video-value": "rtsp://10.0.0.1/a" },
    b: { "sandning-video-kind": "url", "sandning-video-value": "rtsp://10.0.0.1/b" }, save: "Spara källor" },
  onStatus: (reply, context, box, fieldset) => {
    if (!isStreamStatus(reply) || fieldset.dataset.edited) return;
    if (reply.video && reply.video.kind) videoKind.value = reply.video.kind;
    videoValue.value = valueOf(reply.video);
    if (reply.audio && reply.audio.kind) audioKind.value = reply.audio.kind;
    audioValue.value = valueOf(reply.audio);
  },
};

// The three camera slots: label, source and picture delay each.
const cameras = [1, 2, 3].map((id) => ({
  id,
  label: h("input", { id: "sandning-cam" + id + "-label", type: "text", "aria-label": "Kamera " + id + ": namn" }),
  kind: select("sandning-cam" + id + "-kind", CAMERA_KINDS, "Kamera " + id + ": källa"),
  value: h("input", { id: "sandning-cam" + id + "-value", type: "text", "aria-label": "Kamera " + id + ": enhet, port, adress eller slot" }),
  delay: h("input", { id: "sandning-cam" + id + "-delay", type: "number", min: 0, max: 2000, step: 10, value: 0,
    "aria-label": "Kamera " + id + ": fördröjning (ms)" }),
}));

const camerasBody = () => ({
  cameras: cameras.map((c) => {
    // A number the field cannot read ("1e309") reads as empty: both are refused, never sent as 0.
    if (c.delay.validity && c.delay.validity.badInput) {
      throw elementRefusal(c.delay, "kamera " + c.id + ": fördröjningen går inte att läsa som ett tal – skriv 0–2000 (ms)");
    }
    if (c.delay.value.trim() === "") {
      throw elementRefusal(c.delay, "kamera " + c.id + ": skriv fördröjningen, 0–2000 (ms) – ett tomt fält kan inte sparas");
    }
    const delay = Number(c.delay.value);
    if (!isFinite(delay)) throw elementRefusal(c.delay, "kamera " + c.id + ": fördröjningen går inte att läsa som ett tal – skriv 0–2000 (ms)");
    if (delay < 0 || delay > 2000) throw elementRefusal(c.delay, "kamera " + c.id + ": fördröjningen ska vara 0–2000 (ms)");
    if (!Number.isInteger(delay)) throw elementRefusal(c.delay, "kamera " + c.id + ": fördröjningen ska vara ett heltal (ms)");
    return { id: c.id, label: c.label.value.trim(), source: sourceOf(CAMERA_KINDS, c.kind.value, c.value.value, "kamera " + c.id,
      { kind: c.kind, value: c.value }),
      video_delay_ms: delay };
  }),
});

export const camerasGroup = {
  title: "Kameror",
  help: "Källa per kamera: enhet, SRT-port (1024–65535), rtsp/srt-adress eller webbkamerans slot (1–3). Fördröjning 0–2000 ms. " +
    "Gäller tills programmet avslutas.",
  versionKeys: ["cameras"],
  wide: true,
  viewFirst: true,
  view: (context, box, fieldset) => {
    markEdited(fieldset);
    return h("div", { class: "cameras" }, cameras.map((c) => h("div", { class: "camera fields" },
      h("label", { class: "field", for: c.label.id }, h("span", {}, "Kamera " + c.id), c.label),
      h("label", { class: "field", for: c.kind.id }, h("span", {}, "Källa"), c.kind),
      h("label", { class: "field", for: c.value.id }, h("span", {}, "Enhet, port, adress eller slot"), c.value),
      h("label", { class: "field", for: c.delay.id }, h("span", {}, "Fördröjning (ms)"), c.delay))));
  },
  actions: [{
    label: "Spara kameror", done: "kamerorna används nu – de gäller tills programmet avslutas",
    check: () => camerasBody(),
    run: async (values, context) => saveConfig(camerasBody(), context),
  }],
  snapshot: (reply) => {
    if (!isStreamStatus(reply)) return null;
    const values = {};
    for (const c of cameras) {
      const slot = reply.cameras.find((s) => s && s.id === c.id);
      if (!slot) continue;
      values[c.label.id] = slot.label || "";
      if (slot.source && slot.source.kind) values[c.kind.id] = slot.source.kind;
      values[c.value.id] = valueOf(slot.source);
      values[c.delay.id] = String(slot.video_delay_ms || 0);
    }
    return values;
  },
  sample: { a: { "sandning-cam1-label": "Predikstol" }, b: { "sandning-cam1-label": "Kör" }, save: "Spara kameror" },
  onStatus: (reply, context, box, fieldset) => {
    if (!isStreamStatus(reply) || fieldset.dataset.edited) return;
    for (const c of cameras) {
      const slot = reply.cameras.find((s) => s && s.id === c.id);
      if (!slot) continue;
      c.label.value = slot.label || "";
      if (slot.source && slot.source.kind) c.kind.value = slot.source.kind;
      c.value.value = valueOf(slot.source);
      c.delay.value = String(slot.video_delay_ms || 0);
    }
  },
};
