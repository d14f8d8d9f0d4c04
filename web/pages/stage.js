// Keeps the stage page current: every 400 ms the live and next slide from "/api/state" and the
// theme, alert and the hall's transposition from "/api/hall"; both sections are redrawn from each
// reply. The buttons move the hall's transposition by a semitone.
(function () {
  "use strict";
  const byId = (id) => document.getElementById(id);
  let sent = 0;
  let applied = 0;

  const text = (value) => (typeof value === "string" ? value : "");
  const list = (value) => (Array.isArray(value) ? value : []);
  const limit = (value, low, high) =>
    Math.min(high, Math.max(low, typeof value === "number" && isFinite(value) ? value : 0));
  const two = (n) => String(n).padStart(2, "0");

  function setText(el, value) {
    if (el.textContent !== value) el.textContent = value;
  }
  // Markup last written per element: an unchanged section is not written again.
  const written = new Map();
  function setHtml(el, value) {
    if (written.get(el) === value) return false;
    written.set(el, value);
    el.innerHTML = value;
    return true;
  }
  // The live text always fits its box: smaller type first, then the box scrolls.
  const fitNow = () => fitText(byId("now"), readableMinimum());

  async function getJson(url) {
    const reply = await fetch(url, { cache: "no-store" });
    if (!reply.ok) throw new Error(url + " " + reply.status);
    const value = await reply.json();
    if (!value || typeof value !== "object") throw new Error(url + " not an object");
    return value;
  }

  function themeFont(font) {
    if (font === "sans") return "system-ui,sans-serif";
    if (font === "garamond") return "Palatino,Georgia,serif";
    return "Georgia,serif";
  }

  function applyTheme(theme) {
    const shadow = limit(theme.text_shadow, 0, 40);
    const properties = [
      ["--slide-bg", text(theme.background)],
      ["--slide-fg", text(theme.text)],
      ["--slide-accent", text(theme.accent)],
      ["--slide-font", themeFont(theme.font)],
      ["--slide-mx", limit(theme.margin_x, 0, 30) + "vw"],
      ["--slide-my", limit(theme.margin_y, 0, 30) + "vh"],
      ["--slide-shadow", shadow ? "0 0 " + shadow + "px #000" : "none"],
    ];
    const style = document.documentElement.style;
    let changed = false;
    for (const [name, value] of properties) {
      if (style.getPropertyValue(name) !== value) {
        style.setProperty(name, value);
        changed = true;
      }
    }
    return changed;
  }

  function rowsHtml(lines, wrap, shift) {
    let html = "";
    for (const line of list(lines)) {
      for (const row of wrapLyricLine(text(line), wrap)) html += stageLineHtml(row, shift);
    }
    return html;
  }

  async function poll() {
    const id = ++sent;
    let s;
    let hall;
    try {
      s = await getJson("/api/state");
      hall = await getJson("/api/hall");
    } catch (e) {
      return;
    }
    if (id < applied) return;
    applied = id;
    const theme = hall.theme && typeof hall.theme === "object" ? hall.theme : null;
    // The live text is fitted again whenever its box or its type may have changed: a new live
    // slide, another theme, the alert bar above it or a taller "Nästa" below it.
    let refit = theme ? applyTheme(theme) : false;
    const shift = Math.trunc(limit(hall.transpose, -12, 12));
    const wrap = theme ? wrapCols(theme.wrap_chars) : 0;
    setText(byId("tr-val"), shift > 0 ? "+" + shift : String(shift));
    const alert = text(hall.alert);
    if (byId("alert").textContent !== alert) {
      byId("alert").textContent = alert;
      refit = true;
    }
    const alertClass = alert ? "alert on" : "alert";
    if (byId("alert").className !== alertClass) {
      byId("alert").className = alertClass;
      refit = true;
    }
    setText(byId("pos"), (s.index || 1) + " / " + (s.total || 1));
    const now = new Date();
    setText(byId("clock"), two(now.getHours()) + ":" + two(now.getMinutes()));
    const blank = s.blank === true;
    const nowTitle = blank ? "BLANK" : text(s.title) + (text(s.label) ? " \u00b7 " + s.label : "");
    if (setHtml(byId("now"), "<h1>" + escChord(nowTitle) + '</h1><div id="now-lines">' +
        (blank ? '<p class="blank">BLANK</p>' : rowsHtml(s.lines, wrap, shift)) + "</div>")) {
      refit = true;
    }
    const nextTitle = (text(s.preview_title) || "\u2014") +
        (text(s.preview_label) ? " \u00b7 " + s.preview_label : "");
    if (setHtml(byId("next"), "<h2>N\u00e4sta \u00b7 " + escChord(nextTitle) + '</h2><div id="next-lines">' +
        rowsHtml(s.preview_lines, wrap, shift) + "</div>")) {
      refit = true;
    }
    if (refit) fitNow();
  }

  function transpose(delta) {
    fetch("/api/transpose", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ delta }),
    }).catch(() => {});
  }

  byId("tr-down").addEventListener("click", () => transpose(-1));
  byId("tr-up").addEventListener("click", () => transpose(1));
  window.addEventListener("resize", fitNow);
  fitNow();
  setInterval(poll, 400);
})();
