// "Mixer": connecting the mixing desk (or the demo), the channel, its gain and name, and the
// speech preset.
import { getJson, sendJson } from "../index-C24QHqoi.js";

const gain = (label, body, done) => ({ label, route: "/api/mixer/gain", body, omitEmpty: true, reply: "status", done });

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
        { name: "db", label: "Gain (dB)", type: "number", step: 0.1, value: 0 },
        { name: "mixbus", label: "Mixbuss (valfri)", type: "number", min: 1 },
      ],
      actions: [
        gain("Välj kanal", { channel: "$channel" }),
        { label: "Spara namn", run: saveName, done: "kanalnamnet sparat" },
        gain("Sätt gain", { db: "$db" }),
        gain("Optimera Talljud (HPF + Gate + Komp)", { action: "voice", mixbus: "$mixbus" }),
      ],
    },
  ],
};
