// "Bibel": a passage live or into the service, stepping verse by verse, searching, the bibles
// shown (the first is the main one), importing a bible file, and the bibles kept.
import { getJson, send, sendJson } from "../index-C24QHqoi.js";
import { act, factsView, h } from "../tools-CcrUkyL2.js";
import { applyReply, begin } from "./live.js";

const hits = h("ul", { class: "hits", id: "bible-hits" });

const LAYOUTS = { "vers-per-rad": "Vers per rad", "lopande-text": "Löpande text", kolumner: "Parallella kolumner" };
const bibleEntries = (reply) => (Array.isArray(reply && reply.bibles) ? reply.bibles : []);
// The bibles in the order a passage shows them: the main one, the others shown, then the rest.
const inDisplayOrder = (bibles) => [...bibles.filter((b) => b.primary), ...bibles.filter((b) => b.selected && !b.primary),
  ...bibles.filter((b) => !b.selected)];
const bibleName = (b) => b.name || b.id;

function bibleList(reply) {
  const bibles = bibleEntries(reply);
  return h("div", {},
    bibles.length
      ? h("ul", { class: "bibles", id: "bible-list" }, inDisplayOrder(bibles).map((b) => h("li", {},
        h("strong", {}, bibleName(b)), " (", b.id, ", ", b.lang || "okänt språk", ", ", String(b.verses || 0), b.verses === 1 ? " vers) – " : " verser) – ",
        b.primary ? "huvudbibel" : b.selected ? "visas bredvid" : "visas inte")))
      : h("p", { class: "muted" }, "Ingen bibel ännu. Importera en bibelfil nedan."),
    factsView([
      ["Visning", LAYOUTS[reply.bible_layout] || reply.bible_layout],
      ["Versnummer", reply.bible_verse_numbers],
    ]));
}

// "Visas ur: …": the bibles a passage is shown from now.
const shownFrom = h("p", { class: "help", id: "bible-shown" }, "");
function showShownFrom(reply) {
  const shown = inDisplayOrder(bibleEntries(reply)).filter((b) => b.selected);
  shownFrom.textContent = shown.length
    ? "Visas ur: " + shown.map((b, i) => bibleName(b) + (i === 0 ? " (huvudbibel)" : "")).join(", ") +
      (shown.length > 1 ? " – sida vid sida" : "")
    : "Ingen bibel ännu.";
}

// One check box per bible, in display order; the first one ticked is the main bible. The boxes
// follow the server until the operator ticks one. As a field of the form its value is the ids
// ticked, in the order shown, joined with ", "; given such a text it ticks those bibles, so the
// choice is remembered, compared and filled like every other field of stored settings.
const choices = h("div", { class: "choices", role: "group", "aria-label": "Biblar som visas" });
Object.defineProperty(choices, "value", {
  get: () => chosenIds().join(", "),
  set: (text) => {
    const ids = new Set(String(text).split(",").map((id) => id.trim()).filter(Boolean));
    for (const box of choices.querySelectorAll("input[type=checkbox]")) box.checked = ids.has(box.value);
  },
});
function showChoices(reply) {
  if (choices.dataset.touched) return;
  const bibles = inDisplayOrder(bibleEntries(reply));
  choices.replaceChildren(...(bibles.length ? bibles.map((b) => h("label", { class: "field checkbox" },
    h("input", { type: "checkbox", value: b.id, checked: b.selected === true, "data-bible": b.id }),
    h("span", {}, bibleName(b) + " (" + (b.lang || "?") + ")"))) : [h("p", { class: "muted" }, "Ingen bibel ännu.")]));
}
choices.addEventListener("change", () => { choices.dataset.touched = "1"; });
const chosenIds = () => [...choices.querySelectorAll("input[type=checkbox]")].filter((box) => box.checked).map((box) => box.value);

function searchRows(reply, box) {
  const rows = Array.isArray(reply && reply.hits) ? reply.hits : Array.isArray(reply && reply.verses) ? reply.verses : [];
  hits.replaceChildren(...rows.map((row) => {
    // Named by its verse: told apart from the other hits' and from the form's own button.
    const add = h("button", { type: "button", "aria-label": "Lägg till i gudstjänsten: " + (row.ref || "") }, "Lägg till i gudstjänsten");
    add.addEventListener("click", () => act(add, box, async () => {
      const sequence = begin();
      applyReply(await send("POST", "/api/bible?mode=add&ref=" + encodeURIComponent(row.ref)), sequence);
    }, row.ref + " ligger sist i gudstjänsten (visas inte än)"));
    return h("li", {}, h("span", { class: "hit" }, h("strong", {}, row.ref || ""), " ", row.text || ""), add);
  }));
  // A search that found more than it lists says so (its reply knows only that there are more).
  if (reply && reply.truncated === true) {
    const note = "visar de " + rows.length + " första — sök mer precist för att hitta fler";
    hits.append(h("li", { class: "note muted" }, note));
    return note;
  }
  return rows.length ? rows.length + (rows.length === 1 ? " vers" : " verser") : "inga träffar";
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
        passage("Lägg till i gudstjänsten", "add", "tillagt sist i gudstjänsten (visas inte än)", true),
        passage("Visa live", "live", (r) => (r && r.blank ? "lagt till – projektorn är blankad" : "visas live")),
        { label: "Sök", method: "GET", enter: true, run: async (values, context) => searchRows(await getJson("/api/bible/search?q=" + encodeURIComponent(values.ref)), context.box), done: (t) => t },
      ],
      viewFirst: true,
      view: () => h("div", {}, shownFrom, hits),
      onStatus: showShownFrom,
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
      help: "Kryssa i biblarna som ett bibelställe visas ur; den första är huvudbibel. Inget ikryssat: de tre första visas.",
      fields: [
        { name: "ids", label: "Biblar som visas", type: "list", element: () => choices },
        { name: "layout", label: "Visning", type: "select",
          options: [["vers-per-rad", "Vers per rad"], ["lopande-text", "Löpande text"], ["kolumner", "Parallella kolumner"]] },
        { name: "verse_numbers", label: "Versnummer", type: "checkbox" },
      ],
      stored: (r) => (r && Array.isArray(r.bibles) && typeof r.bible_layout === "string"
        ? { ids: inDisplayOrder(r.bibles).filter((b) => b.selected).map((b) => b.id), layout: r.bible_layout,
          verse_numbers: r.bible_verse_numbers === true } : null),
      onStatus: showChoices,
      sample: { a: { "bibel-layout": "vers-per-rad" }, b: { "bibel-layout": "lopande-text" }, save: "Spara val" },
      actions: [{ label: "Spara val", reply: "status", done: "valet sparat",
        run: async (values, context) => {
          const reply = await sendJson("POST", context.withVersion("/api/bible/select"),
            { ids: values.ids, layout: values.layout, verse_numbers: values.verse_numbers });
          context.showStatus(reply);
          return reply;
        } }],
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
