#pragma once
// Chord charts: lyric lines with chords in square brackets just before the syllable they belong
// to ("[G]Sing [D/F#]praise"). The chord grammar, transposition, removal for what the audience
// sees, wrapping for the projector and stage, and the stage line's HTML. All functions are pure
// and total: a text that is not a chord simply stays text. The pages' chord script repeats this
// grammar in the browser.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zx::presenter {

// Note names for the values 0 to 11 (semitones above C).
inline constexpr std::array<std::string_view, 12> CHORD_SHARP = {
    "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
inline constexpr std::array<std::string_view, 12> CHORD_FLAT = {
    "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};

struct ParsedChord {
  // The root's value plus 1 for '#' or minus 1 for 'b', not reduced (Cb is -1, B# is 12).
  std::int32_t pitch = 0;
  // The accidental was 'b'.
  bool flat = false;
  // Everything after the root letter and the accidental, unchanged.
  std::string suffix;

  friend bool operator==(const ParsedChord&, const ParsedChord&) = default;
};

// A bass note: a root letter and at most one accidental.
struct BassNote {
  std::int32_t pitch = 0;
  bool flat = false;

  friend bool operator==(const BassNote&, const BassNote&) = default;
};

// The text between a '[' and its ']' when it is a chord.
struct ChordToken {
  ParsedChord head;
  std::optional<BassNote> bass;

  friend bool operator==(const ChordToken&, const ChordToken&) = default;
};

// One chunk of a stage line: its chord (empty when none) and the text up to the next chord.
struct LyricChunk {
  std::string chord;
  std::string text;

  friend bool operator==(const LyricChunk&, const LyricChunk&) = default;
};

// One chord ("C#m7b5", "Csus4(add9)"); none when the text is not one. Case-sensitive.
std::optional<ParsedChord> parse_chord(std::string_view text);

// The text between the brackets: 1 to 24 bytes, a chord with an optional "/" and bare bass note.
std::optional<ChordToken> parse_chord_token(std::string_view token);

// The name of a note value shifted by `shift` semitones, from CHORD_FLAT when `flat`, else
// from CHORD_SHARP.
std::string_view chord_note_name(std::int32_t pitch, std::int32_t shift, bool flat);

// The chord written anew, shifted by `shift` semitones: each part keeps its own accidental's
// spelling; a shift of 0 still respells Cb, Fb, E# and B#.
std::string transpose_chord(const ChordToken& chord, std::int32_t shift);

// The line without its chords; brackets that do not hold a chord stay as written.
std::string strip_chords(std::string_view line);

// The line wrapped at `width` characters (0: not wrapped). Chords count no width and travel
// with the word after them; a longer word stands alone. Never empty.
std::vector<std::string> wrap_chord_lines(std::string_view line, std::uint8_t width);

// The stage line split into chunks, each chord shifted by `shift` semitones. The first bracket that
// does not hold a chord ends the scan: it and everything after it stay text. Never empty.
std::vector<LyricChunk> lyric_chunks(std::string_view line, std::int32_t shift);

// The stage line as <p class="lyric"> with one chunk element each, the chord above its text.
std::string render_lyrics_html(std::string_view line, std::int32_t shift);

}  // namespace zx::presenter
