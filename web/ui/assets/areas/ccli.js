// "CCLI": the licence and church, the usage report as CSV, sending it, and the reporting site.
import { h } from "../tools-CcrUkyL2.js";

// CCLI's own site, where a report can also be made by hand; opened in a tab of its own.
const REPORTING_SITE = "https://reporting.ccli.com/";

export default {
  id: "ccli",
  name: "CCLI",
  status: "/api/ccli",
  groups: [
    {
      title: "Licens",
      fields: [
        { name: "license", label: "Licensnummer" },
        { name: "church", label: "Kyrka" },
        { name: "report_url", label: "Rapport-URL" },
      ],
      actions: [{ label: "Spara CCLI", route: "/api/ccli/settings", omitEmpty: true, reply: "status", done: "sparat",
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
