// OSIS: verses as containers (a verse element holding its text) or as milestones (an empty
// start marker with sID, the text following it, an end marker with eID).
#include "bibles/osis.h"

#include <array>
#include <string>

#include "bibles/text.h"
#include "bibles/xml_elements.h"
#include "core/utf8.h"

namespace zx::bibles {

namespace {

constexpr std::size_t kDeepest = 96;
constexpr std::size_t kLongestAbbreviation = 24;
constexpr std::array<std::string_view, 5> kSkipped = {"note", "title", "rdg", "catchword", "index"};


std::string_view first_word(std::string_view s) {
  std::string_view word;
  bool found = false;
  text::for_each_word(s, [&](std::string_view w) {
    if (!found) word = w;
    found = true;
  });
  return word;
}

// The text of a start marker: what follows it among its siblings up to the next verse or
// chapter element, or the end of its parent.
std::string milestone_text(XmlNode marker) {
  std::string out;
  for (XmlNode node = marker.next_sibling(); node; node = node.next_sibling()) {
    if (node.is_text()) {
      out += node.value();
      continue;
    }
    if (!node.is_element()) continue;
    const auto name = node.local_name();
    if (name == "verse" || name == "chapter") break;
    if (name == "rdg" || name == "note" || name == "title" || name == "index" || name == "catchword") continue;
    out += gather_element_text(node, kSkipped, kLongestVerseText);
    out += ' ';
  }
  return out;
}

Result<void, BibleError> read_verse(XmlNode verse, VerseCollector& collector) {
  const auto osis_id = verse.attribute("osisID");
  const auto start_id = verse.attribute("sID");
  if (verse.attribute("eID") && !start_id) return {};  // an end marker
  const auto identifier = osis_id ? osis_id : start_id;
  if (!identifier) return {};
  const std::string_view piece = first_word(*identifier);
  if (piece.empty()) return {};

  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  for (std::size_t pos = 0; count < parts.size();) {
    const std::size_t dot = piece.find('.', pos);
    parts[count++] = piece.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  if (count < 3) {
    ++collector.skipped;
    return {};
  }
  const auto chapter = parse_label_number(parts[1]);
  const auto verse_number = parse_label_number(parts[2].substr(0, parts[2].find('-')));
  if (!chapter || !verse_number) {
    ++collector.skipped;
    return {};
  }

  const bool is_marker = start_id.has_value() || !verse.first_child();
  const std::string gathered = is_marker ? milestone_text(verse) : gather_element_text(verse, kSkipped, kLongestVerseText);
  const std::string book_id = resolve_import_book(collector, parts[0]);
  return add_imported_verse(collector, book_id, *chapter, *verse_number, gathered);
}

}  // namespace

Result<void, BibleError> walk_osis_verses(XmlNode element, VerseCollector& collector, std::size_t depth) {
  if (depth > kDeepest) return {};
  for (XmlNode child = element.first_child(); child; child = child.next_sibling()) {
    if (!child.is_element()) continue;
    const auto name = child.local_name();
    if (name == "header" || name == "title" || name == "note") continue;
    auto walked = name == "verse" ? read_verse(child, collector) : walk_osis_verses(child, collector, depth + 1);
    if (!walked) return walked;
  }
  return {};
}

Result<ImportedBible, BibleError> read_osis(XmlNode root) {
  XmlNode text_element = find_element(root, "osisText");
  if (!text_element) text_element = root;
  const auto work_id = attribute_ignoring_case(text_element, "osisIDWork");
  const XmlNode header = find_element(text_element, "header");

  XmlNode work;
  XmlNode first_work;
  for (XmlNode child = header.first_child(); child && !work; child = child.next_sibling()) {
    if (!child.is_element() || !text::equal_ignoring_ascii_case(child.local_name(), "work")) continue;
    if (!first_work) first_work = child;
    const auto osis_work = attribute_ignoring_case(child, "osisWork");
    if (work_id ? osis_work == work_id : !osis_work) work = child;
  }
  if (!work) work = first_work;

  ImportedBible bible;
  bible.format = BibleImportFormat::Osis;
  bible.lang = lang_attribute(text_element);
  if (!bible.lang && work) bible.lang = child_element_text(work, "language");

  VerseCollector collector;
  if (auto walked = walk_osis_verses(text_element, collector, 0); !walked) return fail(walked.error());
  auto finished = finish_import(std::move(collector));
  bible.verses = std::move(finished.verses);
  bible.extra_books = std::move(finished.extra_books);
  bible.warnings = std::move(finished.warnings);

  if (work) {
    bible.name = child_element_text(work, "title").value_or("");
    bible.copyright = child_element_text(work, "rights");
    if (!bible.copyright) bible.copyright = child_element_text(work, "publisher");
  }
  if (work_id && count_scalars(*work_id) <= kLongestAbbreviation) bible.abbreviation = std::string(*work_id);
  return bible;
}

}  // namespace zx::bibles
