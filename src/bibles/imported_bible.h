#pragma once
// What a bible file says before the user's choices are applied, and the collector into which
// every text reader (CSV and the XML formats) puts the verses it finds: it checks and counts
// them, names books outside the 66 and, at the end, sorts, joins duplicates and words warnings.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bibles/bible_error.h"
#include "bibles/module.h"
#include "core/result.h"

namespace zx::bibles {

// The longest abbreviation of a bible, in characters: a longer one given by a file is not taken,
// and one given by the user is refused.
inline constexpr std::size_t kLongestAbbreviation = 24;

enum class BibleImportFormat { Zefania, Osis, OpenSong, Usfx, Csv, ZintraCsv, Json, ZintraSqlite };

// The id stored as a module's `source_format` ("zefania", "zintra-csv", …).
std::string_view format_id(BibleImportFormat format);
// The label shown to users ("Zefania XML", "Zintra CSV (bokfil + versfil)", …).
std::string_view format_label(BibleImportFormat format);

struct ImportedBible {
  std::string name;  // as the file gives it; empty when it gives none
  std::vector<StoredVerse> verses;
  std::vector<ExtraBook> extra_books;
  std::vector<std::string> warnings;  // for the user, in the order they arose
  std::optional<std::string> abbreviation;
  std::optional<std::string> lang;
  std::optional<std::string> copyright;
  BibleImportFormat format = BibleImportFormat::Csv;
};

// A verse passed over whose place the file gave: book id, chapter and verse as read.
struct SkippedVerse {
  std::string book;
  std::uint32_t chapter = 0;
  std::uint32_t verse = 0;
  bool operator==(const SkippedVerse&) const = default;
};

// How many of the verses passed over the import's warning names; it counts the rest.
inline constexpr std::size_t kListedSkippedVerses = 10;

// One text import's accumulator; made empty by a reader and consumed by finish_import.
struct VerseCollector {
  std::vector<StoredVerse> verses;      // in the order added
  std::vector<ExtraBook> extra_books;   // every book outside the 66 registered, ids unique
  std::size_t skipped = 0;              // entries passed over
  std::vector<SkippedVerse> skipped_places;  // the first kListedSkippedVerses of them with a place
  std::size_t cut = 0;                  // verses whose text was cut to the longest kept

  // Lookups kept by register_extra_book, so a file naming very many books stays fast.
  std::unordered_map<std::string, std::size_t> extra_book_by_name;  // ASCII-lower-cased name
  std::unordered_set<std::string> extra_book_ids;
  // The last single name resolved and its id: a file names the same book verse after verse.
  std::optional<std::pair<std::string, std::string>> last_resolved_book;
};

// The book id for a list of candidate names: the first one that names one of the 66 books;
// else a book outside the 66 registered under the Swedish name of the first known one, the
// first candidate that is not blank, or "Okänd bok".
std::string resolve_import_book(VerseCollector& collector, std::span<const std::string_view> candidates);
std::string resolve_import_book(VerseCollector& collector, std::string_view candidate);

// The id of the extra book of that name (white space collapsed, ASCII case ignored), registered
// under an id "x-<slug>" when it is new.
std::string register_extra_book(VerseCollector& collector, std::string_view name);

// The longest verse text kept, in characters.
inline constexpr std::size_t kLongestVerseText = 20'000;
// The most verses one import keeps: a whole bible with its deuterocanonical books is some 37,000,
// and each verse held costs some 150 bytes while the import runs and again in the module built
// from it, so a file of a quarter of a million short verses would cost over 100 MiB.
inline constexpr std::size_t kMostImportedVerses = 100'000;

// Room in the verse list for as many verses as a text of `text_bytes` can hold at
// `shortest_verse` bytes each, at most kMostImportedVerses: the list is never copied as it grows,
// room never filled is never touched, and what is filled takes huge pages where the system offers
// them (a whole bible's list is some 2 MB).
void reserve_verses(VerseCollector& collector, std::size_t text_bytes, std::size_t shortest_verse);
// The fewest bytes a verse takes in the XML formats (USFX's <v id="1"/>a), for reserve_verses of
// every XML reader.
inline constexpr std::size_t kShortestXmlVerse = 12;

// Adds a verse with its white space collapsed and its text cut to 20,000 characters (counted as
// cut, so the user is told). Numbers outside 1..9999 or an empty text only count as skipped (and
// its place is kept for the warning).
// Fails on the verse after kMostImportedVerses.
Result<void, BibleError> add_imported_verse(VerseCollector& collector, std::string_view book_id,
                                            std::uint32_t chapter, std::uint32_t verse, std::string_view text);
// The same for a text whose white space is collapsed already (gathered by CollapsedText), taken
// over without another pass.
Result<void, BibleError> add_collapsed_verse(VerseCollector& collector, std::string_view book_id,
                                             std::uint32_t chapter, std::uint32_t verse, std::string collapsed);

struct FinishedImport {
  std::vector<StoredVerse> verses;     // in canonical order, duplicates joined
  std::vector<ExtraBook> extra_books;  // only those the verses use
  std::vector<std::string> warnings;
};
FinishedImport finish_import(VerseCollector collector);
// finish_import's verses, extra books and warnings as a bible of `format`, its labels left to the
// reader.
ImportedBible finish_imported_bible(VerseCollector collector, BibleImportFormat format);

// The first run of ASCII digits in the trimmed text as a number; none without a digit or when
// the run does not fit 32 bits ("v12" and "12a" give 12).
std::optional<std::uint32_t> parse_label_number(std::string_view text);

// Unicode white space runs made single spaces, none at the ends.
std::string collapse_white_space(std::string_view text);

}  // namespace zx::bibles
