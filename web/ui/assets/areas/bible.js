// "Bibel": a passage live or into the service, stepping verse by verse, searching, the bibles
// shown (the first is the main one), importing a bible file, and the bibles kept.
import { getJson, send } from "../index-C24QHqoi.js";
import { act, h } from "../tools-CcrUkyL2.js";
import { applyReply, begin } from "./live.js";

const hits = h("ul", { class: "hits", id: "bible-hits" });

function bibleList(reply) {
  const bibles = Array.isArray(reply && reply.bibles) ? reply.bibles : [];
  if (!bibles.length) return h("p", { class: "muted" }, "Ingen bibel ännu. Importera en bibelfil nedan.");
  return h("ul", { class: "bibles", id: "bible-list" }, bibles.map((b) => h("li", {},
    h("strong", {}, b.id), " ", b.name || "", " (", b.lang || "?", ", ", String(b.verses || 0), " verser, ",
    b.primary ? "huvudbibel" : b.selected ? "parallell" : "visas inte", ")")));
}

function searchRows(reply, box) {
  const rows = Array.isArray(reply && reply.hits) ? reply.hits : Array.isArray(reply && reply.verses) ? reply.verses : [];
  hits.replaceChildren(...rows.map((row) => {
    const add = h("button", { type: "button" }, "Lägg till");
    add.addEventListener("click", () => act(add, box, async () => {
      const sequence = begin();
      applyReply(await send("POST", "/api/bible?mode=add&ref=" + encodeURIComponent(row.ref)), sequence);
    }, row.ref + " ligger i gudstjänsten"));
    return h("li", {}, h("span", { class: "hit" }, h("strong", {}, row.ref || ""), " ", row.text || ""), add);
  }));
  return rows.length ? rows.length + " verser" : "inga träffar";
}

const ref = { name: "ref", label: "Bibelvers (t.ex. Joh 3:16, Rom 8 eller Joh 3:16; Rom 8:1)", value: "Joh 3:16" };
const passage = (label, mode, done, primary) => ({
  label, primary, route: "/api/bible", query: { ref: "$ref", mode }, reply: "state", done,
});

export default {
  id: "bibel",
  name: "Bibel",
  status: "/api/library",
  statusView: bibleList,
  groups: [
    {
      title: "Bibelställe",
      fields: [ref],
      actions: [
        passage("Lägg till i gudstjänsten", "add", "tillagt i gudstjänsten", true),
        passage("Visa live", "live", "visas live"),
        { label: "Sök", method: "GET", run: async (values, context) => searchRows(await getJson("/api/bible/search?q=" + encodeURIComponent(values.ref)), context.box), done: (t) => t },
      ],
      view: () => hits,
    },
    {
      title: "Stega",
      actions: [
        { label: "Föregående vers", route: "/api/bible/step", query: { dir: "prev" }, reply: "state" },
        { label: "Nästa vers", route: "/api/bible/step", query: { dir: "next" }, reply: "state" },
        { label: "Nästa kapitel", route: "/api/bible/step", query: { dir: "chapter" }, reply: "state" },
      ],
    },
    {
      title: "Biblar som visas",
      fields: [
        { name: "ids", label: "Id, komma emellan, först = huvudbibel", type: "list" },
        { name: "layout", label: "Visning", type: "select", value: "",
          options: [["", "som förut"], ["vers-per-rad", "Vers per rad"], ["lopande-text", "Löpande text"], ["kolumner", "Parallella kolumner"]] },
      ],
      actions: [{ label: "Välj biblar att visa", route: "/api/bible/select", body: { ids: "$ids", layout: "$layout" }, omitEmpty: true,
        reply: "status", done: "valet sparat" }],
    },
    {
      title: "Importera bibelfil",
      help: "Zefania, OSIS, OpenSong, USFX, CSV, Zintra, JSON eller zip. Namn, språk och upphovsrätt är valfria – lämna tomt så läses det från filen.",
      fields: [
        { name: "biblefile", label: "Bibelfil", type: "file" },
        { name: "name", label: "Namn" },
        { name: "lang", label: "Språk (sv/en/fa/ar/es)" },
        { name: "copyright", label: "Upphovsrätt" },
      ],
      actions: [
        { label: "Granska", route: "/api/bible/inspect", upload: "biblefile",
          done: (r) => "filen går att läsa" + (r && r.name ? ": " + r.name : "") },
        { label: "Importera bibel", primary: true, route: "/api/bible/import", query: { name: "$name", lang: "$lang", copyright: "$copyright" },
          upload: "biblefile", reply: "status",
          done: (r) => ((r && r.imported && r.imported.name) || "bibeln") + " är importerad" },
      ],
    },
    {
      title: "Ändra bibel",
      help: "Tomma fält lämnas som de är.",
      fields: [
        { name: "edit_id", label: "Bibelns id" },
        { name: "edit_name", label: "Namn" },
        { name: "edit_lang", label: "Språk (sv/en/fa/ar/es)" },
        { name: "edit_copyright", label: "Upphovsrätt" },
        { name: "edit_show_copyright", label: "Visa upphovsrätt", type: "select", value: "",
          options: [["", "som förut"], ["1", "ja"], ["0", "nej"]] },
      ],
      actions: [{ label: "Spara ändringar", route: "/api/bible/update", reply: "status", done: "ändringen sparad",
        query: { id: "$edit_id", name: "$edit_name", lang: "$edit_lang", copyright: "$edit_copyright", visa_upphovsratt: "$edit_show_copyright" } }],
    },
    {
      title: "Ta bort och återställ",
      fields: [{ name: "id", label: "Bibelns id" }, { name: "backup", label: "Sparad kopia (namn)" }],
      actions: [
        { label: "Ta bort bibel", route: "/api/bible/delete", query: { id: "$id" }, reply: "status", confirm: "Ta bort bibeln? En kopia sparas.", done: "borttagen" },
        { label: "Visa sparade", method: "GET", route: "/api/bible/backups", reply: "status", done: "" },
        { label: "Återställ", route: "/api/bible/restore", query: { file: "$backup" }, reply: "status", done: "återställd" },
      ],
    },
  ],
};
