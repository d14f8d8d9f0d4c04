// The song editor: a song of the library opened over "/api/songs/<id>", changed and saved with
// PUT, or a new song saved with POST "/api/songs". Verses are written as blocks: a label line,
// then the text, with a blank line between blocks.
import { getJson, sendJson } from "./index-C24QHqoi.js";
import { act, h, say } from "./tools-CcrUkyL2.js";

export function songText(song) {
  const verses = Array.isArray(song && song.verses) ? song.verses : [];
  return verses.map((verse) => (verse.label || "") + "\n" + (verse.text || "")).join("\n\n");
}

export function createEditor() {
  let editing = 0;
  const field = (name, label, element) => h("label", { class: "field", for: "song-" + name }, h("span", {}, label), element);
  const title = h("input", { id: "song-title", type: "text" });
  const author = h("input", { id: "song-author", type: "text" });
  const ccli = h("input", { id: "song-ccli", type: "text", inputmode: "numeric" });
  const lyrics = h("textarea", { id: "song-lyrics", rows: 12, placeholder: "v1\nFörsta versens rader\n\nc\nRefrängen" });
  const heading = h("span", { id: "song-editing" }, "Ny sång");
  const box = h("p", { class: "msg", role: "status", id: "song-msg" });
  const save = h("button", { type: "button", class: "primary", id: "song-save" }, "Spara sång");
  const fresh = h("button", { type: "button", id: "song-new" }, "Ny sång");
  const fill = (song) => {
    editing = song && typeof song.id === "number" ? song.id : 0;
    title.value = (song && song.title) || "";
    author.value = (song && (song.author || song.authors)) || "";
    ccli.value = (song && song.ccli) || "";
    lyrics.value = song ? songText(song) : "";
    heading.textContent = editing ? "Sång " + editing : "Ny sång";
  };
  save.addEventListener("click", () => act(save, box, async () => {
    const body = { author: author.value, ccli: ccli.value, lyrics: lyrics.value, title: title.value };
    const song = editing ? await sendJson("PUT", "/api/songs/" + editing, body) : await sendJson("POST", "/api/songs", body);
    if (song && typeof song.id === "number") {
      editing = song.id;
      heading.textContent = "Sång " + editing;
    }
  }, "sången sparad"));
  fresh.addEventListener("click", () => {
    fill(null);
    say(box, "ny sång", "ok");
  });
  const element = h("fieldset", { class: "group wide editor", id: "song-editor" }, h("legend", {}, "Sångeditor · ", heading),
    h("div", { class: "fields" }, field("title", "Titel", title), field("author", "Författare", author), field("ccli", "CCLI-nr", ccli)),
    field("lyrics", "Text", lyrics), h("div", { class: "actions" }, save, fresh), box);
  return {
    element,
    async open(id) {
      const song = await getJson("/api/songs/" + encodeURIComponent(id));
      fill(song);
      element.scrollIntoView({ block: "nearest" });
      say(box, "sången är öppnad", "ok");
    },
  };
}
