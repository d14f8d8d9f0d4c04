/*
 * Turns stored songs into the editor's flat text form and turns edited drafts back into records.
 * On the way back, title, author and number are cleaned or checked first; then the verses are
 * taken from the draft's list or, when no listed verse has text, from the free lyrics text. Both
 * sources end up as candidates that go through the same label check and line cleaning. Fields the
 * editor does not show are copied from the existing record. The functions share no state, and a
 * refused draft returns an error and no partial song.
 */
#include "songs/editor.h"

#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/unicode.h"
#include "core/utf8.h"

namespace zx::songs {
namespace {

// A verse before checking: the label may be blank or no label at all, and the text is not yet
// cleaned.
struct Candidate {
  std::string label;
  std::string text;
};

// Line feed and carriage return count as control characters here, as do DEL and the range U+0080
// to U+009F; tab does not.
bool is_control(char32_t c) { return (c < 0x20 && c != U'\t') || (c >= 0x7F && c <= 0x9F); }

// The pieces of the text between line feeds, the empty ones included.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The pieces are views into the caller's text, which must outlive them. An empty text gives one
  // empty piece, and "a\n" gives "a" and an empty one.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string replace_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a carriage return right before a line feed is dropped. "a\r\n\r\nb" becomes "a\n\nb",
    // which lets the search for blank lines work on Windows text too.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// The verses of a lyrics text: blocks between blank lines ("\n\n"), each block's trimmed
// non-empty lines; a block of two or more lines whose first line is a label carries that label,
// every other block is numbered v1, v2, ... in the order of such blocks.
std::vector<Candidate> lyrics_candidates(std::string_view lyrics) {
  const std::string text = replace_crlf(lyrics);
  const std::string_view rest(text);
  std::vector<Candidate> candidates;
  std::size_t unlabelled = 0;
  std::size_t start = 0;
  // The bound includes the end: after a closing "\n\n", start equals the size, and one more round
  // finds an empty block and stops.
  while (start <= rest.size()) {
    std::size_t end = rest.find("\n\n", start);
    const bool last = end == std::string_view::npos;
    if (last) end = rest.size();
    std::vector<std::string_view> lines;
    for (std::string_view line : split_lines(rest.substr(start, end - start))) {
      line = trim_white_space(line);
      if (!line.empty()) lines.push_back(line);
    }
    if (!lines.empty()) {
      // A label needs text below it, so a lone line "c" is sung text and not a heading. Only
      // blocks without a label are counted: "C\nA\n\nB" gives c with "A" and v1 with "B".
      if (lines.size() >= 2 && is_verse_label(lines.front())) {
        candidates.push_back(Candidate{ascii_lower(lines.front()), join_lines(lines, 1)});
      } else {
        ++unlabelled;
        candidates.push_back(Candidate{"v" + std::to_string(unlabelled), join_lines(lines, 0)});
      }
    }
    if (last) break;
    start = end + 2;
  }
  return candidates;
}

}  // namespace

std::string clean_editor_text(std::string_view text, std::size_t limit) {
  std::string kept;
  kept.reserve(text.size());
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Step step = next_utf8(text, pos);
    pos += step.length;
    // Skipped before the limit is checked, so control characters do not use up any of it.
    if (is_control(step.scalar)) continue;
    if (count == limit) break;
    append_utf8(kept, step.scalar);
    ++count;
  }
  // Trimming comes after the cut, so leading spaces count towards the limit: "  abc" with limit 3
  // is cut to "  a" and returns "a".
  return std::string(trim_white_space(kept));
}

bool is_verse_label(std::string_view text) {
  const std::string_view label = trim_white_space(text);
  if (label.empty()) return false;
  char first = label.front();
  first = ascii_lower(first);
  if (std::string_view("bceiopvt").find(first) == std::string_view::npos) return false;
  const std::string_view digits = label.substr(1);
  // At most two characters may follow the letter, so "verse" and "v123" fail here, while "to"
  // fails on the digit check below.
  if (digits.size() > 2) return false;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

SongEditorRecord song_to_editor_record(const StoredSong& stored) {
  SongEditorRecord record;
  record.id = stored.id;
  record.title = std::string(song_title(stored.song));
  record.author = join_song_authors(stored.song).value_or("");
  record.ccli = stored.song.ccli.value_or("");
  for (const Verse& verse : stored.song.verses) {
    std::string text;
    for (const std::string& line : verse.lines) {
      // Compares addresses and not text, so a later line that repeats the first one still gets its
      // line feed.
      if (&line != &verse.lines.front()) text += '\n';
      text += line;
    }
    record.verses.push_back(VerseDraft{verse.id, std::move(text)});
  }
  return record;
}

Result<StoredSong, SongError> draft_to_song(const SongDraft& draft, const std::optional<StoredSong>& existing) {
  std::string title = clean_editor_text(draft.title, kEditorTitleLimit);
  if (title.empty()) return fail(message_error("sången behöver en titel"));
  std::string author = clean_editor_text(draft.author, kEditorTitleLimit);

  std::optional<std::string> ccli;
  const std::string_view ccli_text = trim_white_space(draft.ccli);
  if (!ccli_text.empty()) {
    bool digits_only = ccli_text.size() <= kEditorCcliDigits;
    for (char c : ccli_text) digits_only = digits_only && is_ascii_digit(c);
    if (!digits_only) return fail(message_error("CCLI-nummer ska vara siffror, högst 12"));
    ccli = std::string(ccli_text);
  }

  std::vector<Candidate> candidates;
  bool list_has_text = false;
  // A single listed verse with text is enough to use the list, and the lyrics text is then ignored
  // altogether.
  for (const VerseDraft& verse : draft.verses) list_has_text = list_has_text || !is_blank(verse.text);
  if (list_has_text) {
    for (const VerseDraft& verse : draft.verses) candidates.push_back(Candidate{verse.label, verse.text});
  } else {
    candidates = lyrics_candidates(draft.lyrics);
  }
  // Counts candidates before cleaning, so blank verses in the list count towards the limit even
  // though they are dropped later.
  if (candidates.size() > kEditorMaxVerses) return fail(message_error("för många verser (max 40)"));

  std::vector<Verse> verses;
  for (const Candidate& candidate : candidates) {
    Verse verse;
    // Without a valid label the number is the place among the verses kept so far: one after a kept
    // "c" becomes v2, where lyrics_candidates would have counted it as v1.
    verse.id = is_verse_label(candidate.label) ? ascii_lower(trim_white_space(candidate.label))
                                               : "v" + std::to_string(verses.size() + 1);
    for (std::string_view line : split_lines(candidate.text)) {
      if (verse.lines.size() == kEditorLinesPerVerse) break;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Cleaned line by line, because clean_editor_text removes line feeds and would run the lines
      // of a whole verse together. Blank lines are dropped and do not count towards the limit of
      // lines.
      std::string cleaned = clean_editor_text(line, kEditorLineLimit);
      if (!cleaned.empty()) verse.lines.push_back(std::move(cleaned));
    }
    if (!verse.lines.empty()) verses.push_back(std::move(verse));
  }
  if (verses.empty()) return fail(message_error("sången behöver minst en vers"));

  StoredSong stored;
  if (existing) {
    stored.id = existing->id;
    stored.zintra_id = existing->zintra_id;
    stored.comments = existing->comments;
    stored.songbooks = existing->songbooks;
    stored.topics = existing->topics;
    stored.song.copyright = existing->song.copyright;
    stored.song.lang = existing->song.lang;
  }
  // The title and the author line replace what the record had: one title, and one author entry
  // even when the line names several people.
  stored.song.titles = {std::move(title)};
  if (!author.empty()) stored.song.authors.push_back(Author{std::move(author), std::nullopt});
  stored.song.ccli = std::move(ccli);
  // Must run before the verses are moved away below. The order becomes each verse once, as in the
  // draft; an order in the existing record is not carried over.
  for (const Verse& verse : verses) stored.song.verse_order.push_back(verse.id);
  stored.song.verses = std::move(verses);
  return stored;
}

}  // namespace zx::songs
