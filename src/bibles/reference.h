#pragma once
// The strict grammar of one bible reference: "Joh 3:16", "Joh 3:16-18", "Joh 3".
#include <cstdint>
#include <string>
#include <string_view>

#include "bibles/bible_error.h"
#include "bibles/books.h"
#include "core/result.h"

namespace zx::bibles {

// Marks the end of a chapter as a last verse.
inline constexpr std::uint16_t kEndOfChapter = 65535;

struct BibleReference {
  const BookInfo* book = nullptr;  // into kBooks, never null once parsed
  std::uint16_t chapter = 0;
  std::uint16_t verse_start = 1;
  std::uint16_t verse_end = kEndOfChapter;  // never below verse_start; 65535: to the chapter's end

  friend bool operator==(const BibleReference&, const BibleReference&) = default;
};

// Reads a book named exactly (any of its names, a leading digit joins the name), a chapter and
// optionally ":" with a verse or a "-" range of verses. Numbers are 16-bit; a leading "+" is
// accepted. Fails with BadReference (carrying the input as passed) or UnknownBook (carrying the
// book part).
Result<BibleReference, BibleError> parse_reference(std::string_view input);

// "Joh 3" for a whole chapter, else "Joh 3:16" or "Joh 3:16-18".
std::string format_bible_reference(const BibleReference& reference);

}  // namespace zx::bibles
