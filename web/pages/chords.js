// Chord charts in the browser: the server's chord grammar, wrapping and stage line markup.
// Differences kept on purpose: the 24-character token limit counts string length (UTF-16 units),
// a shift of 0 leaves a chord as written, and stripChords only takes tokens without "[" or "]".
const CHORD_SHARP = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
const CHORD_FLAT = ["C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"];
const CHORD_QUALITIES = ["maj", "min", "dim", "aug", "sus", "add"];
const WHITE_SPACE = /[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]/;

function rootOf(letter) {
  const at = "CDEFGAB".indexOf(letter);
  return letter.length === 1 && at >= 0 ? [0, 2, 4, 5, 7, 9, 11][at] : -1;
}

function isDigit(c) {
  return c !== undefined && c >= "0" && c <= "9";
}

// Quality, numbers, alterations and one bracketed part, as after the root and accidental.
function suffixOk(s) {
  let i = 0;
  if (s.length >= 3 && CHORD_QUALITIES.includes(s.slice(0, 3))) i = 3;
  else if (s[0] === "m" || s[0] === "M") i = 1;
  while (isDigit(s[i])) i++;
  while (s.length - i >= 2) {
    const c = s[i];
    if ((c === "#" || c === "b") && isDigit(s[i + 1])) {
      i += 2;
      while (isDigit(s[i])) i++;
    } else if (c === "(") {
      const close = s.indexOf(")", i + 1);
      if (close < 0 || close === i + 1 || close !== s.length - 1) return false;
      if (!/^[A-Za-z0-9#+-]+$/.test(s.slice(i + 1, close))) return false;
      i = s.length;
    } else {
      return false;
    }
  }
  return i === s.length;
}

// One chord: {pitch, flat, suffix} or null.
function headOk(text) {
  const root = rootOf(text.charAt(0));
  if (root < 0) return null;
  let pitch = root;
  let flat = false;
  let i = 1;
  if (text[1] === "#") {
    pitch += 1;
    i = 2;
  } else if (text[1] === "b") {
    pitch -= 1;
    flat = true;
    i = 2;
  }
  const suffix = text.slice(i);
  return suffixOk(suffix) ? { pitch, flat, suffix } : null;
}

// A bare note: a root letter and at most one accidental.
function bassOk(text) {
  const note = headOk(text);
  return note && note.suffix === "" ? note : null;
}

// The text between the brackets as {head, bass} when it is a chord, else null.
function isChord(token) {
  if (typeof token !== "string" || token.length < 1 || token.length > 24) return null;
  const slash = token.indexOf("/");
  if (slash < 0) {
    const head = headOk(token);
    return head ? { head, bass: null } : null;
  }
  const head = headOk(token.slice(0, slash));
  const bass = bassOk(token.slice(slash + 1));
  return head && bass ? { head, bass } : null;
}

function spellRoot(pitch, shift, flat) {
  const value = (((pitch + shift) % 12) + 12) % 12;
  return (flat ? CHORD_FLAT : CHORD_SHARP)[value];
}

function transposeChord(token, shift) {
  if (!shift) return token;
  const chord = isChord(token);
  if (!chord) return token;
  let out = spellRoot(chord.head.pitch, shift, chord.head.flat) + chord.head.suffix;
  if (chord.bass) out += "/" + spellRoot(chord.bass.pitch, shift, chord.bass.flat);
  return out;
}

function stripChords(line) {
  return String(line).replace(/\[([^\[\]]*)\]/g, (whole, inside) => (isChord(inside) ? "" : whole));
}

function escChord(text) {
  return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

// Any value as a wrap width: 0 for none, else 16 to 72.
function wrapCols(value) {
  if (typeof value !== "number" || !(value > 0)) return 0;
  if (value < 16) return 16;
  if (value > 72) return 72;
  return value;
}

// The line wrapped at `width` characters (0: not wrapped); chords take no width and travel with
// the word after them; a longer word stands alone.
function wrapLyricLine(line, width) {
  line = String(line);
  if (!width) return [line];
  const tokens = [];
  let word = "";
  const endWord = () => {
    if (word) tokens.push({ kind: "word", text: word, width: Array.from(word).length });
    word = "";
  };
  let i = 0;
  while (i < line.length) {
    const c = String.fromCodePoint(line.codePointAt(i));
    if (c === "[") {
      const close = line.indexOf("]", i + 1);
      if (close >= 0 && isChord(line.slice(i + 1, close))) {
        endWord();
        tokens.push({ kind: "chord", text: line.slice(i + 1, close) });
        i = close + 1;
        continue;
      }
    } else if (WHITE_SPACE.test(c)) {
      endWord();
      tokens.push({ kind: "space" });
      i += c.length;
      while (i < line.length && WHITE_SPACE.test(String.fromCodePoint(line.codePointAt(i)))) {
        i += String.fromCodePoint(line.codePointAt(i)).length;
      }
      continue;
    }
    word += c;
    i += c.length;
  }
  endWord();
  if (!tokens.length) return [line];
  const rows = [];
  let current = "";
  let used = 0;
  let pending = "";
  const finish = () => {
    const kept = current.replace(/ +$/, "");
    if (kept) rows.push(kept);
    current = "";
    used = 0;
  };
  for (const token of tokens) {
    if (token.kind === "chord") {
      pending += "[" + token.text + "]";
    } else if (token.kind === "word") {
      if (used > 0 && used + token.width > width) finish();
      current += pending + token.text;
      pending = "";
      used += token.width;
    } else if (used > 0 && used < width) {
      current += " ";
      used += 1;
    } else if (used > 0) {
      finish();
    }
  }
  current += pending;
  finish();
  return rows.length ? rows : [line];
}

// One stage line: each chord, shifted, above the text it belongs to. The first bracket that is not
// a chord ends the scan.
function stageLineHtml(line, shift) {
  const chunks = [];
  let pending = null;
  let rest = String(line);
  while (rest) {
    const open = rest.indexOf("[");
    const close = open < 0 ? -1 : rest.indexOf("]", open + 1);
    const token = close < 0 ? null : rest.slice(open + 1, close);
    if (token === null || !isChord(token)) {
      chunks.push([pending === null ? "" : pending, rest]);
      pending = null;
      break;
    }
    const before = rest.slice(0, open);
    if (pending !== null || before) chunks.push([pending === null ? "" : pending, before]);
    pending = transposeChord(token, shift);
    rest = rest.slice(close + 1);
  }
  if (pending !== null) chunks.push([pending, ""]);
  if (!chunks.length) chunks.push(["", ""]);
  let html = '<p class="lyric">';
  for (const [chord, text] of chunks) {
    html += '<span class="chunk"><i class="ch">' + escChord(chord) + "</i>" + escChord(text) + "</span>";
  }
  return html + "</p>";
}
