// "NDI": sending the slides, receiving a source, HDR, layout, WAN and extra addresses, and the
// pictures received and sent.
import { statusFacts } from "../tools-CcrUkyL2.js";
import { livePicture, pictureGroup } from "./preview.js";

// Each button sends its own value only; the fields show what NDI has (until the operator changes one).
const ndi = (label, body, done) => ({ label, route: "/api/ndi", body, reply: "status", done, needsNoStored: true });
const pick = (names) => (r) => (r && typeof r === "object" && "mode" in r && "send_name" in r
  ? Object.fromEntries(names.filter((k) => r[k] !== undefined).map((k) => [k, r[k]])) : null);

const MODES = { off: "av", demo: "demo", live: "på" };

export default {
  id: "ndi",
  name: "NDI",
  status: "/api/ndi",
  statusView: statusFacts([
    ["mode", "Läge", (v) => MODES[v] || v],
    ["runtime", "NDI Runtime", (v) => (v ? "laddad" : "saknas")],
    [(r) => (r.send ? "sänder som «" + r.send_name + "»" : "av"), "Sändning"],
    [(r) => (r.receive ? "tar emot" : "av"), "Mottagning"],
    [(r) => r.width + " × " + r.height + ", " + r.fps + " bilder/s", "Bild"],
    ["hdr", "HDR", (v) => String(v).toUpperCase()],
    ["layout", "Layout", (v) => (v === "lower_third" ? "Textremsa" : "Helbild")],
    ["wan", "WAN"],
    ["extra_ips", "Extra IP", (v) => v || "inga"],
    ["sources", "Källor i nätet", (v) => (Array.isArray(v) && v.length ? v.map((x) => (typeof x === "object" ? x.name || x.url : x)).join(", ") : "inga")],
    [(r) => r.frames_sent + " skickade, " + r.frames_recv + " mottagna", "Bilder"],
    [(r) => (r.monitor ? r.monitor.hint : undefined), "Länken"],
    ["hint", "Tips"],
  ]),
  groups: [
    {
      title: "Sändning",
      fields: [{ name: "send_name", label: "Namn" }],
      stored: pick(["send_name"]),
      sample: { a: { "ndi-send_name": "Kyrka A" }, b: { "ndi-send_name": "Kyrka B" }, save: "Starta NDI-sändning" },
      actions: [
        // The name is sent as the field shows it; an empty one keeps the name NDI has.
        ndi("Starta NDI-sändning", { send: true, send_name: "$send_name" }, "sänder"),
        ndi("Stoppa sändning", { send: false }, "stoppad"),
      ],
    },
    {
      title: "Mottagning",
      fields: [{ name: "receive", label: "Källa" }],
      actions: [{ ...ndi("Ta emot", { receive: "$receive" }, (r) => (r && r.receive ? "tar emot «" + r.receive_name + "»" : "tar inte emot")),
        requires: { receive: "skriv namnet på NDI-källan som ska tas emot" } },
        ndi("Koppla från", { disconnect: true }, "mottagningen frånkopplad")],
    },
    {
      title: "Bild och nät",
      fields: [
        { name: "hdr", label: "HDR", type: "select", value: "sdr", options: [["sdr", "SDR"], ["hlg", "HLG"], ["pq", "PQ"]] },
        { name: "layout", label: "Layout", type: "select", value: "full", options: [["full", "Helbild"], ["lower_third", "Textremsa"]] },
        { name: "extra_ips", label: "Extra IP (komma emellan)" },
      ],
      stored: pick(["hdr", "layout", "extra_ips"]),
      sample: { a: { "ndi-extra_ips": "10.0.0.1" }, b: { "ndi-extra_ips": "10.0.0.2" }, save: "Spara extra IP" },
      actions: [
        ndi("Sätt HDR", { hdr: "$hdr" }, (r) => "HDR " + String(r && r.hdr).toUpperCase()),
        ndi("Sätt layout", { layout: "$layout" }, (r) => "layout " + (r && r.layout === "lower_third" ? "Textremsa" : "Helbild")),
        ndi("WAN på", { wan: true }, "WAN på"), ndi("WAN av", { wan: false }, "WAN av"),
        ndi("Spara extra IP", { extra_ips: "$extra_ips" }, (r) => (r && r.extra_ips ? "extra IP: " + r.extra_ips : "inga extra IP sparade")),
      ],
    },
    pictureGroup("Bilder", [
      livePicture("ndi-preview-in", "Mottagen bild", "/api/ndi/preview.bmp"),
      livePicture("ndi-preview-out", "Skickad bild", "/api/ndi/preview.bmp?kind=send"),
    ]),
  ],
};
