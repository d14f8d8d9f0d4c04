// Keeps the projector, overlay and lower-third page current: the live slide from "/api/state"
// every 400 ms (redrawn only when it changes, films following the operator's commands), and the
// theme, alert, sermon translation and child-minder number from "/api/hall" every second.
// `lyricWrap` and `LOWER_THIRD` are written by the server just before this script.
(function () {
  "use strict";
  const byId = (id) => document.getElementById(id);
  const stage = byId("stage");
  const content = byId("content");
  const body = document.body;
  // A passage too long even at the smallest type scrolls in its box: while it holds text, the box
  // takes the focus, so it can be scrolled by keys as well (empty, it is no stop).
  const followFilled = () => {
    const filled = content.textContent !== "";
    if (filled && content.tabIndex !== 0) content.tabIndex = 0;
    else if (!filled && content.hasAttribute("tabindex")) content.removeAttribute("tabindex");
  };
  followFilled();

  let lastKey = "";
  let lastMedia = "";
  let seenSeek = 0;
  let seenStop = 0;
  let seenPlay = 0;
  // Polls are numbered: a reply older than one already applied is dropped.
  let stateSent = 0;
  let stateApplied = 0;
  let hallSent = 0;
  let hallApplied = 0;
  let drawing = 0;
  let lastSermon = "";

  const text = (value) => (typeof value === "string" ? value : "");
  const count = (value) => (typeof value === "number" && isFinite(value) ? value : 0);
  const list = (value) => (Array.isArray(value) ? value : []);
  const optional = (value) => (value === undefined || value === null ? "" : String(value));
  const limit = (value, low, high) => Math.min(high, Math.max(low, count(value)));
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

  function setText(el, value) {
    if (el && el.textContent !== value) el.textContent = value;
  }
  function setClass(el, value) {
    if (el && el.className !== value) el.className = value;
  }
  function div(className, value) {
    const el = document.createElement("div");
    el.className = className;
    if (value !== undefined) el.textContent = value;
    return el;
  }

  async function getJson(url) {
    const reply = await fetch(url, { cache: "no-store" });
    if (!reply.ok) throw new Error(url + " " + reply.status);
    const value = await reply.json();
    if (!value || typeof value !== "object") throw new Error(url + " not an object");
    return value;
  }

  // What the phones say of a language, in their Swedish words, left to right in any row.
  function swedishNote(note) {
    const said = div("note", note);
    said.lang = "sv";
    said.dir = "ltr";
    return said;
  }

  function paintSermon(sermon) {
    const box = byId("sermon");
    const lines = list(sermon && sermon.lines);
    const source = text(sermon && sermon.source);
    const key = JSON.stringify([lines, source]);
    if (key === lastSermon) return;
    lastSermon = key;
    box.textContent = "";
    if (!source && !lines.length) {
      box.className = "sermon";
      body.classList.remove("has-sermon");
      return;
    }
    // With no translation to show, the source is the hall's line, as large as a translation.
    const translated = lines.some((line) => text(line && line.text) !== "");
    for (const line of lines) {
      const dir = line && line.rtl === true ? "rtl" : "ltr";
      const note = text(line && line.note);
      if (!text(line && line.text)) {
        // A language that failed before it had any translation: its place says why, as its phones
        // do, on the row's side; never an empty row, never the source again.
        if (!note) continue;
        const mark = div("lag");
        mark.dir = dir;
        mark.appendChild(swedishNote(note));
        box.appendChild(mark);
        continue;
      }
      const row = div("tr", text(line && line.text));
      row.dir = dir;
      box.appendChild(row);
      // A language still showing an earlier line's translation shows that line and how far it
      // lies behind, so it never reads as a translation of the line below; while its translation
      // fails or is paused, it says so as the phones do. The mark is its row's: on the row's side,
      // close under it, its Swedish words running left to right within.
      const behind = count(line && line.behind);
      const own = text(line && line.source);
      if (behind > 0 || (own && own !== source)) {
        const lag = behind === 1 ? "1 rad efter" : behind > 1 ? behind + " rader efter" : "en tidigare rad";
        const mark = div("lag");
        mark.dir = dir;
        const words = document.createElement("span");
        words.lang = "sv";
        words.dir = "ltr";
        words.textContent = (own ? own + " — " : "") + lag;
        mark.appendChild(words);
        if (note) mark.appendChild(swedishNote(note));
        box.appendChild(mark);
      }
    }
    if (source) {
      const shown = div(translated ? "src" : "tr", source);
      if (!translated) shown.dir = "ltr";
      box.appendChild(shown);
    }
    box.className = "sermon on";
    body.classList.add("has-sermon");
  }

  function themeFont(font) {
    if (font === "sans") return "system-ui,sans-serif";
    if (font === "garamond") return "Palatino,Georgia,serif";
    return "Georgia,serif";
  }

  // The slide's text always fits its box: smaller type first, then the box scrolls.
  const fitContent = () => fitText(content, readableMinimum());

  function applyTheme(theme) {
    let picture = text(theme.background_image_url);
    if (!picture.startsWith("/media/") || /["'()\\<>]/.test(picture)) picture = "";
    const shadow = limit(theme.text_shadow, 0, 40);
    const properties = [
      ["--slide-bg", text(theme.background)],
      ["--slide-fg", text(theme.text)],
      ["--slide-accent", text(theme.accent)],
      ["--slide-font", themeFont(theme.font)],
      ["--slide-dim", String(limit(theme.background_dim, 0, 80))],
      ["--slide-image", picture ? "url('" + picture + "')" : "none"],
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
    if (changed) fitContent();
    lyricWrap = wrapCols(theme.wrap_chars);
    setClass(byId("bgphoto"), picture ? "bgphoto on" : "bgphoto");
    setClass(byId("bgdim"), picture ? "bgdim on" : "bgdim");
  }

  async function hall() {
    const id = ++hallSent;
    let reply;
    try {
      reply = await getJson("/api/hall");
    } catch (e) {
      return;
    }
    if (id < hallApplied) return;
    hallApplied = id;
    paintSermon(reply.sermon);
    if (LOWER_THIRD) return;
    if (reply.theme && typeof reply.theme === "object") applyTheme(reply.theme);
    const alert = text(reply.alert);
    setText(byId("alert"), alert);
    setClass(byId("alert"), alert ? "alert on" : "alert");
    let rooms;
    try {
      rooms = await getJson("/api/rooms/notices");
    } catch (e) {
      return;
    }
    if (id < hallApplied) return;
    const notice = list(rooms.notices).find(
      (n) => n && (n.room === "hall" || n.room === "projector") && optional(n.child) !== "");
    setText(byId("puck"), notice ? optional(notice.child) : "");
    setClass(byId("puck"), notice ? "puck on" : "puck");
  }

  function noticeText(s) {
    if (s.blank) return "";
    const source = text(s.source);
    const copyright = text(s.copyright);
    const parts = [];
    if (s.plugin === "bibles") {
      if (source) parts.push(source);
      if (copyright && copyright !== source) parts.push(copyright);
    } else if (s.plugin === "songs") {
      if (source) parts.push(source);
      if (copyright) parts.push(copyright);
      const ccli = [];
      if (text(s.ccli)) ccli.push("CCLI " + s.ccli);
      if (text(s.ccli_license)) ccli.push("Licens " + s.ccli_license);
      if (ccli.length) parts.push(ccli.join(" \u00b7 "));
    }
    return parts.join(" \u00b7 ");
  }

  function fitMark(rows) {
    if (rows <= 2) return 2;
    if (rows <= 4) return 4;
    if (rows <= 6) return 6;
    if (rows <= 8) return 8;
    return 9;
  }

  function clipSrc(url, start, end) {
    const hasStart = typeof start === "number";
    const hasEnd = typeof end === "number";
    if (!hasStart && !hasEnd) return url;
    return url + "#t=" + (hasStart ? start : 0) + (hasEnd ? "," + end : "");
  }

  function bindClip(el, start, end) {
    const low = typeof start === "number" ? start : 0;
    const check = () => {
      if (el.currentTime < low) {
        el.currentTime = low;
      } else if (typeof end === "number" && el.currentTime >= end && !el.zxDone) {
        if (el.loop) {
          el.currentTime = low;
        } else {
          el.pause();
          el.currentTime = end;
          el.zxDone = true;
        }
      }
    };
    el.addEventListener("loadedmetadata", check);
    el.addEventListener("timeupdate", check);
    el.addEventListener("ended", () => {
      el.zxDone = true;
    });
  }

  function syncMedia(s, fresh) {
    const playback = s.playback;
    const el = content.querySelector("video,audio");
    if (!playback || typeof playback !== "object" || !el) return;
    const seek = count(playback.seek_total);
    const stop = count(playback.stop_count);
    const play = count(playback.play_count);
    if (fresh) {
      seenSeek = seek;
      seenStop = stop;
      seenPlay = play;
    }
    const low = typeof s.clip_start === "number" ? s.clip_start : 0;
    const looping = playback.looping === true;
    if (el.loop !== looping) el.loop = looping;
    const rate = count(playback.rate) || 1;
    if (el.playbackRate !== rate) el.playbackRate = rate;
    const step = seek - seenSeek;
    seenSeek = seek;
    if (step) {
      let high = isFinite(el.duration) ? el.duration : Infinity;
      if (typeof s.clip_end === "number") high = Math.min(high, s.clip_end);
      el.currentTime = Math.max(low, Math.min(high - 0.05, el.currentTime + step));
      el.zxDone = false;
    }
    if (stop !== seenStop) {
      seenStop = stop;
      seenPlay = play;
      el.pause();
      el.currentTime = low;
      el.zxDone = false;
    } else if (play !== seenPlay) {
      seenPlay = play;
      if (el.zxDone || el.ended) {
        el.currentTime = low;
        el.zxDone = false;
      }
    }
    if (playback.playing === true) {
      if (el.paused && !el.zxDone && !el.ended) el.play().catch(() => {});
    } else if (!el.paused) {
      el.pause();
    }
    if (el.tagName === "VIDEO") {
      const wanted = text(s.subtitle_url);
      if (wanted !== (el.zxSubtitles || "")) {
        el.zxSubtitles = wanted;
        for (const track of Array.from(el.querySelectorAll("track"))) track.remove();
        if (wanted) {
          const track = document.createElement("track");
          track.kind = "subtitles";
          track.srclang = "sv";
          track.label = "Undertext";
          track.src = wanted;
          track.default = true;
          el.appendChild(track);
        }
      }
      const mode = wanted && playback.subtitles === true ? "showing" : "hidden";
      for (const track of Array.from(el.textTracks)) {
        if (track.mode !== mode) track.mode = mode;
      }
    }
  }

  function mediaElement(s, address) {
    const parts = [];
    const kind = text(s.media_kind);
    if (kind === "image") {
      const img = document.createElement("img");
      img.src = address;
      img.alt = text(s.title);
      parts.push(img);
      return parts;
    }
    let player;
    if (kind === "audio") {
      parts.push(div("line", text(s.title)));
      player = document.createElement("audio");
      player.controls = true;
    } else {
      player = document.createElement("video");
      player.playsInline = true;
      player.disablePictureInPicture = true;
      player.disableRemotePlayback = true;
      player.preload = "auto";
    }
    player.autoplay = true;
    player.src = clipSrc(address, s.clip_start, s.clip_end);
    bindClip(player, s.clip_start, s.clip_end);
    parts.push(player);
    return parts;
  }

  function draw(s) {
    const meta = s.blank ? "" : text(s.title) + (text(s.label) ? " \u00b7 " + s.label : "");
    setText(byId("meta"), meta);
    setText(byId("notice"), noticeText(s));
    const address = LOWER_THIRD ? "" : text(s.media_url);
    const mediaKey = [address, optional(s.media_kind), optional(s.clip_start), optional(s.clip_end)].join("|");
    if (address && !s.blank) {
      let fresh = false;
      if (mediaKey !== lastMedia) {
        lastMedia = mediaKey;
        content.replaceChildren(...mediaElement(s, address));
        followFilled();
        const player = content.querySelector("video,audio");
        if (player) player.play().catch(() => {});
        fresh = true;
      }
      syncMedia(s, fresh);
      return;
    }
    lastMedia = "";
    const rows = document.createDocumentFragment();
    const columns = list(s.columns);
    if (columns.length > 1) {
      const parallel = div("parallel n-" + Math.min(columns.length, 4));
      for (const column of columns) {
        const rtl = column && column.rtl === true;
        const col = div(rtl ? "col rtl" : "col");
        if (rtl) col.dir = "rtl";
        col.appendChild(div("heading", text(column && column.heading)));
        for (const line of list(column && column.body)) {
          for (const row of wrapLyricLine(text(line), lyricWrap)) col.appendChild(div("line", stripChords(row)));
        }
        parallel.appendChild(col);
      }
      rows.appendChild(parallel);
    } else {
      for (const line of list(s.lines)) {
        for (const row of wrapLyricLine(text(line), lyricWrap)) rows.appendChild(div("line", stripChords(row)));
      }
      for (const line of list(s.translated)) {
        for (const row of wrapLyricLine(text(line), lyricWrap)) {
          rows.appendChild(div("line translated", stripChords(row)));
        }
      }
    }
    content.replaceChildren(rows);
    followFilled();
    if (!LOWER_THIRD) setClass(content, "content fit-" + fitMark(content.getElementsByClassName("line").length));
    fitContent();
  }

  async function tick() {
    const id = ++stateSent;
    let s;
    try {
      s = await getJson("/api/state");
    } catch (e) {
      return;
    }
    if (id < stateApplied) return;
    stateApplied = id;
    const hasMedia = text(s.media_url) !== "";
    body.classList.toggle("is-blank", s.blank === true);
    body.classList.toggle("is-image", s.blank !== true && s.media_kind === "image" && hasMedia);
    const key = JSON.stringify({
      blank: s.blank, title: s.title, label: s.label, lines: s.lines, translated: s.translated,
      columns: s.columns, media_url: s.media_url, media_kind: s.media_kind, clip_start: s.clip_start,
      clip_end: s.clip_end, copyright: s.copyright, ccli: s.ccli, ccli_license: s.ccli_license,
      source: s.source, plugin: s.plugin, wrap: lyricWrap,
    });
    if (key === lastKey) {
      syncMedia(s, false);
      return;
    }
    const first = lastKey === "";
    lastKey = key;
    const mine = ++drawing;
    const fade = !first && !LOWER_THIRD;
    if (fade) {
      stage.style.opacity = "0";
      await sleep(180);
      // A newer slide arrived during the wait: it draws and fades back in.
      if (mine !== drawing) return;
    }
    try {
      draw(s);
    } finally {
      if (fade) requestAnimationFrame(() => { stage.style.opacity = "1"; });
    }
  }

  window.addEventListener("resize", fitContent);
  fitContent();
  hall();
  setInterval(hall, 1000);
  setInterval(tick, 400);
})();
