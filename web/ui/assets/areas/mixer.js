// "Mixer": connecting the mixing desk (or the demo), the channel, its gain and name, and the
// speech preset.
import { ApiError, sendJson } from "../index-C24QHqoi.js";
import { fieldRefusal, h, statusFacts } from "../tools-CcrUkyL2.js";

// Once the console has answered a command, a gain chosen and not sent is given up (the fader
// follows the console again), except after the speech preset, which leaves the gain alone.
const gain = (label, body, done, keepsChosenGain) => ({ label, route: "/api/mixer/gain", body, omitEmpty: true, reply: "status", done,
  after: keepsChosenGain ? undefined : () => { chosen = false; } });

// A channel's name is saved alone: the server writes that one entry and keeps every other
// channel's name as it is stored. The channel stays as it was while its name is being edited.
// An empty name is refused in the page: nothing is sent.
async function saveName(values, context) {
  if (!values.name) throw fieldRefusal("name", "skriv ett namn för kanalen");
  const count = (lastMixer && lastMixer.count) || 32;
  if (!Number.isInteger(values.channel) || values.channel < 1 || values.channel > count) {
    throw fieldRefusal("channel", "kanalen ska vara 1–" + count + (count < 32 ? " (mixern har " + count + " kanaler)" : ""));
  }
  const reply = await sendJson("POST", context.withVersion("/api/mixer/settings"), { channel: values.channel, name: values.name });
  holdChannel(false);
  context.showStatus(reply);
  return reply;
}

// While a name is being edited, the channel it belongs to cannot change under it.
function holdChannel(held) {
  const channel = document.getElementById("mixer-channel");
  if (!channel) return;
  channel.readOnly = held;
  channel.title = held ? "Spara eller läs in namnet först – kanalen hålls medan namnet ändras" : "";
}

// The name given to a channel, for the name field when the channel is chosen or the status read.
function storedName(reply, channel) {
  const rows = Array.isArray(reply && reply.channels) ? reply.channels : [];
  const row = rows.find((entry) => entry && entry.n === channel);
  return row ? row.label || "" : undefined;
}
let lastMixer = null;

// The gain fader: it follows the console (the range, step and gain of each mixer reply) until the
// operator moves it or types a number; then that gain waits for "Sätt gain" and nothing moves it.
// A reply without a usable range leaves it where it is, disabled. The gain is sent with the
// channel whose gain the fader showed when it was chosen, so a gain meant for that channel never
// lands on another one that another operator has selected since.
const fader = h("input", { id: "mixer-gain", type: "range", min: -18, max: 18, step: 0.1, value: 0, disabled: true,
  "aria-label": "Gain (dB)" });
const number = h("input", { id: "mixer-db", type: "number", min: -18, max: 18, step: 0.1, value: 0, "aria-label": "Gain (dB)" });
let chosen = false;
let held = false;
let shownChannel;
fader.addEventListener("input", () => {
  chosen = true;
  number.value = fader.value;
});
number.addEventListener("input", () => {
  if (number.value.trim() === "") return;
  chosen = true;
  fader.value = number.value;
});
fader.addEventListener("pointerdown", () => { held = true; });
window.addEventListener("pointerup", () => { held = false; });

const tenths = (value) => Math.round(value * 10) / 10;

function followConsole(reply) {
  const gain = reply && typeof reply.db === "number" ? reply : reply && reply.gain;
  if (!gain || typeof gain.db !== "number") return;
  const low = Number(gain.min_db);
  const high = Number(gain.max_db);
  const known = isFinite(low) && isFinite(high) && low < high;
  fader.disabled = !known;
  if (!known || chosen || held) return;
  shownChannel = Number.isInteger(gain.channel) && gain.channel >= 1 ? gain.channel : undefined;
  const step = Number(gain.step) > 0 ? Number(gain.step) : 0.1;
  for (const input of [fader, number]) {
    input.min = String(low);
    input.max = String(high);
    input.step = String(step);
  }
  fader.value = String(tenths(gain.db));
  number.value = String(tenths(gain.db));
}

async function sendGain(values, context) {
  if (!chosen) throw new ApiError(0, "dra i gain-reglaget först");
  const db = Number(number.value);
  if (number.value.trim() === "" || !isFinite(db)) {
    const refusal = new ApiError(0, "gain ska vara ett tal");
    refusal.element = number;
    throw refusal;
  }
  const reply = await sendJson("POST", "/api/mixer/gain", shownChannel ? { channel: shownChannel, db } : { db });
  chosen = false;
  context.showStatus(reply);
  return reply;
}

const db = (v) => (typeof v === "number" ? (Math.round(v * 10) / 10) + " dB" : "–");
const channelLine = (c) => c.n + ". " + (c.name || "") + (c.on ? "" : " (av)") + (typeof c.fader === "number" ? " · fader " + Math.round(c.fader * 100) + " %" : "");

export default {
  id: "mixer",
  name: "Mixer",
  status: "/api/mixer",
  statusView: statusFacts([
    ["connected", "Ansluten"],
    ["host", "Adress", (v) => v || "ingen"],
    ["model", "Modell"],
    ["firmware", "Firmware"],
    ["count", "Kanaler"],
    ["can_save", "Kanalnamn kan sparas"],
    [(r) => r.gain && r.gain.channel ? r.gain.channel + " " + (r.gain.name || "") : undefined, "Vald kanal"],
    [(r) => r.gain ? db(r.gain.db) : undefined, "Gain"],
    [(r) => r.gain && typeof r.gain.vu_db === "number" ? db(r.gain.vu_db) : undefined, "Nivå"],
    [(r) => r.gain && r.gain.mixbus ? String(r.gain.mixbus) : undefined, "Mixbuss"],
    [(r) => (Array.isArray(r.active) ? (r.active.length ? h("ul", { class: "lines" }, r.active.map((c) => h("li", {}, channelLine(c)))) : "inga") : undefined), "Påslagna kanaler"],
  ]),
  groups: [
    {
      title: "Anslutning",
      fields: [{ name: "host", label: "Mixerns IP (eller demo)" }],
      stored: (r) => (r && typeof r === "object" && "host" in r && "channels" in r ? { host: r.host || "" } : null),
      sample: { a: { "mixer-host": "127.0.0.2" }, b: { "mixer-host": "127.0.0.3" }, save: "Anslut" },
      actions: [
        { ...gain("Anslut", { host: "$host" }, (r) => (r && r.connected ? "ansluten till " + (r.host || "mixern") : "adressen satt – mixern svarar inte än")),
          requires: { host: "skriv mixerns IP-adress (eller tryck Demo)" } },
        { ...gain("Koppla från", { host: "off" }, "frånkopplad"), needsNoStored: true },
        { ...gain("Demo", { host: "demo" }, "demoläge"), needsNoStored: true },
      ],
    },
    {
      title: "Kanal",
      fields: [
        { name: "channel", label: "Kanal", type: "number", value: 3, min: 1, max: 32 },
        // The version of the name stored for the channel shown.
        { name: "name", label: "Namn", version: (values) => "names." + Number(values.channel) },
        { name: "mixbus", label: "Mixbuss (valfri)", type: "number", min: 1 },
      ],
      sample: { a: { "mixer-name": "Predikan" }, b: { "mixer-name": "Kör" }, save: "Spara namn" },
      filled: (values, fieldset) => { if (!fieldset.querySelector("#mixer-name[data-touched]")) holdChannel(false); },
      // The name field shows the name given to the channel in the channel field.
      stored: (r) => {
        if (!r || !Array.isArray(r.channels)) return null;
        lastMixer = r;
        const name = storedName(r, Number(document.getElementById("mixer-channel").value));
        return name === undefined ? {} : { name };
      },
      view: (context, box, fieldset) => {
        const channel = fieldset.querySelector("#mixer-channel");
        const name = fieldset.querySelector("#mixer-name");
        channel.addEventListener("input", () => {
          const stored = storedName(lastMixer, Number(channel.value));
          if (stored !== undefined && !name.dataset.touched) name.value = stored;
        });
        name.addEventListener("input", () => holdChannel(true));
        return null;
      },
      actions: [
        { ...gain("Välj kanal", { channel: "$channel" }), needsNoStored: true, requires: { channel: "skriv kanalens nummer först" } },
        { label: "Spara namn", run: saveName, requires: { name: "skriv ett namn för kanalen" },
          done: (r) => "kanalnamnet sparat" },
        { ...gain("Optimera Talljud (HPF + Gate + Komp)", { action: "voice", mixbus: "$mixbus" }, undefined, true), needsNoStored: true },
      ],
    },
    {
      title: "Gain",
      viewFirst: true,
      view: () => h("div", { class: "fader" }, fader, h("label", { class: "fader-number" }, number, h("span", {}, "dB"))),
      actions: [{ label: "Sätt gain", primary: true, run: sendGain, done: (r) => "gain " + tenths(r.db) + " dB" }],
      onStatus: followConsole,
    },
  ],
};
