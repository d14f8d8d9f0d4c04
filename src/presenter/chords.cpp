/*
 * Reads chord names in square brackets out of lyric lines, transposes them, and strips, wraps or
 * renders the lines. parse_chord_token is the gate: brackets whose content it rejects stay as
 * lyric text. Pitches are semitones above C and may lie outside 0 to 11 until chord_note_name
 * folds them. Wrap tokens are views into the caller's line, which must outlive them.
 */
#include "presenter/chords.h"

#include <cstddef>

#include "core/ascii.h"
#include "core/html_escape.h"
#include "core/unicode.h"
#include "core/utf8.h"

namespace zx::presenter {
namespace {

// Longer bracket contents are rejected before any parsing, so they count as lyric text.
constexpr std::size_t kMaxTokenBytes = 24;

std::optional<std::int32_t> root_value(char c) {
  switch (c) {
    case 'C': return 0;
    case 'D': return 2;
    case 'E': return 4;
    case 'F': return 5;
    case 'G': return 7;
    case 'A': return 9;
    case 'B': return 11;
    default: return std::nullopt;
  }
}

bool is_bracket_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '#' || c == '+' || c == '-'; }

// The chord token between the first '[' at or after `from` and the first ']' after it.
struct BracketHit {
  std::size_t open;   // position of '['
  std::size_t close;  // position of ']'
};

std::optional<BracketHit> next_bracket(std::string_view line, std::size_t from) {
  const std::size_t open = line.find('[', from);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = line.find(']', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return BracketHit{open, close};
}

std::string_view inside(std::string_view line, const BracketHit& hit) {
  return line.substr(hit.open + 1, hit.close - hit.open - 1);
}

enum class WrapKind { Chord, Word, Space };

struct WrapToken {
  WrapKind kind;
  std::string_view text;    // chord: between the brackets; word: its bytes
  std::size_t chars = 0;    // word: its characters
};

// Splits at chords and white space: "Hal[C]lo" gives the word "Hal", the chord "C" and the word
// "lo". A '[' that opens no valid chord is an ordinary word character.
std::vector<WrapToken> tokenize_for_wrapping(std::string_view line) {
  std::vector<WrapToken> tokens;
  tokens.reserve(16);
  std::size_t word_start = 0;
  std::size_t word_chars = 0;
  std::size_t pos = 0;
  const auto end_word = [&](std::size_t at) {
    if (word_chars > 0) tokens.push_back({WrapKind::Word, line.substr(word_start, at - word_start), word_chars});
    word_chars = 0;
  };
  while (pos < line.size()) {
    if (line[pos] == '[') {
      const std::size_t close = line.find(']', pos + 1);
      if (close != std::string_view::npos) {
        const std::string_view candidate = line.substr(pos + 1, close - pos - 1);
        if (parse_chord_token(candidate)) {
          end_word(pos);
          tokens.push_back({WrapKind::Chord, candidate});
          pos = close + 1;
          continue;
        }
      }
    }
    const unsigned char byte = static_cast<unsigned char>(line[pos]);
    if (byte < 0x80 && byte != ' ' && (byte < '\t' || byte > '\r')) {
      // ASCII that is not white space: most of every lyric line, without a UTF-8 step or ICU.
      if (word_chars == 0) word_start = pos;
      ++word_chars;
      ++pos;
      continue;
    }
    const Utf8Step step = next_utf8(line, pos);
    // Between U+00A0 and U+1680 no character is white space (Latin letters, Arabic, Hebrew...).
    const bool surely_not_space = step.scalar > 0xA0 && step.scalar < 0x1680;
    if (step.valid && !surely_not_space && is_white_space(step.scalar)) {
      end_word(pos);
      tokens.push_back({WrapKind::Space, {}});
      pos += step.length;
      while (pos < line.size()) {
        const Utf8Step more = next_utf8(line, pos);
        if (!more.valid || !is_white_space(more.scalar)) break;
        pos += more.length;
      }
      continue;
    }
    if (word_chars == 0) word_start = pos;
    ++word_chars;
    pos += step.length;
  }
  end_word(pos);
  return tokens;
}

}  // namespace

std::optional<ParsedChord> parse_chord(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto root = root_value(text[0]);
  if (!root) return std::nullopt;
  const std::size_t n = text.size();
  std::size_t i = 1;
  ParsedChord chord{*root, false, {}};
  // An accidental right after the root belongs to the root: "Cb5" is C flat with suffix "5". Its
  // pitch is -1, and "B#" gives 12; neither is folded here.
  if (i < n && (text[i] == '#' || text[i] == 'b')) {
    chord.flat = text[i] == 'b';
    chord.pitch += chord.flat ? -1 : 1;
    ++i;
  }
  const std::size_t suffix_start = i;

  static constexpr std::string_view kWords[] = {"maj", "min", "dim", "aug", "sus", "add"};
  bool word = false;
  // Words are tried before the single letter, since taking only the 'm' of "maj7" would leave
  // "aj7", which the loop below rejects.
  if (n - i >= 3) {
    for (const std::string_view w : kWords) {
      if (text.substr(i, 3) == w) {
        word = true;
        break;
      }
    }
  }
  if (word) {
    i += 3;
  } else if (i < n && (text[i] == 'm' || text[i] == 'M')) {
    ++i;
  }
  while (i < n && is_ascii_digit(text[i])) ++i;

  // Takes alterations such as the "b5" of "Am7b5", then perhaps one group in parentheses, as in
  // "C7(b9)". The group must be non-empty and end the text.
  while (n - i >= 2) {
    if ((text[i] == '#' || text[i] == 'b') && is_ascii_digit(text[i + 1])) {
      i += 2;
      while (i < n && is_ascii_digit(text[i])) ++i;
    } else if (text[i] == '(') {
      const std::size_t close = text.find(')', i + 1);
      if (close == std::string_view::npos || close == i + 1 || close != n - 1) return std::nullopt;
      for (std::size_t k = i + 1; k < close; ++k) {
        if (!is_bracket_char(text[k])) return std::nullopt;
      }
      i = n;
    } else {
      return std::nullopt;
    }
  }
  // The loop needs two characters, so a single stray one, as in "C7x", is caught here.
  if (n - i == 1) return std::nullopt;

  chord.suffix = std::string(text.substr(suffix_start));
  return chord;
}

std::optional<ChordToken> parse_chord_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenBytes) return std::nullopt;
  // The first slash separates the bass: "D/F#" has head pitch 2 and bass pitch 6. The bass must be
  // a bare note, so "D/F#m", "C/" and "C6/9" are rejected.
  const std::size_t slash = token.find('/');
  auto head = parse_chord(token.substr(0, slash));
  if (!head) return std::nullopt;
  if (slash == std::string_view::npos) return ChordToken{std::move(*head), std::nullopt};
  const auto bass = parse_chord(token.substr(slash + 1));
  if (!bass || !bass->suffix.empty()) return std::nullopt;
  return ChordToken{std::move(*head), BassNote{bass->pitch, bass->flat}};
}

std::string_view chord_note_name(std::int32_t pitch, std::int32_t shift, bool flat) {
  // 64-bit sum: any 32-bit shift is allowed here without overflow.
  const std::int64_t sum = static_cast<std::int64_t>(pitch) + shift;
  // The % operator keeps the sign, so 12 is added before the second one: pitch 0 with shift -1
  // gives -1, then 11.
  const auto value = static_cast<std::size_t>(((sum % 12) + 12) % 12);
  return flat ? CHORD_FLAT[value] : CHORD_SHARP[value];
}

std::string transpose_chord(const ChordToken& chord, std::int32_t shift) {
  // Head and bass each keep their own flat or sharp spelling: "Bb/D" shifted by 2 looks up 0 in
  // the flat names and 4 in the sharp ones.
  std::string out(chord_note_name(chord.head.pitch, shift, chord.head.flat));
  out += chord.head.suffix;
  if (chord.bass) {
    out += '/';
    out += chord_note_name(chord.bass->pitch, shift, chord.bass->flat);
  }
  return out;
}

std::string strip_chords(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t pos = 0;
  // Each round copies the text before the bracket, and the bracket itself only if it is no chord:
  // "[C]Hello [x]" becomes "Hello [x]".
  while (const auto hit = next_bracket(line, pos)) {
    if (parse_chord_token(inside(line, *hit))) {
      out.append(line.substr(pos, hit->open - pos));
    } else {
      out.append(line.substr(pos, hit->close + 1 - pos));
    }
    pos = hit->close + 1;
  }
  out.append(line.substr(pos));
  return out;
}

std::vector<std::string> wrap_chord_lines(std::string_view line, std::uint8_t width) {
  if (width == 0) return {std::string(line)};
  const std::vector<WrapToken> tokens = tokenize_for_wrapping(line);
  if (tokens.empty()) return {std::string(line)};

  std::vector<std::string> lines;
  std::string current;
  // Chords wait here until the next word, so a line break falls before the chord and it stays with
  // its word. They do not count towards the width. With width 10, "[C]Amazing [G]grace" gives
  // "[C]Amazing" and "[G]grace", since 8 + 5 exceeds 10.
  std::string pending;
  std::size_t used = 0;
  const auto finish_line = [&] {
    while (!current.empty() && current.back() == ' ') current.pop_back();
    if (!current.empty()) lines.push_back(std::move(current));
    // A moved-from string has an unspecified value, so it is cleared before reuse.
    current.clear();
    used = 0;
  };
  for (const WrapToken& token : tokens) {
    switch (token.kind) {
      case WrapKind::Chord:
        pending += '[';
        pending += token.text;
        pending += ']';
        break;
      case WrapKind::Word:
        // With nothing on the line yet, the word is placed whole even if it is wider than `width`.
        if (used > 0 && used + token.chars > width) finish_line();
        current += pending;
        pending.clear();
        current += token.text;
        used += token.chars;
        break;
      case WrapKind::Space:
        // Blanks at the start of a line are dropped, and one that no longer fits ends the line.
        if (used > 0 && used < width) {
          current += ' ';
          ++used;
        } else if (used > 0) {
          finish_line();
        }
        break;
    }
  }
  current += pending;
  finish_line();
  // A line of white space alone yields no output line, so it is returned as it came.
  if (lines.empty()) return {std::string(line)};
  return lines;
}

std::vector<LyricChunk> lyric_chunks(std::string_view line, std::int32_t shift) {
  std::vector<LyricChunk> chunks;
  // The chord whose text has not been read yet. With shift 0, "[C]Hello [G]world" gives C with
  // "Hello " and G with "world"; in "[C][G]" both get an empty text.
  std::optional<std::string> pending;
  std::string_view rest = line;
  while (!rest.empty()) {
    const auto hit = next_bracket(rest, 0);
    const auto chord = hit ? parse_chord_token(inside(rest, *hit)) : std::nullopt;
    if (!chord) {
      chunks.push_back({pending.value_or(std::string()), std::string(rest)});
      pending.reset();
      break;
    }
    // Text before the first chord gets a chunk with an empty chord.
    if (pending || hit->open > 0) {
      chunks.push_back({pending.value_or(std::string()), std::string(rest.substr(0, hit->open))});
    }
    pending = transpose_chord(*chord, shift);
    rest = rest.substr(hit->close + 1);
  }
  if (pending) chunks.push_back({std::move(*pending), std::string()});
  // An empty line still gives one empty chunk, so render_lyrics_html writes a span for it.
  if (chunks.empty()) chunks.push_back({});
  return chunks;
}

std::string render_lyrics_html(std::string_view line, std::int32_t shift) {
  std::string html = "<p class=\"lyric\">";
  for (const LyricChunk& chunk : lyric_chunks(line, shift)) {
    html += "<span class=\"chunk\"><i class=\"ch\">";
    html += escape_html(chunk.chord);
    html += "</i>";
    html += escape_html(chunk.text);
    html += "</span>";
  }
  html += "</p>";
  return html;
}

}  // namespace zx::presenter
