// "Översättning": the translation service's settings, a line sent to the screens, the slides
// translated, six seconds of speech heard and shown, and the QR code listeners scan.
import { send } from "../index-C24QHqoi.js";
import { h, queryText } from "../tools-CcrUkyL2.js";

const qr = h("img", { id: "translate-qr", class: "qr", alt: "QR-kod till lyssnarsidan", hidden: true });
let qrUrl = "";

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

export default {
  id: "oversattning",
  name: "Översättning",
  status: "/api/translate",
  groups: [
    {
      title: "Inställningar",
      help: "Nycklar som lämnas tomma behålls.",
      fields: [
        { name: "endpoint", label: "Översättnings-API" },
        { name: "public_base", label: "LAN-adress för QR" },
        { name: "api_key", label: "API-nyckel", type: "password" },
        { name: "whisper_key", label: "Whisper-nyckel", type: "password" },
      ],
      actions: [{ label: "Spara översättning", route: "/api/translate/settings", omitEmpty: true, reply: "status", done: "sparat",
        body: { endpoint: "$endpoint", api_key: "$api_key", whisper_key: "$whisper_key", public_base: "$public_base" } }],
    },
    {
      title: "Rad och slides",
      fields: [
        { name: "source_lang", label: "Språk", value: "sv" },
        { name: "text", label: "Rad" },
        { name: "target", label: "Målspråk", value: "fa" },
      ],
      actions: [
        { label: "Skicka rad", route: "/api/translate/caption", body: { source_lang: "$source_lang", text: "$text" }, done: "raden visas på projektorn" },
        { label: "Översätt slides", route: "/api/translate/slides", body: { source: "$source_lang", target: "$target" }, done: "slides visas på projektorn" },
        { label: "Lyssna 6 s", route: "/api/translate/listen", body: { seconds: 6, source_lang: "$source_lang" }, done: "talet visas på projektorn" },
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
