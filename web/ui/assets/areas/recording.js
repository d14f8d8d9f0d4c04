// "Inspelning": starting and stopping the recording of the service.
import { statusFacts } from "../tools-CcrUkyL2.js";

export default {
  id: "inspelning",
  name: "Inspelning",
  status: "/api/record",
  statusView: statusFacts([
    ["recording", "Spelar in", (v, r) => (v ? "ja (" + r.elapsed_secs + " s, " + Math.round((r.bytes || 0) / 1024) + " kB)" : "nej")],
    ["can_record", "Kan spela in"],
    ["source", "Ljudkälla", (v, r) => (r.demo ? "demo (tystnad)" : v)],
    ["device", "Enhet"],
    ["next_file", "Nästa fil"],
    ["bitrate_kbps", "Bithastighet (kbit/s)"],
    ["obs_scene", "OBS-scen"],
    ["files", "Inspelningar", (v) => (Array.isArray(v) && v.length ? v.map((f) => (typeof f === "object" ? f.name || f.file : f)).join(", ") : "inga")],
    ["error", "Fel"],
  ]),
  groups: [{
    title: "Inspelning",
    actions: [
      { label: "Starta inspelning", route: "/api/record/start", reply: "status", primary: true, done: "inspelningen startad" },
      { label: "Stoppa inspelning", route: "/api/record/stop", reply: "status", done: "inspelningen stoppad" },
    ],
  }],
};
