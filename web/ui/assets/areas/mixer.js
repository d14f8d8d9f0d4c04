// "Mixer": connecting the mixing desk (or the demo), the channel, its gain and name, and the
// speech preset.
import { ApiError, getJson, sendJson } from "../index-C24QHqoi.js";
import { h } from "../tools-CcrUkyL2.js";

// Once the console has answered a command, a gain chosen and not sent is given up (the fader
// follows the console again), except after the speech preset, which leaves the gain alone.
const gain = (label, body, done, keepsChosenGain) => ({ label, route: "/api/mixer/gain", body, omitEmpty: true, reply: "status", done,
  after: keepsChosenGain ? undefined : () => { chosen = false; } });

// Channel names are saved as the whole map: the names the mixer has, with this one changed.
async function saveName(values, context) {
  const mixer = await getJson("/api/mixer");
  const names = {};
  for (const entry of Array.isArray(mixer && mixer.channels) ? mixer.channels : []) {
    if (entry && typeof entry.n === "number" && typeof entry.name === "string" && entry.name.trim()) names[String(entry.n)] = entry.name.trim();
  }
  if (values.name) names[String(values.channel)] = values.name;
  const reply = await sendJson("POST", "/api/mixer/settings", { count: (mixer && mixer.count) || 16, names });
  context.showStatus(reply);
  return reply;
}

// The gain fader: it follows the console (the range, step and gain of each mixer reply) until the
// operator moves it or types a number; then that gain waits for "Sätt gain" and nothing moves it.
// A reply without a usable range leaves it where it is, disabled.
const fader = h("input", { id: "mixer-gain", type: "range", min: -18, max: 18, step: 0.1, value: 0, disabled: true,
  "aria-label": "Gain (dB)" });
const number = h("input", { id: "mixer-db", type: "number", min: -18, max: 18, step: 0.1, value: 0, "aria-label": "Gain (dB)" });
let chosen = false;
let held = false;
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
  if (number.value.trim() === "" || !isFinite(db)) throw new ApiError(0, "gain ska vara ett tal");
  const reply = await sendJson("POST", "/api/mixer/gain", { db });
  chosen = false;
  context.showStatus(reply);
  return reply;
}

export default {
  id: "mixer",
  name: "Mixer",
  status: "/api/mixer",
  groups: [
    {
      title: "Anslutning",
      fields: [{ name: "host", label: "Mixerns IP (eller demo)" }],
      actions: [
        gain("Anslut", { host: "$host" }, "ansluten"),
        gain("Koppla från", { host: "off" }, "frånkopplad"),
        gain("Demo", { host: "demo" }, "demoläge"),
      ],
    },
    {
      title: "Kanal",
      fields: [
        { name: "channel", label: "Kanal", type: "number", value: 3, min: 1, max: 32 },
        { name: "name", label: "Namn" },
        { name: "mixbus", label: "Mixbuss (valfri)", type: "number", min: 1 },
      ],
      actions: [
        gain("Välj kanal", { channel: "$channel" }),
        { label: "Spara namn", run: saveName, done: "kanalnamnet sparat" },
        gain("Optimera Talljud (HPF + Gate + Komp)", { action: "voice", mixbus: "$mixbus" }, undefined, true),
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
