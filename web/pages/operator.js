// The operator page: one request per control; a change that succeeds reloads the page, which the
// server builds afresh. The browser sends its cookies, so a page opened after /login is allowed.
(function () {
  "use strict";
  const $ = (id) => document.getElementById(id);
  const reload = () => location.reload();

  async function reportError(reply) {
    let text = "";
    try { text = await reply.text(); } catch (e) { text = ""; }
    try {
      const parsed = JSON.parse(text);
      if (parsed && typeof parsed.error === "string") text = parsed.error;
    } catch (e) { /* plain text */ }
    alert(text || String(reply.status));
  }

  // POST and then reload on success, report the error otherwise.
  async function post(url, body, headers) {
    let reply;
    try {
      reply = await fetch(url, { method: "POST", body: body, headers: headers || {} });
    } catch (e) {
      alert(String(e));
      return null;
    }
    if (!reply.ok) {
      await reportError(reply);
      return null;
    }
    return reply;
  }

  async function postThenReload(url) {
    if (await post(url)) reload();
  }

  function uploadHeaders(file) {
    return { "X-Filename": encodeURIComponent(file.name) };
  }

  async function save(url, fallbackName, largeWarning) {
    let reply;
    try { reply = await fetch(url); } catch (e) { alert(String(e)); return; }
    if (!reply.ok) { await reportError(reply); return; }
    const blob = await reply.blob();
    let name = fallbackName;
    const disposition = reply.headers.get("Content-Disposition") || "";
    const found = /filename="?([^";]+)"?/i.exec(disposition);
    if (found) name = found[1];
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    if (largeWarning && blob.size > 25 * 1024 * 1024) {
      alert("Paketet är större än ~25 MB. E-post kan stoppa det — använd USB eller molnlänk.");
    }
  }

  function zintraSummary(reply) {
    return reply.json().then((body) => {
      if (body && body.summary) alert(body.summary);
      else alert("Importerade " + ((body && body.imported) || 0) + " sånger");
    }, () => alert("Importerade 0 sånger"));
  }

  // One file to the route its name calls for; true when it went through.
  async function sendFile(file) {
    const name = file.name.toLowerCase();
    const isPackage = [".zinxz", ".zpk", ".zpkl", ".zpj", ".json"].some((end) => name.endsWith(end));
    let url = "/api/import";
    if (name.endsWith(".zinxbak")) url = "/api/backup";
    else if (!isPackage && [".sqlite", ".db", ".zip"].some((end) => name.endsWith(end))) url = "/api/library/zintra";
    else if (isPackage) url = "/api/package";
    const reply = await post(url, file, uploadHeaders(file));
    if (!reply) return false;
    if (url === "/api/library/zintra") await zintraSummary(reply);
    return true;
  }

  async function sendFiles(files) {
    for (const file of Array.from(files)) await sendFile(file);
    reload();
  }

  // Film controls.
  document.querySelectorAll("[data-film]").forEach((button) => {
    button.addEventListener("click", () => post("/api/media/control?action=" + button.dataset.film));
  });
  const filmSub = $("film-sub");
  if (filmSub) {
    filmSub.addEventListener("change", async () => {
      const file = filmSub.files[0];
      if (file && await post("/api/media/subtitle", file, uploadHeaders(file))) reload();
    });
  }
  const clipApply = $("clip-apply");
  if (clipApply) {
    clipApply.addEventListener("click", () => postThenReload(
      "/api/clip?start=" + encodeURIComponent($("clip-start").value) + "&end=" + encodeURIComponent($("clip-end").value)));
  }

  // Navigation forms: the request, then a reload whatever it answered.
  document.querySelectorAll("form[action]").forEach((form) => {
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      fetch(form.getAttribute("action"), { method: "POST" }).catch(() => null).then(reload);
    });
  });

  // Packages and backups.
  $("pkg-save").addEventListener("click", () => save("/api/package", "gudstjanst.zinxz", true));
  $("pkg-open").addEventListener("change", () => sendFiles($("pkg-open").files));
  $("bak-save").addEventListener("click", () => save("/api/backup", "sakerhetskopia.zinxbak", false));
  $("bak-open").addEventListener("change", async () => {
    const file = $("bak-open").files[0];
    if (!file) return;
    if (!confirm("Återställ från den här kopian? Det ersätter sångdatabasen, biblarna och vilka biblar som visas, media, CCLI-licensen och CCLI-användningen, översättningsinställningarna och mixerns kanalnamn. Det som finns nu sparas i fore-aterstallning.")) {
      $("bak-open").value = "";
      return;
    }
    if (await post("/api/backup", file, uploadHeaders(file))) reload();
  });

  // CCLI.
  fetch("/api/ccli").then((reply) => (reply.ok ? reply.json() : null)).then((status) => {
    if (!status) return;
    const info = $("ccli-info");
    if (status.configured === false) {
      info.textContent = "starta med --data för automatisk rapportering";
      return;
    }
    let text = status.license ? "licens " + status.license : "inget licensnummer";
    text += " · " + (status.songs || 0) + " sånger";
    if (status.missing_ccli) text += ", " + status.missing_ccli + " utan CCLI-nr";
    info.textContent = text;
  }).catch(() => null);
  $("ccli-csv").addEventListener("click", () => save("/api/ccli/report.csv", "ccli-rapport.csv", false));

  // Library.
  let mediaKind = "video";
  const mediaAccept = {
    video: ".mp4,.webm,.m4v,.mov",
    audio: ".mp3,.wav,.ogg,.m4a,.aac,.flac",
    image: ".png,.jpg,.jpeg,.webp,.gif",
    presentation: ".pptx,.ppt,.odp",
    custom: ".txt,.text,.md,.docx",
  };

  function hitButton(text, onClick) {
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = text;
    button.addEventListener("click", onClick);
    return button;
  }

  async function searchSongs() {
    const hits = $("lib-hits");
    let body;
    try {
      const reply = await fetch("/api/library/search?q=" + encodeURIComponent($("lib-q").value));
      body = await reply.json();
    } catch (e) { return; }
    hits.textContent = "";
    if (body.configured === false) { hits.textContent = "Starta med --library"; return; }
    for (const hit of body.hits || []) {
      const label = hit.title + (hit.authors ? " (" + hit.authors + ")" : "");
      hits.appendChild(hitButton(label, () => postThenReload("/api/library/song?id=" + hit.id)));
    }
  }

  async function listMedia() {
    const hits = $("lib-media-hits");
    let body;
    try {
      const reply = await fetch("/api/library/media?kind=" + mediaKind + "&q=" + encodeURIComponent($("lib-media-q").value));
      body = await reply.json();
    } catch (e) { return; }
    hits.textContent = "";
    const list = (body && body.hits) || [];
    if (!list.length) { hits.textContent = "Inga filer. Lägg till i biblioteket."; return; }
    for (const hit of list) {
      hits.appendChild(hitButton(hit.title, () => postThenReload("/api/library/media?id=" + encodeURIComponent(hit.id))));
    }
  }

  document.querySelectorAll(".lib-tab").forEach((tab) => {
    tab.addEventListener("click", () => {
      const kind = tab.dataset.kind;
      const songs = kind === "songs" || kind === "bibles";
      $("lib-songs").hidden = !songs;
      $("lib-media").hidden = songs;
      if (songs) return;
      mediaKind = kind;
      $("lib-media-add").accept = mediaAccept[kind] || "";
      listMedia();
    });
  });
  $("lib-search").addEventListener("click", searchSongs);
  $("lib-media-search").addEventListener("click", listMedia);
  $("lib-media-add").addEventListener("change", async () => {
    const input = $("lib-media-add");
    for (const file of Array.from(input.files)) {
      if (!await post("/api/library/file", file, uploadHeaders(file))) return;
    }
    input.value = "";
    listMedia();
  });
  $("lib-zintra").addEventListener("change", async () => {
    const input = $("lib-zintra");
    const file = input.files[0];
    if (file) {
      const reply = await post("/api/library/zintra", file, uploadHeaders(file));
      if (reply) await zintraSummary(reply);
    }
    input.value = "";
  });
  $("bible-add").addEventListener("click", () => postThenReload("/api/bible?ref=" + encodeURIComponent($("bible-ref").value)));
  $("item-remove").addEventListener("click", () => postThenReload("/api/remove"));
  document.querySelectorAll("button.goto").forEach((button) => {
    button.addEventListener("click", () => postThenReload("/api/goto?n=" + button.dataset.n));
  });
  // The list shows the part of a long running order around the live slide; any other slide is
  // reached by its number.
  const gotoNumber = $("goto-n");
  if (gotoNumber) {
    $("goto-go").addEventListener("click", () => {
      if (gotoNumber.value) postThenReload("/api/goto?n=" + encodeURIComponent(gotoNumber.value));
    });
  }

  // Files from the file field or dropped on the page, one at a time.
  $("dropfile").addEventListener("change", () => sendFiles($("dropfile").files));
  document.addEventListener("dragover", (event) => event.preventDefault());
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    if (event.dataTransfer && event.dataTransfer.files.length) sendFiles(event.dataTransfer.files);
  });

  // Keys act on the page, not while typing in a field and not with a modifier. The space bar takes
  // the next slide also with a button focused (Enter presses that button): it never presses it.
  const KEYS = { n: "/api/next", arrowright: "/api/next", " ": "/api/next", p: "/api/prev", arrowleft: "/api/prev",
                 b: "/api/blank", l: "/api/live" };
  document.addEventListener("keydown", (event) => {
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    const target = event.target;
    if (target && (target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName))) return;
    const url = KEYS[event.key.toLowerCase()];
    if (!url) return;
    event.preventDefault();
    fetch(url, { method: "POST" }).catch(() => null).then(reload);
  });
})();
