// "Översättning": the translation service's settings, a line sent to the screens, the slides
// translated, six seconds of speech heard and shown, and the QR code listeners scan.
import { send } from "../index-C24QHqoi.js";
import { h, queryText, statusFacts } from "../tools-CcrUkyL2.js";

const qr = h("img", { id: "translate-qr", class: "qr", alt: "QR-kod till lyssnarsidan", hidden: true });
let qrUrl = "";

// What a line sent to the screens answers, as the control window says it: the languages a later
// line came before (`superseded`) are named, for the line was shown without them.
const lineSent = (what) => (reply) => {
  const passed = reply && Array.isArray(reply.superseded) ? reply.superseded.filter((code) => typeof code === "string") : [];
  return passed.length ? what + " visades på projektorn; nästa rad kom före översättningen till " + passed.join(", ")
    : what + " visas på projektorn";
};

// The QR code of the listener page for a pair of languages, drawn by the server as SVG.
async function showQr(values) {
  // Until the new code is here, no code: never one for another pair than the one asked for.
  qr.hidden = true;
  const reply = await send("GET", "/api/translate/qr" + queryText({ from: "$from", to: "$to" }, values), { raw: true });
  const picture = await reply.blob();
  if (qrUrl) URL.revokeObjectURL(qrUrl);
  qrUrl = URL.createObjectURL(picture);
  qr.src = qrUrl;
  qr.alt = "QR " + values.from + " → " + values.to;
  qr.hidden = false;
  return values;
}

// What the server's status shows for a stored key; posted back unchanged, it keeps the key.
const KEY_MASK = "********";
const kr = (v) => (typeof v === "number" ? v.toFixed(2).replace(".", ",") + " kr" : "–");

export default {
  id: "oversattning",
  name: "Översättning",
  status: "/api/translate",
  statusView: statusFacts([
    ["configured", "Inställningar sparas", (v) => (v ? "ja" : "nej – starta med --data")],
    ["endpoint", "Översättnings-API", (v) => v || "inte satt"],
    ["api_key_set", "API-nyckel", (v) => (v ? "sparad" : "saknas")],
    ["whisper_endpoint", "Whisper-adress", (v) => v || "standard"],
    ["whisper_key_set", "Whisper-nyckel", (v) => (v ? "sparad" : "saknas")],
    ["public_base", "LAN-adress för QR", (v) => v || "från sidans adress"],
    ["pairs", "Språkpar", (v) => (Array.isArray(v) && v.length
      ? h("ul", { class: "lines" }, v.map((p) => h("li", {}, (p.label || p.from + " → " + p.to) + (p.listen_url ? " · " + p.listen_url : ""))))
      : "inga")],
    [(r) => (r.cost ? kr(r.cost.sek_per_min) + " per minut, " + kr(r.cost.hour_sek) + " per timme" : undefined), "Kostnad"],
  ]),
  groups: [
    {
      title: "Inställningar",
      help: "Formuläret visar de sparade inställningarna. En sparad nyckel visas som ******** och behålls så länge fältet lämnas orört. " +
        "Ett tomt fält behåller det som är sparat: ett värde kan bytas här men inte tas bort.",
      fields: [
        { name: "endpoint", label: "Översättnings-API" },
        { name: "public_base", label: "LAN-adress för QR" },
        { name: "api_key", label: "API-nyckel", type: "password" },
        { name: "whisper_endpoint", label: "Whisper-adress" },
        { name: "whisper_key", label: "Whisper-nyckel", type: "password" },
      ],
      stored: (r) => (r && typeof r === "object" && "api_key_set" in r ? {
        endpoint: r.endpoint || "", public_base: r.public_base || "", whisper_endpoint: r.whisper_endpoint || "",
        api_key: r.api_key_set ? KEY_MASK : "", whisper_key: r.whisper_key_set ? KEY_MASK : "",
      } : null),
      sample: { a: { "oversattning-endpoint": "https://a.example/oversatt" }, b: { "oversattning-endpoint": "https://b.example/oversatt" },
        save: "Spara översättning" },
      // Every field is sent, an empty one as "": the server keeps a stored value for it.
      actions: [{ label: "Spara översättning", route: "/api/translate/settings", reply: "status", done: "sparat",
        body: { endpoint: "$endpoint", api_key: "$api_key", whisper_key: "$whisper_key", whisper_endpoint: "$whisper_endpoint",
          public_base: "$public_base" } }],
    },
    {
      title: "Rad och slides",
      fields: [
        { name: "source_lang", label: "Språk", value: "sv" },
        { name: "text", label: "Rad" },
        { name: "target", label: "Målspråk", value: "fa" },
      ],
      actions: [
        { label: "Skicka rad", route: "/api/translate/caption", body: { source_lang: "$source_lang", text: "$text" }, done: lineSent("raden") },
        { label: "Översätt slides", route: "/api/translate/slides", body: { source: "$source_lang", target: "$target" }, done: "slides visas på projektorn" },
        { label: "Lyssna 6 s", route: "/api/translate/listen", body: { seconds: 6, source_lang: "$source_lang" }, done: lineSent("talet") },
      ],
    },
    {
      title: "QR för lyssnare",
      help: "Lyssnarna skannar koden och följer översättningen i mobilen (adressen bygger på LAN-adressen ovan).",
      fields: [
        { name: "from", label: "Från", value: "sv" },
        { name: "to", label: "Till", value: "fa" },
      ],
      actions: [{ label: "Visa QR", run: showQr, done: (v) => "QR-koden för " + v.from + " → " + v.to }],
      view: () => qr,
    },
  ],
};
