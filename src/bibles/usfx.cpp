// USFX: books as elements, chapters and verses as empty markers; a verse's text runs from its
// marker to the next marker, less the content of notes, headings and other apparatus.
#include "bibles/usfx.h"

#include <algorithm>
#include <array>
#include <string>

#include "bibles/books.h"
#include "bibles/xml_elements.h"

namespace zx::bibles {

namespace {

// Names are matched exactly, case included, so entries must be lower case as here. Text inside
// elements not listed counts as verse text.
constexpr std::array<std::string_view, 19> kUsfxSkipped = {"f",   "x",   "h",   "s",   "r",     "d",  "id",
                                                           "mt",  "ms",  "mr",  "sr",  "cl",    "cd", "rem",
                                                           "toc", "ide", "fig", "ref", "periph"};

bool is_skipped(std::string_view name) {
  return std::find(kUsfxSkipped.begin(), kUsfxSkipped.end(), name) != kUsfxSkipped.end();
}

// The verse being read is kept here until a later marker ends it. Text gathers in the buffer only
// while a verse is open and no skipped element surrounds it.
struct UsfxPass {
  VerseCollector collector;
  std::string book;
  // Stays 0 until a chapter marker with a readable number comes.
  std::uint32_t chapter = 0;
  std::uint32_t verse = 0;
  bool open = false;
  // A count, not a flag: with "f" inside "s" it reaches 2, and text is taken again only once both
  // have closed.
  std::size_t skip_depth = 0;
  std::string buffer;

  // Hands the open verse to the collector and empties the buffer.
  Result<void, BibleError> flush() {
    Result<void, BibleError> added;
    // Text with no open verse or no book is dropped; the buffer is emptied either way, so nothing
    // leaks into the next verse.
    if (open && !book.empty()) added = add_imported_verse(collector, book, chapter, verse, buffer);
    buffer.clear();
    return added;
  }

  Result<void, BibleError> open_element(XmlNode element) {
    const auto name = element.local_name();
    if (name == "book") {
      // Flushing must come before book, chapter or verse change, because the buffered text is
      // stored under their current values. The same order holds for each marker below.
      auto flushed = flush();
      const std::string_view id = element.attribute("id").value_or("");
      if (const BookInfo* known = book_by_usfx_code(id)) {
        book = std::string(known->id);
      } else {
        book = resolve_import_book(collector, id);
      }
      // A verse that comes before the new book's first chapter marker must not inherit the last
      // chapter of the previous book.
      chapter = 0;
      open = false;
      return flushed;
    }
    if (name == "c") {
      auto flushed = flush();
      const auto id = element.attribute("id");
      chapter = id ? parse_label_number(*id).value_or(0) : 0;
      open = false;
      return flushed;
    }
    if (name == "v") {
      auto flushed = flush();
      const auto id = element.attribute("id");
      const auto number = id ? parse_label_number(*id) : std::nullopt;
      // Without a readable number the verse stays closed, so its text is ignored up to the next
      // numbered marker and it is counted as skipped.
      open = number.has_value();
      if (number) {
        verse = *number;
      } else {
        ++collector.skipped;
      }
      return flushed;
    }
    if (name == "ve") {
      auto flushed = flush();
      open = false;
      return flushed;
    }
    if (is_skipped(name)) ++skip_depth;
    return {};
  }

  Result<void, BibleError> close_element(XmlNode element) {
    const auto name = element.local_name();
    if (is_skipped(name)) {
      // The check keeps the unsigned count from wrapping below 0.
      if (skip_depth > 0) --skip_depth;
    } else if (name == "book") {
      // The last verse of a book has no following marker, so the book's end closes it; text
      // between books is then ignored.
      auto flushed = flush();
      open = false;
      return flushed;
    }
    return {};
  }
};

}  // namespace

Result<ImportedBible, BibleError> read_usfx(XmlNode root, std::size_t text_bytes) {
  UsfxPass pass;
  reserve_verses(pass.collector, text_bytes, kShortestXmlVerse);
  Result<void, BibleError> status;
  walk_xml_releasing(root, [&pass, &status](XmlNode node, XmlWalkEvent event) {
    // After the first failure no further node is handled, so the error reported is the first one.
    if (!status) return false;
    if (node.is_element()) {
      status = event == XmlWalkEvent::Open ? pass.open_element(node) : pass.close_element(node);
    } else if (node.is_text() && event == XmlWalkEvent::Open && pass.skip_depth == 0 && pass.open) {
      pass.buffer += node.value();
      // Keeps words apart when only markup stands between two text nodes.
      pass.buffer += ' ';
    }
    return true;
  });
  if (!status) return fail(status.error());
  // Stores a verse still open after the walk; after a book's end this adds nothing, since open is
  // already false.
  if (auto flushed = pass.flush(); !flushed) return fail(flushed.error());

  ImportedBible bible = finish_imported_bible(std::move(pass.collector), BibleImportFormat::Usfx);
  // Read after the walk, so the walk must leave the root's own attributes intact.
  bible.lang = lang_attribute(root);
  return bible;
}

}  // namespace zx::bibles
