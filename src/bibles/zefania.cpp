/*
 * Turns a Zefania XML bible into an ImportedBible along two routes that must agree: a walk over a
 * parsed tree, and a pass over the raw text that gives no result as soon as the text leaves the
 * shape it handles. Both put verses into a VerseCollector and labels into a Labels, choose books
 * through book_id and end in finish_zefania, so a change to either helper reaches both routes. A
 * verse the collector refuses becomes an error in the tree's walk and an empty result in the text
 * pass.
 */
#include "bibles/zefania.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "bibles/books.h"
#include "bibles/imported_bible.h"
#include "bibles/text.h"
#include "bibles/xml_elements.h"
#include "bibles/xml_text.h"
#include "core/ascii.h"
#include "core/utf8.h"

namespace zx::bibles {

namespace {

constexpr std::array<std::string_view, 3> kZefaniaSkipped = {"note", "remark", "xref"};

// What a Zefania file says of itself besides its verses: the root's name, and the texts of the
// first INFORMATION element's children (none for a child missing or of empty text).
struct Labels {
  // Held as a view, unlike the texts below, so the document must outlive this object;
  // finish_zefania copies it into a string.
  std::optional<std::string_view> biblename;
  bool information = false;
  std::optional<std::string> title;
  std::optional<std::string> rights;
  std::optional<std::string> publisher;
  std::optional<std::string> identifier;
  std::optional<std::string> language;
};

// The children of INFORMATION read, in the order of Labels.
constexpr std::array<std::string_view, 5> kLabelNames = {"title", "rights", "publisher", "identifier", "language"};
// Entry i receives the text of kLabelNames[i], so index 2 sends "publisher" to Labels::publisher;
// the two arrays must change together.
constexpr std::array<std::optional<std::string> Labels::*, 5> kLabelFields = {
    &Labels::title, &Labels::rights, &Labels::publisher, &Labels::identifier, &Labels::language};

std::string book_id(VerseCollector& collector, std::optional<std::string_view> bnumber,
                    std::optional<std::string_view> bname, std::optional<std::string_view> bsname) {
  const auto number = bnumber ? parse_unsigned(trim_white_space(*bnumber)) : std::nullopt;
  // The range is checked before the cast to one byte, since 258 would otherwise wrap to 2 and pick
  // a real book. A number in range settles the book without a look at its names.
  if (number && *number >= 1 && *number <= 66)
    return std::string(book_by_number(static_cast<std::uint8_t>(*number))->id);
  // For number 70 and bname "Tobit" the candidates are "Tobit", an empty text and "Bok 70"; a
  // missing or unreadable number gives "Bok 0".
  const std::string label = "Bok " + std::to_string(number.value_or(0));
  const std::array<std::string_view, 3> candidates = {bname.value_or(""), bsname.value_or(""), label};
  return resolve_import_book(collector, candidates);
}

ImportedBible finish_zefania(VerseCollector collector, Labels labels) {
  ImportedBible bible = finish_imported_bible(std::move(collector), BibleImportFormat::Zefania);
  // A biblename of white space alone counts as missing and gives way to the title; one that holds
  // text is stored untrimmed.
  if (labels.biblename && !trim_white_space(*labels.biblename).empty()) {
    bible.name = std::string(*labels.biblename);
  } else if (labels.information) {
    bible.name = labels.title.value_or("");
  }
  if (labels.information) {
    // The publisher stands in when there are no rights, and an empty rights element counts as
    // none.
    bible.copyright = labels.rights ? std::move(labels.rights) : std::move(labels.publisher);
    // An identifier over the limit is dropped whole, not cut.
    if (labels.identifier && count_scalars(*labels.identifier) <= kLongestAbbreviation) {
      bible.abbreviation = std::move(labels.identifier);
    }
    bible.lang = std::move(labels.language);
  }
  return bible;
}

bool zefania_named(XmlNode node, std::string_view name) {
  return node.is_element() && text::equal_ignoring_ascii_case(node.local_name(), name);
}

}  // namespace

Result<ImportedBible, BibleError> read_zefania(XmlNode root, std::size_t text_bytes) {
  const XmlNode information =
      find_element_below(root, [](XmlNode element) { return zefania_named(element, "information"); });

  VerseCollector collector;
  reserve_verses(collector, text_bytes, kShortestXmlVerse);
  // The walk's callbacks return nothing and so cannot stop it. They return at once when this holds
  // an error, which also keeps the first error from being overwritten.
  Result<void, BibleError> status;
  for_each_element_below(root, [&](XmlNode book) {
    if (!status || !zefania_named(book, "biblebook")) return;
    const std::string id = book_id(collector, attribute_ignoring_case(book, "bnumber"),
                                   attribute_ignoring_case(book, "bname"), attribute_ignoring_case(book, "bsname"));
    // Chapters are read from the book's direct children, while verses are looked for at any depth
    // below a chapter.
    for (XmlNode chapter = book.first_child(); chapter && status; chapter = chapter.next_sibling()) {
      if (!zefania_named(chapter, "chapter")) continue;
      const auto cnumber = attribute_ignoring_case(chapter, "cnumber");
      const auto chapter_number = cnumber ? parse_label_number(*cnumber) : std::nullopt;
      if (!chapter_number) {
        // A chapter without a usable number adds one to the count, however many verses it holds.
        ++collector.skipped;
        continue;
      }
      for_each_element_below(chapter, [&](XmlNode verse) {
        if (!status || !zefania_named(verse, "vers")) return;
        const auto vnumber = attribute_ignoring_case(verse, "vnumber");
        const auto verse_number = vnumber ? parse_label_number(*vnumber) : std::nullopt;
        if (!verse_number) {
          ++collector.skipped;
          return;
        }
        status = add_collapsed_verse(collector, id, *chapter_number, *verse_number,
                                     gather_element_text(verse, kZefaniaSkipped, kLongestVerseText));
      });
    }
  });
  if (!status) return fail(status.error());

  Labels labels;
  labels.biblename = attribute_ignoring_case(root, "biblename");
  if (information) {
    labels.information = true;
    for (std::size_t i = 0; i < kLabelNames.size(); ++i) {
      labels.*kLabelFields[i] = child_element_text(information, kLabelNames[i]);
    }
  }
  return finish_zefania(std::move(collector), std::move(labels));
}

namespace {

using xml_text::Tag;

// One pass over the text, element by element, that reads what read_zefania reads from the tree,
// and gives up (false) wherever the text leaves the shape it reads.
class TextPass : xml_text::Lexer {
 public:
  explicit TextPass(std::string_view text) : Lexer(text) { reserve_verses(collector_, text.size(), kShortestXmlVerse); }

  // Can be used once per object, since the collector and the labels are moved out at the end.
  std::optional<ImportedBible> read() {
    Tag root;
    if (!open_document(root) || !root.is("xmlbible")) return std::nullopt;
    // attribute is given no tag, so it is called before read_content goes on to the children; the
    // readers of books, chapters and verses keep the same order.
    labels_.biblename = attribute("biblename");
    const bool read = read_content(root, 1, ignore_text, [this](const Tag& child, std::size_t depth) {
      if (child.is("biblebook")) return read_book(child, depth);
      if (child.is("information") && !labels_.information) return read_information(child, depth);
      return false;
    });
    if (!read || !close_document()) return std::nullopt;
    return finish_zefania(std::move(collector_), std::move(labels_));
  }

 private:
  // Whether the tree's walk reads the element only where the pass reads it: every element below
  // the root is looked at for a book, those before the information for it, and everything below a
  // chapter of a number for a verse.
  bool may_stand(const Tag& tag, bool in_chapter) const {
    return !tag.is("biblebook") && !(tag.is("information") && !labels_.information) && !(in_chapter && tag.is("vers"));
  }

  auto standing(bool in_chapter) const {
    return [this, in_chapter](const Tag& tag) { return may_stand(tag, in_chapter); };
  }

  // An element whose content is not read.
  bool skip(const Tag& tag, std::size_t depth, bool in_chapter) {
    return may_stand(tag, in_chapter) && skip_element(tag, depth, standing(in_chapter));
  }

  bool read_information(const Tag& tag, std::size_t depth) {
    // Set before the children are read, so that an INFORMATION nested in this one passes
    // may_stand: the tree's search has already settled on the outer one.
    labels_.information = true;
    return read_labels(
        tag, depth, kLabelNames,
        [this](std::size_t i, std::string text) { labels_.*kLabelFields[i] = std::move(text); }, standing(false));
  }

  bool read_book(const Tag& tag, std::size_t depth) {
    const std::string id = book_id(collector_, attribute("bnumber"), attribute("bname"), attribute("bsname"));
    return read_content(tag, depth, ignore_text, [&](const Tag& child, std::size_t below) {
      return child.is("chapter") && read_chapter(child, below, id);
    });
  }

  bool read_chapter(const Tag& tag, std::size_t depth, const std::string& book) {
    const auto cnumber = attribute("cnumber");
    const auto chapter = cnumber ? parse_label_number(*cnumber) : std::nullopt;
    if (!chapter) {
      ++collector_.skipped;
      // in_chapter is false although this is a chapter: read_zefania does not look for verses in a
      // chapter without a number, so VERS elements may stand here.
      return skip(tag, depth, false);
    }
    return read_content(tag, depth, ignore_text, [&](const Tag& child, std::size_t below) {
      return child.is("vers") ? read_verse(child, below, book, *chapter) : skip(child, below, true);
    });
  }

  bool read_verse(const Tag& tag, std::size_t depth, const std::string& book, std::uint32_t chapter) {
    const auto vnumber = attribute("vnumber");
    const auto verse = vnumber ? parse_label_number(*vnumber) : std::nullopt;
    if (!verse) {
      ++collector_.skipped;
      // skip would refuse this tag, as may_stand is false for a VERS in a chapter. Calling
      // skip_element directly exempts the verse's own tag and still refuses a VERS inside it.
      return skip_element(tag, depth, standing(true));
    }
    CollapsedText out(kLongestVerseText);
    if (!gather(tag, depth, xml_text::TextRule{kZefaniaSkipped}, out, standing(true))) return false;
    // The collector's error is reduced to false here, which makes read return no bible.
    return static_cast<bool>(add_collapsed_verse(collector_, book, chapter, *verse, out.take()));
  }

  VerseCollector collector_;
  Labels labels_;
};

}  // namespace

std::optional<ImportedBible> read_zefania_text(std::string_view text) { return TextPass(text).read(); }

}  // namespace zx::bibles
