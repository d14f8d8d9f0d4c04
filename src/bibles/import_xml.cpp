#include "bibles/import_xml.h"

#include <string>

#include "bibles/imported_bible.h"
#include "bibles/osis.h"
#include "bibles/osis_text.h"
#include "bibles/text.h"
#include "bibles/usfx.h"
#include "bibles/xml_elements.h"
#include "bibles/zefania.h"
#include "core/ascii.h"
#include "core/utf8.h"

namespace zx::bibles {

namespace {

constexpr std::size_t kDeepest = 96;
// The tree of a bible file: a Zefania bible of 31,000 verses is some 130,000 nodes and
// attributes, one of the most verses an import keeps (kMostImportedVerses) some 400,000. 500,000
// keep the parser's tree near 32 MiB (64 bytes a node, 40 an attribute); the XML reader counts
// them over the raw text before it builds anything.
constexpr std::size_t kMostNodes = 500'000;

Result<ImportedBible, BibleError> read_opensong(XmlNode root, std::size_t text_bytes);

BibleError xml_error(std::string text) { return BibleError{BibleError::Kind::Xml, std::move(text)}; }

BibleError dtd_refused() { return xml_error("filen innehåller en DTD, som inte tillåts av säkerhetsskäl"); }
BibleError too_deep() { return xml_error("XML-filen är för djupt nästlad"); }
BibleError too_complex() { return xml_error("XML-filen är för stor eller för komplex"); }

enum class PreScan { Fine, TooDeep, TooManyElements, TooManyVerses };

// Whether a start tag opens a verse in one of the formats (Zefania "VERS", OpenSong and USFX "v",
// OSIS "verse"; an OSIS verse's end milestone, with "eID", opens none).
bool opens_verse(std::string_view tag) {
  std::size_t end = 1;
  while (end < tag.size() && tag[end] != ' ' && tag[end] != '\t' && tag[end] != '\r' && tag[end] != '\n' &&
         tag[end] != '/' && tag[end] != '>') {
    ++end;
  }
  std::string_view name = tag.substr(1, end - 1);
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) name = name.substr(colon + 1);
  const bool verse = text::equal_ignoring_ascii_case(name, "vers") || text::equal_ignoring_ascii_case(name, "v") ||
                     text::equal_ignoring_ascii_case(name, "verse");
  return verse && tag.find("eID") == std::string_view::npos;
}

// Counts element nesting over the raw text before any tree is built, so a deeply nested file is
// refused without being parsed. Quotes inside tags get no special treatment. Elements are
// counted too: a file with more of them than the node limit would only be refused after the
// parser had built its whole tree; and so are verses, so that a file of more verses than an
// import keeps is refused as one before its tree is built.
PreScan pre_scan(std::string_view text) {
  std::size_t depth = 0;
  std::size_t elements = 0;
  std::size_t verses = 0;
  std::size_t pos = 0;
  const auto skip_past = [&text, &pos](std::string_view closing, std::size_t from) {
    const std::size_t end = text.find(closing, from);
    if (end == std::string_view::npos) return false;
    pos = end + closing.size();
    return true;
  };
  while ((pos = text.find('<', pos)) != std::string_view::npos) {
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with("<!--")) {
      if (!skip_past("-->", pos)) return PreScan::Fine;
    } else if (rest.starts_with("<![CDATA[")) {
      if (!skip_past("]]>", pos)) return PreScan::Fine;
    } else if (rest.starts_with("<?") || rest.starts_with("<!")) {
      if (!skip_past(">", pos)) return PreScan::Fine;
    } else if (rest.starts_with("</")) {
      if (depth > 0) --depth;
      if (!skip_past(">", pos)) return PreScan::Fine;
    } else {
      const std::size_t end = text.find('>', pos);
      if (end == std::string_view::npos) return PreScan::Fine;
      if (text[end - 1] != '/') {
        ++depth;
        if (depth > kDeepest) return PreScan::TooDeep;
      }
      if (++elements > kMostNodes) return PreScan::TooManyElements;
      if (opens_verse(text.substr(pos, end - pos)) && ++verses > kMostImportedVerses) return PreScan::TooManyVerses;
      pos = end + 1;
    }
  }
  return PreScan::Fine;
}

std::string xml_ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool named(XmlNode node, std::string_view name) {
  return node.is_element() && text::equal_ignoring_ascii_case(node.local_name(), name);
}

Result<ImportedBible, BibleError> with_verses(ImportedBible bible) {
  if (bible.verses.empty()) return fail(bible_message("hittade inga verser i filen"));
  return bible;
}

}  // namespace

Result<ImportedBible, BibleError> import_bible_xml(std::string_view text) {
  if (is_valid_utf8(text)) {
    if (auto read = read_zefania_text(text)) return with_verses(std::move(*read));
    if (auto read = read_osis_text(text)) return with_verses(std::move(*read));
  }
  return import_bible_xml_by_tree(std::string(text));
}

Result<ImportedBible, BibleError> import_bible_xml(std::string&& text) {
  if (is_valid_utf8(text)) {
    if (auto read = read_zefania_text(text)) return with_verses(std::move(*read));
    if (auto read = read_osis_text(text)) return with_verses(std::move(*read));
  }
  return import_bible_xml_by_tree(std::move(text));
}

Result<ImportedBible, BibleError> import_bible_xml_by_tree(std::string&& text) {
  // A declaration naming only an external DTD is cut out (nothing external is ever read); one
  // with an internal subset is refused. Any further declaration is refused by the parser.
  if (const std::size_t start = text.find("<!DOCTYPE"); start != std::string::npos) {
    const std::size_t end = text.find('>', start);
    if (end == std::string::npos) return fail(bible_message("filen är inte giltig XML"));
    if (std::string_view(text).substr(start, end - start).find('[') != std::string_view::npos) return fail(dtd_refused());
    text.erase(start, end + 1 - start);
  }

  switch (text.empty() ? PreScan::Fine : pre_scan(text)) {
    case PreScan::Fine: break;
    case PreScan::TooDeep: return fail(too_deep());
    case PreScan::TooManyElements: return fail(too_complex());
    case PreScan::TooManyVerses:
      return fail(bible_message("filen har orimligt många verser"));
  }

  // The parser keeps the same depth limit, so the tree it builds nests at most 96 elements.
  const std::size_t text_bytes = text.size();  // the readers size their verse lists by it
  auto parsed = parse_xml(std::move(text), XmlOptions{.max_depth = kDeepest, .max_nodes = kMostNodes, .keep_blank_text = true});
  if (!parsed) {
    switch (parsed.error().kind) {
      case XmlError::Kind::Dtd: return fail(dtd_refused());
      case XmlError::Kind::TooManyNodes: return fail(too_complex());
      case XmlError::Kind::TooDeep: return fail(too_deep());
      case XmlError::Kind::Syntax: break;
    }
    return fail(xml_error("filen är inte giltig XML (" + display_text(parsed.error()) + ")"));
  }
  const XmlNode root = parsed->root();

  const std::string root_name = xml_ascii_lower(root.local_name());
  Result<ImportedBible, BibleError> result = fail(bible_message(""));
  if (root_name == "xmlbible") {
    result = read_zefania(root, text_bytes);
  } else if (root_name == "osis") {
    result = read_osis(root, text_bytes);
  } else if (root_name == "bible") {
    result = read_opensong(root, text_bytes);
  } else if (root_name == "usfx") {
    result = read_usfx(root, text_bytes);
  } else {
    return fail(xml_error("okänt XML-format (<" + root_name +
                          ">) — stödda format är Zefania, OSIS, OpenSong och USFX"));
  }
  if (result && result->verses.empty()) return fail(bible_message("hittade inga verser i filen"));
  return result;
}

namespace {

Result<ImportedBible, BibleError> read_opensong(XmlNode root, std::size_t text_bytes) {
  VerseCollector collector;
  reserve_verses(collector, text_bytes, kShortestXmlVerse);
  for (XmlNode book = root.first_child(); book; book = book.next_sibling()) {
    if (!named(book, "b")) continue;
    const std::string book_id = resolve_import_book(collector, attribute_ignoring_case(book, "n").value_or(""));
    // A chapter read is given up, so its memory can hold the verses still to come.
    for (XmlNode chapter = book.first_child(), next; chapter; chapter = next) {
      next = chapter.next_sibling();
      if (!named(chapter, "c")) continue;
      const auto n = attribute_ignoring_case(chapter, "n");
      const auto chapter_number = n ? parse_label_number(*n) : std::nullopt;
      if (!chapter_number) {
        ++collector.skipped;
        continue;
      }
      for (XmlNode verse = chapter.first_child(); verse; verse = verse.next_sibling()) {
        if (!named(verse, "v")) continue;
        const auto vn = attribute_ignoring_case(verse, "n");
        const auto verse_number = vn ? parse_label_number(*vn) : std::nullopt;
        if (!verse_number) {
          ++collector.skipped;
          continue;
        }
        auto added = add_collapsed_verse(collector, book_id, *chapter_number, *verse_number,
                                         gather_element_text(verse, {}, kLongestVerseText));
        if (!added) return fail(added.error());
      }
      release_xml(chapter);
    }
  }

  ImportedBible bible = finish_imported_bible(std::move(collector), BibleImportFormat::OpenSong);
  if (const auto n = attribute_ignoring_case(root, "n")) {
    bible.name = std::string(*n);
  } else if (const auto name = attribute_ignoring_case(root, "name")) {
    bible.name = std::string(*name);
  }
  return bible;
}

}  // namespace

}  // namespace zx::bibles
