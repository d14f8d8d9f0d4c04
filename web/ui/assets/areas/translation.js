// "Översättning": the translation service's settings, a line sent to the screens, the slides
// translated, and six seconds of speech heard and shown.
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
  ],
};
