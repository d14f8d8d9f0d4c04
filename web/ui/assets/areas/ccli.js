// "CCLI": the licence and church, the usage report as CSV, sending it, and the reporting site.
import { h, statusFacts } from "../tools-CcrUkyL2.js";

// CCLI's own site, where a report can also be made by hand; opened in a tab of its own.
const REPORTING_SITE = "https://reporting.ccli.com/";

export default {
  id: "ccli",
  name: "CCLI",
  status: "/api/ccli",
  statusView: statusFacts([
    ["configured", "Loggen förs", (v) => (v ? "ja" : "nej – starta med --data för automatisk rapportering")],
    ["license", "Licensnummer", (v) => v || "inget"],
    ["church", "Kyrka", (v) => v || "–"],
    ["report_url", "Rapport-URL", (v) => v || "ingen"],
    ["songs", "Sånger i loggen"],
    ["missing_ccli", "Utan CCLI-nr"],
    ["events", "Senast visade", (v) => (Array.isArray(v) && v.length
      ? h("ul", { class: "lines" }, v.slice(-5).reverse().map((e) => h("li", {}, [e.title, e.ccli ? "CCLI " + e.ccli : "", e.at || e.time || ""]
        .filter(Boolean).join(" · "))))
      : "inga")],
  ]),
  groups: [
    {
      title: "Licens",
      help: "Formuläret visar de sparade uppgifterna.",
      fields: [
        { name: "license", label: "Licensnummer", placeholder: "t.ex. 1234567" },
        { name: "church", label: "Kyrka" },
        { name: "report_url", label: "Rapport-URL", placeholder: "https://…" },
      ],
      stored: (r) => (r && typeof r === "object" && "license" in r && "songs" in r
        ? { license: r.license || "", church: r.church || "", report_url: r.report_url || "" } : null),
      sample: { a: { "ccli-church": "Kyrka A" }, b: { "ccli-church": "Kyrka B" }, save: "Spara CCLI" },
      // Every field is sent, an empty one too: an empty field clears its value, and nothing is
      // cleared because the form left it out.
      actions: [{ label: "Spara CCLI", route: "/api/ccli/settings", reply: "status", done: "sparat",
        body: { license: "$license", church: "$church", report_url: "$report_url" } }],
    },
    {
      title: "Rapport",
      actions: [
        { label: "Spara CSV", method: "GET", route: "/api/ccli/report.csv", download: "ccli-rapport.csv", done: (r) => "sparade " + r.name },
        { label: "Skicka rapport", route: "/api/ccli/submit", done: (r) => (r && r.message) || "skickad" },
      ],
      view: () => h("a", { href: REPORTING_SITE, target: "_blank", rel: "noopener noreferrer", class: "button", id: "ccli-site" },
        "Öppna " + new URL(REPORTING_SITE).host),
    },
  ],
};
