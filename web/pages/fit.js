// Keeps a slide's text inside its box: the box's "--fit" factor scales the text's font size and
// is made as large as fits (at most 1), but never so small that the text's font falls below
// `minimumPx`; text that still does not fit scrolls in its box. The text fits when its last line
// ends inside the box's content area (glyphs that reach a pixel or two past their line do not
// count, as they would with the box's scroll height).
function fitText(box, minimumPx) {
  if (!box) return 1;
  box.style.setProperty("--fit", "1");
  const lines = box.querySelectorAll(".line,.lyric");
  if (!lines.length) return 1;
  const last = lines[lines.length - 1];
  const padding = parseFloat(getComputedStyle(box).paddingBottom) || 0;
  const fits = () => {
    box.scrollTop = 0;
    return last.getBoundingClientRect().bottom <= box.getBoundingClientRect().bottom - padding + 0.5;
  };
  if (fits()) return 1;
  const base = parseFloat(getComputedStyle(lines[0]).fontSize) || 0;
  const floor = base > 0 ? Math.min(1, minimumPx / base) : 0.5;
  box.style.setProperty("--fit", String(floor));
  if (!fits()) return floor;
  let low = floor;
  let high = 1;
  for (let i = 0; i < 8; i++) {
    const middle = (low + high) / 2;
    box.style.setProperty("--fit", String(middle));
    if (fits()) low = middle;
    else high = middle;
  }
  box.style.setProperty("--fit", String(low));
  return low;
}

// The readable minimum: 2.2 % of the screen's height, and never below 14 px.
function readableMinimum() {
  return Math.max(14, window.innerHeight * 0.022);
}
