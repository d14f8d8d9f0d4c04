#pragma once
// The song as the whole system holds it, and the library's record of a song.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zx::songs {

struct Author {
  std::string name;
  std::optional<std::string> kind;  // the role as the source gives it
  bool operator==(const Author&) const = default;
};

struct Verse {
  std::string id;  // "v1", "c", ...
  std::optional<std::string> lang;
  std::vector<std::string> lines;
  bool operator==(const Verse&) const = default;
};

struct Song {
  std::vector<std::string> titles;  // the first is the main title
  std::vector<Author> authors;
  std::optional<std::string> copyright;
  std::optional<std::string> ccli;
  std::optional<std::string> lang;
  std::vector<std::string> verse_order;  // may be empty: then the verses in stored order
  std::vector<Verse> verses;
  bool operator==(const Song&) const = default;
};

struct SongbookEntry {
  std::string name;
  std::optional<std::string> entry;
  bool operator==(const SongbookEntry&) const = default;
};

// One row of the song library; `id` is 0 until the library assigns the row id.
struct StoredSong {
  std::int64_t id = 0;
  std::optional<std::int64_t> zintra_id;
  Song song;
  std::optional<std::string> comments;
  std::vector<SongbookEntry> songbooks;
  std::vector<std::string> topics;
  bool operator==(const StoredSong&) const = default;
};

// One listed song of a library search.
struct SongHit {
  std::int64_t id = 0;
  std::string title;    // the row's title column
  std::string authors;  // author names joined with ", "; empty when there are none
  std::optional<std::int64_t> zintra_id;
  std::optional<std::string> ccli;
  bool operator==(const SongHit&) const = default;
};

// One run of the letter index: `count` consecutive listed songs with the index letter `letter`
// (A to Z, Å, Ä, Ö or #).
struct LetterCount {
  char32_t letter = U'#';
  std::uint64_t count = 0;
  bool operator==(const LetterCount&) const = default;
};

// One verse as the song editor shows and sends it.
struct VerseDraft {
  std::string label;  // a verse id such as "v1", "c", "b2"
  std::string text;   // the lines joined with a line feed
  bool operator==(const VerseDraft&) const = default;
};

// The song as the song editor shows it.
struct SongEditorRecord {
  std::int64_t id = 0;
  std::string title;
  std::string author;  // author names joined with ", "; empty when there are none
  std::string ccli;    // empty when there is none
  std::vector<VerseDraft> verses;
  bool operator==(const SongEditorRecord&) const = default;
};

// The song editor's request body for a new or changed song.
struct SongDraft {
  std::string title;
  std::string author;
  std::string ccli;
  std::vector<VerseDraft> verses;
  std::string lyrics;  // the whole song as one text, blank lines between verses
  bool operator==(const SongDraft&) const = default;
};

// The main title: the first entry of `titles` as stored (also when empty), or "Untitled".
std::string_view song_title(const Song& song);
// Every author's name in stored order joined with ", "; none when there are no authors.
std::optional<std::string> join_song_authors(const Song& song);

// Every text of a song through the one rule of texts from outside (core/paths.h), cleaned, not
// refused: the hidden controls, direction marks and invisible marks dropped, the marks past the
// cap on a letter dropped, invalid UTF-8 as U+FFFD. The library stores and reads songs only so,
// whichever importer or form brought them. A title that nothing is left of stays empty here (the
// importers name it "Untitled").
void clean_song_texts(StoredSong& song);

// The most characters a list of songs shows of one text of a stored row (its title, its authors,
// its CCLI number): a row of another program's making lists as one line, however long its fields.
inline constexpr std::size_t kLongestListedText = 500;
// A stored row's text as a list shows it: under the same rule, cut after kLongestListedText
// characters. A text that keeps to it is returned as it is.
std::string listed_text(std::string_view text);

// The refusal for a stored row that cannot be read (a field of the wrong type, a record that is
// no song). It names the row and never its bytes.
std::string unreadable_song_text(std::int64_t id);
// Names the rows `ids` of the library `library` that cannot be read in the diagnostics log (their
// ids, never their bytes): what a list leaves out is found there.
void log_unreadable_songs(const std::filesystem::path& library, const std::vector<std::int64_t>& ids);

}  // namespace zx::songs
