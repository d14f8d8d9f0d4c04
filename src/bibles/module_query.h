#pragma once
// Queries on loaded bible modules, and the labels, languages and ids of modules.
// None of these fail: absence is an empty list or no result. `trimmed_nonempty` and
// `trim_or_default` are core's (core/unicode.h).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bibles/books.h"
#include "bibles/module.h"
#include "bibles/passage.h"
#include "bibles/reference.h"

namespace zx::bibles {

// Verses of a module, by reference: valid while the module is neither changed nor dropped.
using VerseList = std::vector<const StoredVerse*>;

// The range's verses sorted by (chapter, verse); verses with equal numbers keep module order.
VerseList collect_verses_in_range(const BibleModule& module, const PassageRange& range);

// The reference's verses in module order.
VerseList collect_reference_verses(const BibleModule& module, const BibleReference& reference);

// The largest verse number of the chapter, or none.
std::optional<std::uint16_t> find_last_verse(const BibleModule& module, std::string_view book_id,
                                             std::uint16_t chapter);

struct VersePosition {
  const BookInfo* book;
  std::uint16_t chapter;
  std::uint16_t verse;
  friend bool operator==(const VersePosition&, const VersePosition&) = default;
};

struct ChapterPosition {
  const BookInfo* book;
  std::uint16_t chapter;
  friend bool operator==(const ChapterPosition&, const ChapterPosition&) = default;
};

// The next (or previous) verse present in canonical order, possibly in another book; verses of
// books outside the 66 are never chosen. The starting point need not exist.
std::optional<VersePosition> step_verse(const BibleModule& module, std::string_view book_id,
                                        std::uint16_t chapter, std::uint16_t verse, bool forward);
// The next (previous) chapter with at least one verse, possibly in a later (earlier) book.
std::optional<ChapterPosition> step_to_next_chapter(const BibleModule& module, std::string_view book_id,
                                                    std::uint16_t chapter);
std::optional<ChapterPosition> step_to_previous_chapter(const BibleModule& module, std::string_view book_id,
                                                        std::uint16_t chapter);

// True when `first` comes strictly before `second`: books in canonical order, then the extra
// books in their order (an unknown book ranks with the first extra book), then chapter, verse.
bool canonical_verse_order(const StoredVerse& first, const StoredVerse& second,
                           std::span<const ExtraBook> extra_books);

// Verses holding every word of the query (lower-cased substrings), in module order, at most
// `limit`.
VerseList search_module_text(const BibleModule& module, std::string_view query, std::size_t limit);

// Makes the module's lookup tables and its search index now; otherwise the first lookup and the
// first search make them. The live start-up calls it on a thread of its own for each module it
// loads, so that no request pays for them; other threads may read and search the module
// meanwhile (a search that comes while the index is being made waits for it).
void prepare_module_index(const BibleModule& module);

// The Swedish abbreviation of a book of the 66, the name of an extra book, else the id itself.
std::string display_book_name(const BibleModule& module, std::string_view book_id);

// `lang` is exactly "ar", "fa", "he" or "ur".
bool is_rtl_language(const BibleModule& module);

// The copyright line shown under the module's text, unless hidden or blank.
std::optional<std::string> make_copyright_line(const BibleModule& module);

// The modules' copyright lines in order, repeats (ignoring ASCII case) dropped, joined by " · ".
std::optional<std::string> join_copyright_lines(std::span<const BibleModule* const> modules);

// Same name (trimmed, ASCII case ignored), same normalised language and exactly `verse_count`
// verses.
bool is_same_module(const BibleModule& module, std::string_view name, const std::optional<std::string>& language,
                    std::size_t verse_count);

// "sv", "en", "fa", "ar", "es", "he", "other", another code of two or three letters a-z, or none.
std::optional<std::string> normalize_language(std::string_view text);

// Both normalise to the same code (and `a` is present).
bool is_same_language(const std::optional<std::string>& a, std::string_view b);

inline constexpr std::string_view kDefaultPermissions = "Visning på skärm i gudstjänst";

// Sets copyright and permissions when given non-blank (permissions default as above) and the
// certified mark, stamping `certified_at` the first time it is set.
BibleModule set_module_rights(BibleModule module, std::optional<std::string> copyright,
                              std::optional<std::string> permissions, bool certified);

// A new id from the given id, else from the current id, else from the current name; then the
// given name, when not blank.
BibleModule set_module_identity(BibleModule module, std::optional<std::string> id,
                                std::optional<std::string> name);

// A module id: lower-case ASCII letters and digits with single "-" between runs, Swedish and a few
// accented letters folded, at most 48 characters, "bibel" when nothing is left.
std::string slugify(std::string_view text);

}  // namespace zx::bibles
