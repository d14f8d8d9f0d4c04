// "Sändning": the capture and output hardware, the broadcast and its cameras, the slide MP4
// (program encoder), the stream settings and sources, the picture that goes out and the room
// notices.
import { ApiError, getJson } from "../index-C24QHqoi.js";
import { h, statusFacts } from "../tools-CcrUkyL2.js";
import { livePicture, pictureGroup } from "./preview.js";
import { camerasGroup, sourcesGroup } from "./sources.js";

const status = { reply: "status" };
const STATUS = "/api/stream/status";
const HARDWARE_FIELDS = ["decklink_input", "sdi_output", "x32_audio"];
const STREAM_FIELDS = ["width", "height", "fps", "audio_delay_ms", "encoder", "multicast"];

// The saved hardware settings: what "/api/hardware" reports (its defaults when nothing is saved).
const storedHardware = (reply) => {
  if (!reply || typeof reply !== "object") return null;
  const values = {};
  for (const name of HARDWARE_FIELDS) if (typeof reply[name] === "string") values[name] = reply[name];
  return values;
};

// A source of the stream as the operator names it.
const SOURCE_KINDS = { test: "testbild", capture: "inspelningsenhet", decklink: "DeckLink", url: "nätverksadress", srt: "mobil via SRT",
  web: "webbkamera", silent: "tyst", device: "ljudenhet" };
const sourceText = (s) => (s && typeof s === "object"
  ? (SOURCE_KINDS[s.kind] || s.kind) + [s.device, s.url, s.port !== undefined ? "port " + s.port : undefined,
    s.slot !== undefined ? "slot " + s.slot : undefined].filter((v) => v !== undefined && v !== "").map((v) => " " + v).join("")
  : undefined);
const isStream = (r) => Array.isArray(r.cameras);
// The stream's status; the slide MP4's reply (shown here by "Visa läge") with the shared names.
const streamFacts = statusFacts([
  [(r) => (isStream(r) ? (r.running ? "sänder (" + r.uptime_secs + " s)" : "stoppad") : undefined), "Sändning"],
  [(r) => (isStream(r) ? sourceText(r.video) : undefined), "Bildkälla"],
  [(r) => (isStream(r) ? sourceText(r.audio) : undefined), "Ljudkälla"],
  [(r) => (isStream(r) ? h("ul", { class: "lines" }, r.cameras.map((c) => h("li", {}, c.id + ". " + (c.label || "") + " – " +
    sourceText(c.source) + (c.video_delay_ms ? ", " + c.video_delay_ms + " ms" : "") + (c.on_air ? " · i sändning" : "")))) : undefined), "Kameror"],
  ["width", "Bredd"], ["height", "Höjd"], ["fps", "Bilder/s"],
  ["audio_delay_ms", "Ljudfördröjning (ms)"],
  ["encoder", "Kodare"], ["encoder_active", "Kodare i bruk"],
  ["multicast", "Multicast-adress", (v) => v || "ingen"],
  ["stream_url", "RTMP-adress"], ["stream_key_set", "Strömnyckel", (v) => (v ? "satt" : "saknas (ZINTRA_STREAM_KEY)")],
  ["backup", "MP4-kopia"], ["hls", "HLS"], ["hls_url", "HLS-adress"],
  ["frames", "Bilder"], ["frames_dropped", "Tappade bilder"],
  ["recording", "Slide-MP4 spelar in"], ["streaming", "Slide-MP4 sänder"], ["scene", "Scen"],
  ["ffmpeg", "ffmpeg finns"], ["log", "Logg", (v) => v || undefined], ["hint", "Tips"],
]);

export default {
  id: "sandning",
  name: "Sändning",
  status: STATUS,
  statusView: streamFacts,
  groups: [
    {
      title: "Sändning",
      actions: [
        { label: "Starta sändning", route: "/api/stream/start", primary: true, ...status, done: "sändningen startad" },
        { label: "Stoppa", route: "/api/stream/stop", ...status, done: "sändningen stoppad" },
        { label: "Kamera 1", route: "/api/stream/cut", body: { camera: 1 }, ...status },
        { label: "Kamera 2", route: "/api/stream/cut", body: { camera: 2 }, ...status },
        { label: "Kamera 3", route: "/api/stream/cut", body: { camera: 3 }, ...status },
      ],
    },
    {
      title: "Hårdvara",
      help: "Sparas i hardware.json. Att spara gör DeckLink-ingången till strömmens bildkälla och X32-enheten till dess ljud, och slår på NDI.",
      fields: [
        { name: "decklink_input", label: "Bildkälla (DeckLink in)" },
        { name: "sdi_output", label: "SDI ut" },
        { name: "x32_audio", label: "Ljudkälla (X32)" },
      ],
      load: { route: "/api/hardware", values: storedHardware },
      sample: { a: { "sandning-decklink_input": "DeckLink Duo (1)" }, b: { "sandning-decklink_input": "DeckLink Duo (2)" },
        save: "Spara och använd för strömmen" },
      // Nothing saved: the server reports its standard names, which need not be this machine's cards.
      filled: (values, fieldset) => {
        const standard = values.decklink_input === "DeckLink Mini Recorder" && values.sdi_output === "DeckLink Mini Monitor" &&
          values.x32_audio === "X-USB";
        let note = fieldset.querySelector(".hardware-note");
        if (!note) {
          note = h("p", { class: "help hardware-note", id: "sandning-hardware-note" });
          fieldset.querySelector(".fields").after(note);
        }
        note.textContent = standard ? "Inget sparat ännu: fälten visar standardnamnen. Spara bara om korten finns i datorn." : "";
        note.hidden = !standard;
      },
      actions: [{ label: "Spara och använd för strömmen", route: "/api/hardware",
        body: { decklink_input: "$decklink_input", sdi_output: "$sdi_output", x32_audio: "$x32_audio" },
        requires: { decklink_input: "skriv DeckLink-ingångens namn", x32_audio: "skriv X32-ljudenhetens namn" },
        // Nothing saved and nothing changed: the standard names would switch the stream to cards
        // this machine may not have. The operator is told before anything is sent.
        check: (values, fieldset) => {
          const note = fieldset.querySelector(".hardware-note");
          if (note && !note.hidden && !fieldset.querySelector("[data-touched]")) {
            throw new ApiError(0, "inget är sparat och fälten visar bara standardnamnen – att spara dem byter strömmens bild till " +
              "DeckLink «" + values.decklink_input + "», ljudet till «" + values.x32_audio + "» och slår på NDI. Skriv kortens namn " +
              "(eller ändra ett fält) och spara igen");
          }
        },
        done: (r) => "sparat – strömmens bild tas nu från DeckLink «" + ((r && r.decklink_input) || "") + "» och ljudet från «" +
          ((r && r.x32_audio) || "") + "»; fungerar inte enheten syns det i Läge när sändningen startar",
        // Coupled: the stream's sources changed with it, so its status is read again.
        after: (reply, values, context) => { getJson("/api/stream/status").then(context.showStatus, () => undefined); } }],
    },
    sourcesGroup,
    camerasGroup,
    {
      title: "Inställningar för strömmen",
      help: "Formuläret visar strömmens inställningar. «Spara inställningar» skickar alla fält, och de gäller tills " +
        "programmet avslutas – vid nästa start är de borta. Ett tomt talfält lämnas som det är; en tom multicast-adress " +
        "tar bort multicast.",
      // Every field is sent: an empty number as null, which the stream keeps as it is.
      fields: [
        { name: "width", label: "Bredd", type: "number", empty: null },
        { name: "height", label: "Höjd", type: "number", empty: null },
        { name: "fps", label: "Bilder/s", type: "number", empty: null },
        { name: "audio_delay_ms", label: "Ljudfördröjning (ms)", type: "number", empty: null },
        { name: "encoder", label: "Kodare" },
        { name: "multicast", label: "Multicast-adress" },
      ],
      stored: (r) => (r && typeof r === "object" && Array.isArray(r.cameras)
        ? Object.fromEntries(STREAM_FIELDS.filter((k) => r[k] !== undefined).map((k) => [k, r[k]])) : null),
      sample: { a: { "sandning-audio_delay_ms": "120" }, b: { "sandning-audio_delay_ms": "240" }, save: "Spara inställningar" },
      actions: [{ label: "Spara inställningar", route: "/api/stream/config", ...status, statusOnRefusal: STATUS,
        body: { width: "$width", height: "$height", fps: "$fps", audio_delay_ms: "$audio_delay_ms", encoder: "$encoder", multicast: "$multicast" },
        done: "inställningarna används nu – de gäller tills programmet avslutas" }],
    },
    {
      title: "Slide-MP4",
      actions: [
        { label: "Starta slide-MP4", route: "/api/program", body: { action: "start" }, ...status, done: "startad" },
        { label: "Stoppa slide-MP4", route: "/api/program", body: { action: "stop" }, ...status, done: "stoppad" },
        { label: "Visa läge", method: "GET", route: "/api/program", ...status, done: "" },
      ],
    },
    pictureGroup("Bild ut", [livePicture("stream-preview", "Programbilden (strömmen)", "/live/preview.bmp")]),
    {
      title: "Rumsmeddelande",
      fields: [
        { name: "room", label: "Rum", value: "foaje" },
        { name: "text", label: "Meddelande" },
        { name: "child", label: "Barnnummer (valfritt)" },
      ],
      actions: [{ label: "Rumsmeddelande", route: "/api/rooms/notices", body: { room: "$room", text: "$text", child: "$child" },
        done: (r) => {
          const room = document.getElementById("sandning-room").value.trim().toLowerCase();
          const shown = Array.isArray(r && r.notices) ? r.notices.find((n) => n && n.room === room) : null;
          return shown ? "rumsmeddelandet visas i " + room
            : "inget meddelande skickat – texten var tom, så rummet " + room + " visar nu inget meddelande";
        } }],
    },
  ],
};
