// "OBS": the connection to OBS, its scene and whether it follows the slides, and the script.
import { h, statusFacts } from "../tools-CcrUkyL2.js";

const obs = (label, route, body, done) => ({ label, route, body, reply: "status", done });

export default {
  id: "obs",
  name: "OBS",
  status: "/api/obs",
  statusView: statusFacts([
    ["mode", "Läge", (v) => ({ off: "av", demo: "demo", live: "på" }[v] || v)],
    ["connected", "Ansluten"],
    ["authenticated", "Inloggad"],
    ["port", "Port"],
    ["scene", "Scen"],
    ["scenes", "Scener"],
    ["follow_scenes", "Följer slides"],
    ["lower_third", "Textremsa"],
    ["hint", "Tips"],
  ]),
  intro: "OBS-lösenord läses bara från ZINTRA_OBS_PASSWORD.",
  groups: [
    {
      title: "Anslutning",
      fields: [{ name: "url", label: "OBS-adress (tomt = standard)" }],
      actions: [{ ...obs("Konfigurera OBS", "/api/obs/configure", { url: "$url" }, "konfigurerad"), omitEmpty: true }],
    },
    {
      title: "Scen",
      fields: [{ name: "scene", label: "Scen" }],
      actions: [
        { ...obs("Sätt scen", "/api/obs", { scene: "$scene" }), requires: { scene: "skriv scenens namn först – ingen scen byttes" } },
        obs("Följ scen", "/api/obs", { follow: true }),
        obs("Följ inte", "/api/obs", { follow: false }),
      ],
    },
    {
      title: "OBS-skript",
      help: "OBS tar emot direkt: hämta skriptet, i OBS välj Verktyg, Skript, + och klicka Skapa källor.",
      view: () => h("a", { href: "/obs/zintrax.lua", download: "zintrax.lua", class: "button" }, "Hämta OBS-skript"),
    },
  ],
};
