// "Gudstjänst": the live and next slide, the running order with the live row marked, the steps,
// title and clip, films and their subtitles, packages and files, and the pages to open.
import { send } from "../index-C24QHqoi.js";
import { act, h, say } from "../tools-CcrUkyL2.js";
import { applyReply, begin, plainLines, subscribe, wentLive } from "./live.js";

// The running-order steps and the film commands that keys and the top buttons send.
const STEPS = {
  next: "/api/next",
  prev: "/api/prev",
  blank: "/api/blank",
  live: "/api/live",
  back: "/api/media/control?action=seek&value=-10",
  toggle: "/api/media/control?action=toggle",
  forward: "/api/media/control?action=seek&value=10",
  stop: "/api/media/control?action=stop",
};

export async function stepCommand(command) {
  const sequence = begin();
  const reply = await send("POST", STEPS[command]);
  applyReply(reply, sequence);
  return reply;
}

export async function gotoSlide(n) {
  const sequence = begin();
  applyReply(await send("POST", "/api/goto?n=" + encodeURIComponent(n)), sequence);
}

const PAGES = [
  ["/projector", "Projektor"],
  ["/stage", "Stage"],
  ["/overlay", "Overlay"],
  ["/overlay/lower-third", "Textremsa"],
  ["/tv", "Rums-TV"],
  ["/camera", "Mobilkamera"],
  ["/install", "Installera / lyssna"],
  ["/obs/zintrax.lua", "OBS-skript"],
];

// How many rows of the running order one page of "/api/playlist" holds.
const ORDER_PAGE = 50;

function slideBox(kind, heading) {
  const title = h("div", { class: "slide-title", id: kind + "-title" });
  const lines = h("div", { class: "slide-lines", id: kind + "-lines" });
  const badge = h("span", { class: "badge", id: kind + "-state" });
  // A long passage scrolls in its box: while it holds text, the box takes the focus (named by its
  // heading), so the keys can scroll it; empty, it is no stop and no region to announce.
  const show = (text) => {
    if (lines.textContent !== text) lines.textContent = text;
    const filled = text !== "";
    if (filled === (lines.getAttribute("role") === "region")) return;
    if (filled) {
      lines.tabIndex = 0;
      lines.setAttribute("role", "region");
      lines.setAttribute("aria-label", heading + ": slidens text");
    } else {
      lines.removeAttribute("tabindex");
      lines.removeAttribute("role");
      lines.removeAttribute("aria-label");
    }
  };
  return { box: h("div", { class: "slide " + kind }, h("h3", {}, heading, " ", badge), title, lines), title, lines, badge, show };
}

function view() {
  const now = slideBox("now", "Salen");
  const next = slideBox("next", "Nästa");
  const order = h("ol", { class: "order", id: "order" });
  const orderMessage = h("p", { class: "msg", role: "status" });
  const meta = h("p", { class: "meta", id: "service-meta" });
  let orderKey = "";
  // The state carries the running order around the live slide ("playlist", from slide
  // "playlist_offset" + 1); any other part of it is read a page at a time through "/api/playlist".
  let latest = null;
  let browse = null;  // { from, total, entries } while the operator looks at another part
  const range = h("span", { class: "meta", id: "order-range" });
  const pageField = h("input", { type: "number", min: 1, id: "order-find", placeholder: "nr", "aria-label": "Slide nr att visa" });
  // Enter in the number shows that part of the running order, as "Visa" does.
  pageField.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.isComposing) return;
    event.preventDefault();
    document.getElementById("order-show").click();
  });
  const showPage = async (from) => {
    const total = latest ? latest.total : 0;
    const first = Math.max(1, Math.min(from, total - ORDER_PAGE + 1));
    try {
      const entries = await send("GET", "/api/playlist?from=" + first + "&count=" + ORDER_PAGE);
      browse = { from: first, total, entries: Array.isArray(entries) ? entries : [] };
      say(orderMessage, "", "ok");
    } catch (e) {
      browse = null;  // back to the part around the live slide
      say(orderMessage, e.message, "err");
    }
    if (latest) drawOrder(latest);
  };
  const shownFirst = () => (browse ? browse.from : ((latest && latest.playlist_offset) || 0) + 1);
  const orderTools = h("p", { class: "order-tools" }, range, " ",
    h("button", { type: "button", id: "order-earlier", onclick: () => showPage(shownFirst() - ORDER_PAGE) }, "▲ Tidigare"), " ",
    h("button", { type: "button", id: "order-later", onclick: () => showPage(shownFirst() + ORDER_PAGE) }, "▼ Senare"), " ",
    h("button", { type: "button", id: "order-live", onclick: () => { browse = null; if (latest) drawOrder(latest); } }, "Till live"), " ",
    pageField, " ",
    h("button", { type: "button", id: "order-show", onclick: () => {
      const n = Number(pageField.value);
      if (Number.isInteger(n) && n >= 1) showPage(n - 2);
    } }, "Visa"));
  function drawOrder(s) {
    if (browse && browse.total !== s.total) { showPage(browse.from); return; }
    const playlist = browse ? browse.entries : Array.isArray(s.playlist) ? s.playlist : [];
    const first = playlist.length ? playlist[0].index : 0;
    range.textContent = s.total ? "visar " + first + "–" + (first + playlist.length - 1) + " av " + s.total : "";
    orderTools.hidden = !(s.total > playlist.length || browse);
    // The rows are built again only when the running order changed; a step moves the mark.
    const key = JSON.stringify(playlist);
    if (key !== orderKey) {
      orderKey = key;
      order.replaceChildren(...playlist.map((entry) => {
        const button = h("button", { type: "button", class: "goto", "data-n": entry.index, tabindex: -1 },
          h("span", { class: "n" }, entry.index + "."), " ", entry.title || "", entry.label ? " · " + entry.label : "",
          entry.first_line ? h("span", { class: "first" }, plainLines([entry.first_line])[0]) : null);
        button.addEventListener("click", () => act(button, orderMessage, async () => {
          browse = null;
          await gotoSlide(entry.index);
        }, ""));
        return h("li", {}, button);
      }));
      delete order.dataset.liveIndex;
    }
    const liveClass = s.blank ? "live blank" : "live";
    const focusedRow = order.contains(document.activeElement);
    for (const row of order.children) {
      const live = row.firstChild.dataset.n === String(s.index);
      const wanted = live ? liveClass : "";
      if (row.className !== wanted) row.className = wanted;
      if (live) row.setAttribute("aria-current", "true");
      else row.removeAttribute("aria-current");
      // One stop for Tab: the live row (the rows are reached with the arrow keys from there).
      if (!focusedRow) row.firstChild.tabIndex = live ? 0 : -1;
    }
    if (!focusedRow && order.children.length && !order.querySelector("button[tabindex='0']")) order.firstChild.firstChild.tabIndex = 0;
    const liveRow = order.querySelector("li.live");
    if (liveRow && order.dataset.liveIndex !== String(s.index)) {
      order.dataset.liveIndex = String(s.index);
      // Only the list scrolls to the live row, never the page around it.
      const top = liveRow.offsetTop;
      const bottom = top + liveRow.offsetHeight;
      if (top < order.scrollTop) order.scrollTop = top;
      else if (bottom > order.scrollTop + order.clientHeight) order.scrollTop = bottom - order.clientHeight;
    }
  }
  subscribe((s) => {
    latest = s;
    meta.textContent = (s.service_title || "Gudstjänst") + " · " + (s.total ? "slide " + s.index + " av " + s.total : "tom") +
      " · OBS-scen " + (s.obs_scene || "–");
    now.title.textContent = s.total ? (s.title || "") + (s.label ? " · " + s.label : "") : "Ingen slide – lägg till något";
    now.badge.textContent = s.total ? (s.blank ? "BLANK" : "LIVE") : "";
    now.badge.className = "badge " + (s.blank ? "blank" : "live");
    now.box.classList.toggle("is-blank", s.blank === true);
    const media = s.media_url ? (s.media_kind === "image" ? "bild" : s.media_kind === "audio" ? "ljud" : "film") : "";
    now.show(s.blank ? "(blankat – salen ser ingen text)" : plainLines(s.lines).join("\n") || (media ? "[" + media + "]" : ""));
    next.title.textContent = s.preview_title ? s.preview_title + (s.preview_label ? " · " + s.preview_label : "") : "–";
    next.show(plainLines(s.preview_lines).join("\n"));
    drawOrder(s);
  });
  // Up, Down, Home and End move between the rows; Enter or a click makes a row live.
  order.addEventListener("keydown", (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const rows = [...order.querySelectorAll("button.goto")];
    const at = rows.indexOf(document.activeElement);
    if (at < 0) return;
    const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: rows.length - 1 }[event.key];
    if (to === undefined || to < 0 || to >= rows.length) return;
    event.preventDefault();
    rows[at].tabIndex = -1;
    rows[to].tabIndex = 0;
    rows[to].focus();
  });
  const links = h("nav", { class: "pages" }, h("h3", {}, "Sidor"),
    PAGES.map(([path, label]) => h("a", { href: path, target: "_blank", rel: "noopener" }, label)));
  return h("div", { class: "service-view" }, meta, h("div", { class: "slides" }, now.box, next.box),
    h("div", { class: "order-wrap" }, h("h3", {}, "Ordning"), orderTools, order, orderMessage), links);
}

const film = (label, action, value) => ({
  label, route: "/api/media/control", query: value === undefined ? { action } : { action, value }, reply: "state",
});

export default {
  id: "gudstjanst",
  name: "Gudstjänst",
  intro: "Högerpil eller blanksteg tar nästa (blanksteg bara när ingen knapp, länk, fält eller lista har fokus). Enter trycker knappen som har fokus; i Ordning väljer pilarna en rad och Enter går dit. B blankar. L går till live. Film: J bakåt, K spela/paus, F framåt, S stopp. Esc går tillbaka till flikarna.",
  introIsKeys: true,
  view,
  groups: [
    {
      title: "Styr",
      actions: [
        { label: "Föregående", route: "/api/prev", reply: "state" },
        { label: "Ta nästa", route: "/api/next", reply: "state", primary: true },
        { label: "Blank", route: "/api/blank", reply: "state" },
        { label: "Live", route: "/api/live", reply: "state" },
        { label: "Ta bort", route: "/api/remove", confirm: "Ta bort den här sliden ur gudstjänsten?", done: "borttagen" },
      ],
    },
    {
      title: "Titel och klipp",
      fields: [
        { name: "name", label: "Gudstjänstens titel", maxChars: 300 },
        { name: "start", label: "Klipp start (s)", placeholder: "t.ex. 12" },
        { name: "end", label: "Klipp slut (s)", placeholder: "t.ex. 95" },
        { name: "n", label: "Slide nr (tomt = live)", type: "number", min: 1 },
      ],
      actions: [
        { label: "Sätt titel", route: "/api/title", query: { name: "$name" }, reply: "state", requires: { name: "skriv en titel" },
          done: (r) => "titeln är «" + ((r && r.service_title) || "") + "»" },
        { label: "Sätt klipp", route: "/api/clip", query: { n: "$n", start: "$start", end: "$end" }, done: "klippet satt" },
      ],
    },
    {
      title: "Film",
      actions: [
        film("⏪ −10 s", "seek", "-10"), film("⏯ Spela/paus", "toggle"), film("⏹ Stopp", "stop"), film("+10 s ⏩", "seek", "10"),
        film("Loop", "loop"), film("0,5×", "rate", "0.5"), film("1×", "rate", "1"), film("1,5×", "rate", "1.5"), film("2×", "rate", "2"),
      ],
    },
    {
      title: "Undertext",
      fields: [{ name: "subtitle", label: "Undertextfil (.srt, .vtt)", type: "file", accept: ".srt,.vtt" }],
      actions: [
        { label: "Lägg till undertext", route: "/api/media/subtitle", upload: "subtitle", reply: "state", done: "undertexten tillagd" },
        film("Undertext på/av", "subtitles"),
        { label: "Ta bort undertext", route: "/api/media/subtitle/remove", reply: "state", done: "undertexten borttagen" },
      ],
    },
    {
      title: "Filer och paket",
      help: "En fil (text, bild, film, ljud, presentation, gudstjänst) läggs sist i ordningen och visas live direkt. Ett paket (.zinxz) ersätter gudstjänsten.",
      fields: [
        { name: "file", label: "Fil till gudstjänsten", type: "file" },
        { name: "package", label: "Gudstjänstpaket (.zinxz)", type: "file", accept: ".zinxz,.zip,.json" },
        { name: "image", label: "Ny bild för en slide", type: "file", accept: "image/*" },
        { name: "slide", label: "Slide nr för bilden (tomt = live)", type: "number", min: 1 },
      ],
      actions: [
        { label: "Lägg till och visa", route: "/api/import", upload: "file", reply: "state",
          done: (r) => wentLive("filen", r) },
        { label: "Öppna paket", route: "/api/package", upload: "package", done: "paketet är öppnat" },
        { label: "Spara .zinxz", method: "GET", route: "/api/package", download: "gudstjanst.zinxz",
          done: (r) => "sparade " + r.name + (r.size > 25 * 1024 * 1024 ? " – större än 25 MB: använd USB eller molnlänk" : "") },
        { label: "Byt bild", route: "/api/slide/image", query: { n: "$slide" }, upload: "image", done: "bilden bytt" },
      ],
    },
  ],
};
