/*
 * Each page is one string joined from fixed raw-string pieces and per-request values, and the
 * order of the pieces matters. The shared head stops inside the open title element, a style piece
 * closes the title and opens the body, then come the markup and a script element whose end lies in
 * the script piece. The server settles the first picture; after that the script in the page polls
 * and changes it. The room or slot reaches the script as a constant written just ahead of the
 * script piece.
 */
#include "presenter/room_pages.h"

#include "core/html_escape.h"

namespace zx::presenter {
namespace {

// Used by both pages. It ends inside the open title element, so the title text must be appended
// next, followed by a style piece that starts with the closing tag. The empty data icon keeps
// browsers from asking the server for a favicon.
constexpr std::string_view kTvHead = R"(<!doctype html>
<html lang="sv">
<head>
<meta charset="utf-8">
<link rel="icon" href="data:,">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)";

// Slide, preview and video fill the same fixed box, so switching between them takes nothing but
// their display values. Banner and badge come later in the markup and therefore paint on top. The
// banner hides itself through :empty, so it must hold no whitespace when there is no notice.
constexpr std::string_view kTvStyle = R"(</title>
<style>
html, body { margin: 0; height: 100%; background: #000; overflow: hidden; }
#slide, #preview, #hls { position: fixed; inset: 0; width: 100%; height: 100%; border: 0; object-fit: contain; background: #000; }
.banner { position: fixed; left: 0; right: 0; bottom: 0; padding: .6rem 1.4rem; background: rgba(0, 0, 0, .72); color: #fff; font: 1.6rem system-ui, sans-serif; }
.banner:empty { display: none; }
.visually-hidden { position: absolute; width: 1px; height: 1px; margin: -1px; overflow: hidden; clip: rect(0 0 0 0); white-space: nowrap; }
.child { position: fixed; top: 1rem; right: 1rem; padding: .3rem 1.1rem; border-radius: 999px; background: #c1121f; color: #fff; font: bold 2rem system-ui, sans-serif; }
</style>
</head>
<body>
)";

// Reads the constant room declared just before it. A failed request or bad JSON returns early and
// leaves the last picture standing. Empty notice texts are dropped: "A", "" and "B" give "A · B",
// and the first child number found fills the badge. Where the browser can play HLS natively the
// video gets its address once; elsewhere the still picture is fetched again each second, with a
// changing t so that a cached copy is not shown.
constexpr std::string_view kRoomScript = R"(
async function poll() {
  let status, notices;
  try {
    const [a, b] = await Promise.all([
      fetch('/api/stream/status', { cache: 'no-store' }),
      fetch('/api/rooms/notices', { cache: 'no-store' }),
    ]);
    status = await a.json();
    notices = await b.json();
  } catch (e) {
    return;
  }
  const mine = (notices.notices || []).filter((n) => n.room === room);
  document.getElementById('banner').textContent = mine.map((n) => n.text).filter((t) => t).join(' \u00b7 ');
  const child = mine.map((n) => n.child).find((c) => c);
  const badge = document.getElementById('child');
  badge.textContent = child || '';
  badge.style.display = child ? 'block' : 'none';
  const slide = document.getElementById('slide');
  const preview = document.getElementById('preview');
  const video = document.getElementById('hls');
  if (status.running) {
    slide.style.display = 'none';
    if (!video.getAttribute('src') && video.canPlayType('application/vnd.apple.mpegurl')) {
      video.src = '/live/stream.m3u8';
    }
    if (video.getAttribute('src')) {
      video.style.display = 'block';
      preview.style.display = 'none';
    } else {
      preview.src = '/live/preview.bmp?t=' + Date.now();
      preview.style.display = 'block';
    }
  } else {
    slide.style.display = 'block';
    preview.style.display = 'none';
    video.style.display = 'none';
  }
}
poll();
setInterval(poll, 1000);
</script>
</body>
</html>
)";

constexpr std::string_view kCameraStyle = R"(</title>
<style>
body { margin: 0; padding: 1rem; background: #111; color: #f5f1e8; font-family: system-ui, -apple-system, "Segoe UI", sans-serif; }
header { display: flex; align-items: center; gap: 1rem; margin-bottom: 1rem; }
header h1 { margin: 0; font-size: 1.4rem; }
header p { margin: .3rem 0 0; opacity: .8; }
.lamp { flex: none; width: 4.5rem; height: 4.5rem; border-radius: 50%; background: #555; color: #fff; display: flex; align-items: center; justify-content: center; font-weight: bold; }
.lamp.on { background: #e10600; color: #fff; box-shadow: 0 0 1.6rem #e10600; }
video { display: block; width: 100%; max-height: 46vh; background: #000; }
code { word-break: break-all; }
</style>
</head>
<body>
)";

// Reads the constant slot declared just before it. Each frame is 320 x 180 x 4 = 230400 raw bytes,
// so width and height travel in the query. Sending starts once the camera is granted; a refusal,
// or a browser that offers no mediaDevices, ends in the same catch, which shows the message. The
// lamp keeps its last state when a poll fails.
constexpr std::string_view kCameraScript = R"(
async function tally() {
  try {
    const reply = await fetch('/api/stream/status', { cache: 'no-store' });
    const status = await reply.json();
    document.getElementById('lamp').className =
      status.running && Number(status.active_camera_id) === slot ? 'lamp on' : 'lamp';
  } catch (e) {}
}
tally();
setInterval(tally, 400);

const video = document.getElementById('cam');
const canvas = document.createElement('canvas');
canvas.width = 320;
canvas.height = 180;
const context = canvas.getContext('2d', { willReadFrequently: true });
function send() {
  try {
    context.drawImage(video, 0, 0, 320, 180);
    const pixels = context.getImageData(0, 0, 320, 180).data;
    fetch('/api/camera/frame?slot=' + slot + '&w=' + 320 + '&h=' + 180, {
      method: 'POST',
      headers: { 'Content-Type': 'application/octet-stream' },
      body: pixels,
    }).catch(() => {});
  } catch (e) {}
}
const media = navigator.mediaDevices && navigator.mediaDevices.getUserMedia
  ? navigator.mediaDevices.getUserMedia({ video: { facingMode: 'environment' }, audio: false })
  : Promise.reject(new Error('no camera'));
media.then((stream) => {
  video.srcObject = stream;
  setInterval(send, 250);
}).catch(() => {
  document.getElementById('msg').textContent = 'Webbkameran är av. Använd SRT-länken ovan.';
});
</script>
</body>
</html>
)";

}  // namespace

// The match is exact, including case, so "Fika" with a capital falls through to the foyer. The
// results are string literals and stay valid for the whole run.
std::string_view room_display_name(std::string_view room) {
  if (room == "lekrum") return "Lekrum";
  if (room == "fika") return "Fika";
  return "Foajé";
}

// The running flag decides just the first display values, so the right element is visible before
// the first poll answers; from then on the script decides.
std::string render_tv_page(std::string_view room, bool running) {
  // Reduces the request's text to one of three known ids before it is used anywhere below. An
  // unknown or empty room becomes "foaje", and the script then picks out the notices of that id
  // too.
  const std::string_view id = room == "lekrum" || room == "fika" ? room : std::string_view("foaje");
  std::string page(kTvHead);
  page += "TV ";
  page += html_escape(room_display_name(id));
  page += kTvStyle;
  page += "<main>\n<h1 class=\"visually-hidden\">TV ";
  page += html_escape(room_display_name(id));
  page += "</h1>\n<iframe id=\"slide\" title=\"Projektorns bild\" src=\"/projector\" style=\"display:";
  page += running ? "none" : "block";
  page += "\"></iframe>\n<img id=\"preview\" alt=\"\" style=\"display:";
  page += running ? "block" : "none";
  // Starts hidden even while a stream runs, because only the browser knows whether it can play
  // HLS. It is muted since browsers commonly block autoplay with sound.
  page += "\">\n<video id=\"hls\" autoplay muted playsinline style=\"display:none\"></video>\n";
  page +=
      "<div class=\"banner\" id=\"banner\"></div>\n<div class=\"child\" id=\"child\" "
      "style=\"display:none\"></div>\n</main>\n";
  page += "<script>\nconst room = '";
  page += html_escape(id);
  page += "';";
  page += kRoomScript;
  return page;
}

std::string render_camera_page(std::uint8_t slot, std::string_view label, std::uint16_t srt_port,
                               std::string_view lan_ip, std::string_view host) {
  // Converted to digits first: appending a std::uint8_t straight to a string would add the
  // character with that code, not the number.
  const std::string number = std::to_string(slot);
  std::string page(kTvHead);
  page += "Kamera ";
  page += number;
  page += kCameraStyle;
  page += "<header>\n<div class=\"lamp\" id=\"lamp\">LIVE</div>\n<div>\n<h1>";
  page += html_escape(label);
  page += "</h1>\n<p>Slot ";
  page += number;
  page += ". Mobilens mikrofon används inte.</p>\n</div>\n</header>\n<main>\n";
  page += "<video id=\"cam\" autoplay playsinline muted></video>\n";
  page += "<p>SRT från Larix eller liknande: <code>srt://";
  // The address comes without a port here, so srt_port is added after it; the host further down is
  // used as given.
  page += html_escape(lan_ip);
  page += ":" + std::to_string(srt_port) + "?mode=caller</code></p>\n";
  page += "<p>Eller stanna i den här sidan. Den skickar bild till <code>http://";
  page += html_escape(host);
  page += "/camera?slot=" + number + "</code></p>\n";
  // Written as a bare number, without quotes, because the script compares it to
  // Number(active_camera_id) with ===; a quoted slot would never match and the lamp would stay
  // dark.
  page += "<p id=\"msg\"></p>\n</main>\n<script>\nconst slot = ";
  page += number;
  page += ";";
  page += kCameraScript;
  return page;
}

}  // namespace zx::presenter
