// "Bibliotek": songs (search, add to the service with or without showing it, open in the editor, save), media of the library, files laid
// into the library and a Zintra song database.
import { getJson, send } from "../index-C24QHqoi.js";
import { createEditor } from "../EditorView-D4OKonPn.js";
import { act, cutListNote, groupedNumber, h, statusFacts } from "../tools-CcrUkyL2.js";
import { applyReply, begin, wentLive } from "./live.js";

const editor = createEditor();

function hitList(id) {
  return h("ul", { class: "hits", id });
}

// A cut list says so in its own last row.
function withNote(rows, note) {
  return note ? [...rows, h("li", { class: "note muted" }, note)] : rows;
}

function songRows(reply, list, box) {
  const hits = Array.isArray(reply && reply.hits) ? reply.hits : [];
  const note = cutListNote(hits.length, reply && reply.total);
  list.replaceChildren(...withNote(hits.map((hit) => {
    const name = "«" + (hit.title || "sången") + "»";
    // Each button is named by its song too: told apart from the other rows' buttons.
    const put = h("button", { type: "button", class: "put", "aria-label": "Lägg till i gudstjänsten: " + name }, "Lägg till i gudstjänsten");
    put.addEventListener("click", () => act(put, box, async () => {
      const sequence = begin();
      const reply = await send("POST", "/api/library/song?mode=add&id=" + encodeURIComponent(hit.id));
      applyReply(reply, sequence);
      return reply;
    }, name + " ligger sist i gudstjänsten (visas inte än)"));
    const add = h("button", { type: "button", class: "add", "aria-label": "Lägg till och visa: " + name }, "Lägg till och visa");
    add.addEventListener("click", () => act(add, box, async () => {
      const sequence = begin();
      const reply = await send("POST", "/api/library/song?id=" + encodeURIComponent(hit.id));
      applyReply(reply, sequence);
      return reply;
    }, (reply) => wentLive(name, reply)));
    const open = h("button", { type: "button", class: "open", "aria-label": "Öppna: " + name }, "Öppna");
    open.addEventListener("click", () => act(open, box, () => editor.open(hit.id), ""));
    return h("li", { "data-id": hit.id }, h("span", { class: "hit" }, (hit.title || "") + (hit.authors ? " — " + hit.authors : "")), put, add, open);
  }), note));
  return note || groupedNumber(hits.length) + " sånger";
}

function mediaRows(reply, list, box) {
  const hits = Array.isArray(reply && reply.hits) ? reply.hits : [];
  const note = cutListNote(hits.length, reply && reply.total);
  list.replaceChildren(...withNote(hits.map((hit) => {
    const add = h("button", { type: "button", class: "add", "aria-label": "Lägg till och visa: «" + (hit.title || hit.id) + "»" },
      "Lägg till och visa");
    add.addEventListener("click", () => act(add, box, async () => {
      const sequence = begin();
      const reply = await send("POST", "/api/library/media?id=" + encodeURIComponent(hit.id));
      applyReply(reply, sequence);
      return reply;
    }, (reply) => wentLive("«" + (hit.title || hit.id) + "»", reply)));
    return h("li", {}, h("span", { class: "hit" }, (hit.title || hit.id) + " (" + (hit.kind || "") + ")"), add);
  }), note));
  return note || groupedNumber(hits.length) + " träffar";
}

const songHits = hitList("song-hits");
const mediaHits = hitList("media-hits");

const MEDIA_KINDS = [["video", "filmer"], ["audio", "ljud"], ["image", "bilder"], ["presentation", "presentationer"], ["custom", "texter"]];

export default {
  id: "bibliotek",
  name: "Bibliotek",
  status: "/api/library",
  statusView: statusFacts([
    ["song", "Sångbibliotek", (v) => (v ? "öppet" : "inget – starta med --data eller --library")],
    ["song_count", "Sånger"],
    ["library_path", "Fil", (v) => v || "–"],
    ["media_counts", "Media", (v) => (v && typeof v === "object" ? MEDIA_KINDS.map(([k, label]) => (v[k] || 0) + " " + label).join(", ") : undefined)],
    ["can_import_zintra", "Zintra-import", (v) => (v ? "möjlig" : "inte möjlig utan datamapp")],
  ]),
  groups: [
    {
      title: "Sånger",
      fields: [{ name: "q", label: "Sök sång (titel, text, författare)" }],
      actions: [{
        label: "Sök sång", primary: true, method: "GET", enter: true,
        run: async (values, context) => songRows(await getJson("/api/library/search?q=" + encodeURIComponent(values.q) + "&limit=200"), songHits, context.box),
        done: (text) => text,
      }],
      view: () => songHits,
    },
    { title: "Sångeditor", wide: true, view: () => editor.element },
    {
      title: "Media",
      fields: [
        { name: "kind", label: "Slag", type: "select", value: "video",
          options: [["video", "Film"], ["audio", "Ljud"], ["image", "Bild"], ["presentation", "Presentation"], ["custom", "Text"]] },
        { name: "mq", label: "Sök media" },
      ],
      actions: [{
        label: "Sök media", method: "GET", enter: true,
        run: async (values, context) => mediaRows(await getJson("/api/library/media?kind=" + encodeURIComponent(values.kind) + "&q=" + encodeURIComponent(values.mq)), mediaHits, context.box),
        done: (text) => text,
      }],
      view: () => mediaHits,
    },
    {
      title: "Lägg in i biblioteket",
      fields: [
        { name: "libfile", label: "Fil till biblioteket", type: "file" },
        { name: "zintra", label: "Zintra-backup eller songs.sqlite", type: "file", accept: ".sqlite,.db,.zip" },
      ],
      actions: [
        { label: "Lägg in fil", route: "/api/library/file", upload: "libfile", done: "filen ligger i biblioteket" },
        { label: "Importera Zintra", route: "/api/library/zintra", upload: "zintra", reply: "status",
          done: (r) => (r && r.summary) || "importerat" },
      ],
    },
  ],
};
