// The operator's front-end: the live slide always in view, the twelve areas of the control window
// as tabs, the operator key asked for when the server wants it, and the keys that steer the slides.
import { getJson, login, onLoginNeeded } from "./index-C24QHqoi.js";
import { act, h, renderGroups, say, statusView } from "./tools-CcrUkyL2.js";
import { begin, currentState, onConnection, refreshState, startPolling, subscribe } from "./areas/live.js";
import { stepCommand } from "./areas/service.js";
import service from "./areas/service.js";
import library from "./areas/library.js";
import bible from "./areas/bible.js";
import mixer from "./areas/mixer.js";
import broadcast from "./areas/broadcast.js";
import ndi from "./areas/ndi.js";
import obs from "./areas/obs.js";
import recording from "./areas/recording.js";
import translation from "./areas/translation.js";
import ccli from "./areas/ccli.js";
import hall from "./areas/hall.js";
import backup from "./areas/backup.js";

performance.mark("zx-start");
// The live state is asked for at once, while the areas are built.
startPolling(400);

const AREAS = [service, library, bible, mixer, broadcast, ndi, obs, recording, translation, ccli, hall, backup];

const root = document.getElementById("root");

// The strip at the top: where the service is, and the two buttons used most.
const stripPosition = h("span", { class: "pos", id: "strip-pos" }, "–");
const stripState = h("span", { class: "badge", id: "strip-state" }, "");
const stripTitle = h("span", { class: "strip-title", id: "strip-title" }, "");
const stripMessage = h("p", { class: "msg", role: "status", id: "strip-msg" });
const offline = h("span", { class: "offline", id: "offline", hidden: true }, "ingen kontakt med servern");
// The server started again (another `server_start` than the page saw): the running order lives in
// the server's memory, so it is the one the server was started with, from its first slide.
const RESTARTED = "servern startades om – ordningen är den sparade, slide 1 visas";
const restartNote = h("p", { class: "msg err restart", role: "alert", id: "restart-note", hidden: true });
const stepButton = (label, command, id) => {
  const button = h("button", { type: "button", id, class: "step" }, label);
  button.addEventListener("click", () => act(button, stripMessage, () => stepCommand(command), ""));
  return button;
};
const strip = h("header", { class: "top" },
  h("h1", { class: "brand" }, "zintrax"),
  h("div", { class: "strip", "aria-live": "polite" }, stripPosition, stripState, stripTitle),
  h("div", { class: "strip-buttons" }, stepButton("◀ Föregående", "prev", "strip-prev"), stepButton("Ta nästa ▶", "next", "strip-next")),
  offline, restartNote, stripMessage);

// The operator key, asked for when a request is refused.
const loginText = h("p", { id: "login-text" }, "Servern kräver operatörsnyckeln för att ändra något.");
const loginKey = h("input", { id: "login-key", type: "password", autocomplete: "off", placeholder: "operatörsnyckel" });
const loginMessage = h("p", { class: "msg", role: "status", id: "login-msg" });
const loginButton = h("button", { type: "submit", id: "login-button", class: "primary" }, "Logga in");
// A form with a name is a landmark of its own.
const loginBox = h("form", { class: "login", id: "login", hidden: true, "aria-labelledby": "login-title" },
  h("h2", { id: "login-title" }, "Logga in"), loginText,
  h("label", { for: "login-key" }, h("span", {}, "Operatörsnyckel"), loginKey), loginButton, loginMessage);
loginBox.addEventListener("submit", (event) => {
  event.preventDefault();
  const key = loginKey.value.trim();
  act(loginButton, loginMessage, async () => {
    await login(key);
    loginKey.value = "";
    loginBox.hidden = true;
    // The focus goes back where the operator was when the key was asked for (the control that
    // was refused), else to the step button: never to the page itself.
    const back = focusBeforeLogin && focusBeforeLogin.isConnected && !focusBeforeLogin.closest("#login") ? focusBeforeLogin : null;
    (back || document.getElementById("strip-next")).focus();
    focusBeforeLogin = null;
    say(stripMessage, "inloggad – gör om det du ville göra", "ok");
    document.documentElement.dataset.loggedIn = "1";
  }, "inloggad");
});
let focusBeforeLogin = null;
// The control the operator last used; a button that waits for its request loses the focus to
// the page while it is disabled, so the focus itself cannot be asked when the key is.
let lastFocused = null;
document.addEventListener("focusin", (event) => {
  if (event.target instanceof HTMLElement && event.target !== document.body) lastFocused = event.target;
});
onLoginNeeded((message) => {
  loginText.textContent = "Servern kräver operatörsnyckeln (" + message + "). Skriv den här; den skickas en gång och webbläsaren minns inloggningen.";
  const opening = loginBox.hidden;
  loginBox.hidden = false;
  say(loginMessage, "", "ok");
  // The key is what the operator types next: the field takes the focus (once, not on every refusal).
  if (opening) {
    focusBeforeLogin = lastFocused;
    loginKey.focus();
  }
});

// Tabs and their areas; the tab strip lies in the page's navigation landmark.
const tabs = h("div", { class: "tabs", role: "tablist", "aria-label": "Områden" });
const tabStrip = h("nav", { class: "tab-strip", "aria-label": "Områden" }, tabs);
const main = h("main", { class: "areas" });
const sections = new Map();

// Each area's section and tab exist from the start; its controls are built when it is first shown,
// so the first paint holds only the area in view.
function buildArea(area) {
  const section = h("section", { class: "area", id: "area-" + area.id, role: "tabpanel", "aria-labelledby": "tab-" + area.id,
    tabindex: -1, hidden: true }, h("h2", {}, area.name));
  const entry = { section, area, built: false, load: () => undefined, context: null };
  sections.set(area.id, entry);
  const tab = h("button", { type: "button", role: "tab", id: "tab-" + area.id, "data-area": area.id, "aria-controls": "area-" + area.id,
    tabindex: -1 }, area.name);
  tab.addEventListener("click", () => show(area.id, true));
  tabs.append(tab);
  main.append(section);
}

// The tabs are one stop for Tab; the arrow keys, Home and End move between them and show the area
// of the tab they reach.
tabs.addEventListener("keydown", (event) => {
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  const list = [...tabs.querySelectorAll("[role=tab]")];
  const at = list.indexOf(document.activeElement);
  if (at < 0) return;
  const to = { ArrowRight: at + 1, ArrowDown: at + 1, ArrowLeft: at - 1, ArrowUp: at - 1, Home: 0, End: list.length - 1 }[event.key];
  if (to === undefined) return;
  event.preventDefault();
  const tab = list[(to + list.length) % list.length];
  tab.focus();
  show(tab.dataset.area, true);
});

function fillArea(entry) {
  const { area, section } = entry;
  // The status box scrolls when it is long: it takes the focus, named by its heading, so the keys
  // can scroll it.
  const statusBox = h("div", { class: "status", id: area.id + "-status", tabindex: 0, role: "region",
    "aria-labelledby": area.id + "-status-head" });
  const statusMessage = h("p", { class: "msg", role: "status" });
  const context = {
    begin,
    shown: [],
    follow: [],
    statusFollowers: [],
    showStatus: (reply) => {
      statusBox.replaceChildren(area.statusView ? area.statusView(reply) : statusView(reply));
      for (const follow of context.statusFollowers) follow(reply);
    },
  };
  const loadStatus = (button) => act(button, statusMessage, async () => context.showStatus(await getJson(area.status)), "");
  if (area.intro) section.append(h("p", { class: "help" + (area.introIsKeys ? " keys-help" : "") }, area.intro));
  if (area.view) section.append(area.view(context));
  if (area.status) {
    const refresh = h("button", { type: "button", class: "refresh" }, "Uppdatera");
    refresh.addEventListener("click", () => {
      loadStatus(refresh);
      for (const groupShown of context.shown) groupShown();
    });
    section.append(h("div", { class: "status-wrap" }, h("div", { class: "status-head" }, h("h3", { id: area.id + "-status-head" }, "Läge"), refresh),
      statusBox, statusMessage));
  }
  section.append(h("div", { class: "groups" }, renderGroups(area, context)));
  // The way back to the tabs from the end of a long area (Escape anywhere in it does the same).
  const toTabs = h("button", { type: "button", class: "to-tabs" }, "↑ Till flikarna");
  toTabs.addEventListener("click", focusChosenTab);
  section.append(h("p", { class: "to-tabs-row" }, toTabs));
  entry.load = () => area.status && loadStatus(null);
  // Read again now and then while the area is in view, so its forms and its status follow what
  // another operator saved; quietly, a failed read leaves them as they are.
  entry.follow = async () => {
    if (area.status) {
      try {
        context.showStatus(await getJson(followed(area.status)));
      } catch (e) {
        // the next read tries again; the connection line says when the server is away
      }
    }
    for (const read of context.follow) read();
  };
  entry.context = context;
  entry.built = true;
}

// The focus goes to the tab of the area shown (the one stop of the tab list).
function focusChosenTab() {
  const chosen = shownId && document.getElementById("tab-" + shownId);
  if (chosen) chosen.focus();
}

function show(id, fromClick) {
  if (!sections.has(id)) id = AREAS[0].id;
  for (const [key, entry] of sections) {
    const on = key === id;
    entry.section.hidden = !on;
    const tab = document.getElementById("tab-" + key);
    tab.setAttribute("aria-selected", on ? "true" : "false");
    tab.tabIndex = on ? 0 : -1;
  }
  const entry = sections.get(id);
  shownId = id;
  // On a narrow screen the tab row scrolls sideways: the chosen tab is brought into view.
  const chosen = document.getElementById("tab-" + id);
  if (chosen && chosen.scrollIntoView) chosen.scrollIntoView({ block: "nearest", inline: "nearest" });
  if (!entry.built) fillArea(entry);
  entry.load();
  if (entry.area.onShow) entry.area.onShow(entry.context);
  for (const groupShown of entry.context.shown) groupShown();
  if (fromClick && location.hash !== "#" + id) history.replaceState(null, "", "#" + id);
}

let shownId = null;
// A following read is marked in its address ("folj=1", which the routes do not read), so it can
// be told from the reads and commands of the operator.
const followed = (route) => route + (route.includes("?") ? "&" : "?") + "folj=1";
// Areas whose forms hold stored settings follow the server while they are in view.
const FOLLOW_INTERVAL_MS = 3000;
const keepsSettings = (area) => area.groups.some((group) => group.stored || group.load || group.snapshot);
setInterval(() => {
  const entry = shownId && sections.get(shownId);
  if (!entry || !entry.built || !entry.follow || !keepsSettings(entry.area)) return;
  entry.follow();
}, FOLLOW_INTERVAL_MS);

for (const area of AREAS) buildArea(area);
// The service's area holds the live view and the running order: it is always built.
fillArea(sections.get(AREAS[0].id));
root.append(strip, loginBox, tabStrip, main);
performance.mark("zx-built");
show(location.hash.slice(1), false);
window.addEventListener("hashchange", () => show(location.hash.slice(1), false));

// The note stays while the server shows what its start gave: it goes once the live slide or the
// running order has changed since (the note would no longer be true).
let seenStart = null;
let restartedAs = null;
const orderKey = (s) => JSON.stringify([s.index, s.total, s.blank, s.service_title, s.playlist]);
function followStart(s) {
  const start = s.server_start;
  if (typeof start === "number") {
    if (seenStart !== null && start !== seenStart) {
      restartedAs = orderKey(s);
      restartNote.textContent = RESTARTED;
      restartNote.hidden = false;
    }
    seenStart = start;
  }
  if (restartedAs !== null && orderKey(s) !== restartedAs) {
    restartedAs = null;
    restartNote.textContent = "";
    restartNote.hidden = true;
  }
}
subscribe((s) => {
  followStart(s);
  stripPosition.textContent = s.total ? s.index + " / " + s.total : "tom gudstjänst";
  stripState.textContent = s.total ? (s.blank ? "BLANK" : "LIVE") : "";
  stripState.className = "badge " + (s.blank ? "blank" : "live");
  stripTitle.textContent = (s.service_title ? s.service_title + " · " : "") + (s.title || "");
  if (!document.documentElement.dataset.ready) {
    document.documentElement.dataset.ready = "1";
    performance.mark("zx-drawn");
    requestAnimationFrame(() => performance.mark("zx-ready"));
  }
});
onConnection((ok) => {
  offline.hidden = ok;
});

// Keys, as in the control window: right arrow or space takes the next slide, left the previous,
// B blanks, L goes live; for a film J back, K play/pause, F forward, S stop. Not while typing.
const KEYS = {
  ArrowRight: "next", " ": "next", PageDown: "next", ArrowLeft: "prev", PageUp: "prev",
  b: "blank", l: "live", j: "back", k: "toggle", f: "forward", s: "stop",
};
// What has a key of its own for Space and Enter: a control presses, follows or types with them, a
// list or row chooses, a box reached by Tab scrolls. Only elsewhere does Space take the next slide.
const OWN_KEYS = "a[href], button, input, select, textarea, summary, [contenteditable], ol, ul, li, " +
  "[role=button], [role=link], [role=list], [role=listbox], [role=option], [role=row], [role=grid], [role=tab]";
const keepsSpace = (target) =>
  !!target && target !== document.body && target !== document.documentElement && target.matches &&
  (target.isContentEditable || target.tabIndex >= 0 || target.matches(OWN_KEYS));
// Escape in an area, in a field too, takes the focus back to the tabs: a long area is never
// walked back through with Shift+Tab.
document.addEventListener("keydown", (event) => {
  if (event.key !== "Escape" || event.ctrlKey || event.metaKey || event.altKey || event.defaultPrevented) return;
  if (!(event.target instanceof Element) || !event.target.closest("main.areas")) return;
  event.preventDefault();
  focusChosenTab();
});
// Outside form fields and the tabs only: there the keys type, or move between the tabs.
document.addEventListener("keydown", (event) => {
  if (event.ctrlKey || event.metaKey || event.altKey || event.defaultPrevented) return;
  const target = event.target;
  if (target && (target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName))) return;
  if (target && target.closest && target.closest("[role=tablist]")) return;
  if ((event.key === " " || event.key === "Enter") && keepsSpace(target)) return;
  const command = KEYS[event.key.length === 1 ? event.key.toLowerCase() : event.key];
  if (!command) return;
  event.preventDefault();
  act(null, stripMessage, () => stepCommand(command), "");
});

window.zintrax = { refreshState, currentState };
