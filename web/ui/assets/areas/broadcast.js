// "Sändning": the capture and output hardware, the broadcast and its cameras, the slide MP4
// (program encoder), the stream settings and sources, the picture that goes out and the room
// notices.
import { ApiError, getJson } from "../index-C24QHqoi.js";
import { say } from "../tools-CcrUkyL2.js";
import { livePicture, pictureGroup } from "./preview.js";
import { camerasGroup, sourcesGroup } from "./sources.js";

const status = { reply: "status" };
const STATUS = "/api/stream/status";
const HARDWARE_FIELDS = ["decklink_input", "sdi_output", "x32_audio"];

// The saved hardware settings, read back into the form each time the area is shown (a field being
// typed in is left alone).
async function readHardware(context, box, fieldset) {
  try {
    const hardware = await getJson("/api/hardware");
    for (const name of HARDWARE_FIELDS) {
      const input = fieldset.querySelector("#sandning-" + name);
      if (input && input !== document.activeElement && hardware && typeof hardware[name] === "string") input.value = hardware[name];
    }
    fieldset.dataset.loaded = "1";
  } catch (e) {
    say(box, e instanceof ApiError ? e.message : "fel: " + String(e && e.message ? e.message : e), "err");
  }
}

export default {
  id: "sandning",
  name: "Sändning",
  status: STATUS,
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
      fields: [
        { name: "decklink_input", label: "Bildkälla (DeckLink in)", value: "DeckLink Mini Recorder" },
        { name: "sdi_output", label: "SDI ut", value: "DeckLink Mini Monitor" },
        { name: "x32_audio", label: "Ljudkälla (X32)", value: "X-USB" },
      ],
      actions: [{ label: "Koppla DeckLink", route: "/api/hardware", body: { decklink_input: "$decklink_input", sdi_output: "$sdi_output", x32_audio: "$x32_audio" },
        done: "DeckLink, X32-ljud och NDI är kopplade",
        // Coupled: the stream's sources changed with it, so its status is read again.
        after: (reply, values, context) => { getJson("/api/stream/status").then(context.showStatus, () => undefined); } }],
      onShow: readHardware,
    },
    sourcesGroup,
    camerasGroup,
    {
      title: "Inställningar för strömmen",
      help: "Bara ifyllda fält ändras.",
      fields: [
        { name: "width", label: "Bredd", type: "number" },
        { name: "height", label: "Höjd", type: "number" },
        { name: "fps", label: "Bilder/s", type: "number" },
        { name: "audio_delay_ms", label: "Ljudfördröjning (ms)", type: "number" },
        { name: "encoder", label: "Kodare" },
        { name: "multicast", label: "Multicast-adress" },
      ],
      actions: [{ label: "Spara inställningar", route: "/api/stream/config", omitEmpty: true, ...status, statusOnRefusal: STATUS,
        body: { width: "$width", height: "$height", fps: "$fps", audio_delay_ms: "$audio_delay_ms", encoder: "$encoder", multicast: "$multicast" },
        done: "inställningarna sparade" }],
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
        done: "rumsmeddelandet skickat" }],
    },
  ],
};
