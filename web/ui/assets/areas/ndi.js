// "NDI": sending the slides, receiving a source, HDR, layout, WAN and extra addresses, and the
// pictures received and sent.
import { livePicture, pictureGroup } from "./preview.js";

const ndi = (label, body, done) => ({ label, route: "/api/ndi", body, reply: "status", done });

export default {
  id: "ndi",
  name: "NDI",
  status: "/api/ndi",
  groups: [
    {
      title: "Sändning",
      fields: [{ name: "send_name", label: "Namn", value: "zintrax" }],
      actions: [
        { ...ndi("Starta NDI-sändning", { send: true, send_name: "$send_name" }, "sänder"), omitEmpty: true },
        ndi("Stoppa sändning", { send: false }, "stoppad"),
      ],
    },
    {
      title: "Mottagning",
      fields: [{ name: "receive", label: "Källa" }],
      actions: [ndi("Ta emot", { receive: "$receive" }), ndi("Koppla från", { disconnect: true })],
    },
    {
      title: "Bild och nät",
      fields: [
        { name: "hdr", label: "HDR", type: "select", value: "sdr", options: [["sdr", "SDR"], ["hlg", "HLG"], ["pq", "PQ"]] },
        { name: "layout", label: "Layout", type: "select", value: "full", options: [["full", "Helbild"], ["lower_third", "Lower third"]] },
        { name: "extra_ips", label: "Extra IP (komma emellan)" },
      ],
      actions: [
        ndi("Sätt HDR", { hdr: "$hdr" }), ndi("Sätt layout", { layout: "$layout" }),
        ndi("WAN på", { wan: true }), ndi("WAN av", { wan: false }), ndi("Spara extra IP", { extra_ips: "$extra_ips" }),
      ],
    },
    pictureGroup("Bilder", [
      livePicture("ndi-preview-in", "Mottagen bild", "/api/ndi/preview.bmp"),
      livePicture("ndi-preview-out", "Skickad bild", "/api/ndi/preview.bmp?kind=send"),
    ]),
  ],
};
