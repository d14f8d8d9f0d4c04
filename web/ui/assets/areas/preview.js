// Still pictures fetched again and again while their area is in view: the NDI pictures and the
// stream's program. One request at a time per picture, the next one a moment after the last
// answered, none while the area or the browser tab is hidden; the server's error shown beside it.
import { ApiError, send } from "../index-C24QHqoi.js";
import { h, say } from "../tools-CcrUkyL2.js";

// A picture is 2.7 MB (1280×720, 24-bit BMP): one every 1.5 s is enough to see what goes out.
const PERIOD_MS = 1500;

// A picture of `route` (a path, possibly with a query) with its caption and message line. `start`
// begins the refreshing (again) when the area is shown; it stops by itself once the picture is out
// of view.
export function livePicture(id, caption, route) {
  const img = h("img", { id, class: "live-picture", alt: caption, hidden: true });
  const box = h("p", { class: "msg", role: "status", id: id + "-msg" });
  const element = h("figure", { class: "picture" }, img, h("figcaption", {}, caption), box);
  let running = false;
  let timer = 0;
  let shownUrl = "";

  const inView = () => element.isConnected && !element.closest("[hidden]") && document.visibilityState !== "hidden";

  async function refresh() {
    timer = 0;
    if (!inView()) {
      running = false;
      return;
    }
    try {
      const reply = await send("GET", route + (route.includes("?") ? "&" : "?") + "t=" + Date.now(), { raw: true });
      const picture = await reply.blob();
      const url = URL.createObjectURL(picture);
      img.src = url;
      img.hidden = false;
      if (shownUrl) URL.revokeObjectURL(shownUrl);
      shownUrl = url;
      element.dataset.pictures = String(Number(element.dataset.pictures || 0) + 1);
      if (box.className.includes("err")) say(box, "", "ok");
    } catch (e) {
      say(box, e instanceof ApiError ? e.message : "fel: " + String(e && e.message ? e.message : e), "err");
    }
    timer = setTimeout(refresh, PERIOD_MS);
  }

  function start() {
    if (running) return;
    running = true;
    refresh();
  }
  // Back in view in the browser: the pictures of the area shown go on.
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible" && inView()) start();
  });
  return { element, start, isRunning: () => running || timer !== 0 };
}

// A group of an area's table holding pictures that refresh while the area is shown.
export function pictureGroup(title, pictures, help) {
  return {
    title,
    help,
    wide: true,
    view: () => h("div", { class: "pictures" }, pictures.map((p) => p.element)),
    onShow: () => pictures.forEach((p) => p.start()),
  };
}
