// OSIS: verses as containers (a verse element holding its text) or as milestones (an empty
// start marker with sID, the text following it, an end marker with eID).
#include "bibles/osis.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bibles/imported_bible.h"
#include "bibles/text.h"
#include "bibles/xml_elements.h"
#include "core/utf8.h"

namespace zx::bibles {

namespace {

constexpr std::size_t kOsisDeepest = 96;

std::string_view first_word(std::string_view s) {
  std::string_view word;
  bool found = false;
  text::for_each_word(s, [&](std::string_view w) {
    if (!found) word = w;
    found = true;
  });
  return word;
}

bool ends_verse_text(XmlNode element) {
  return ends_osis_verse_text(element.local_name(), [element] { return element.attribute("type"); });
}

// Leaving the text of the whole work, or the document.
bool is_outer_edge(XmlNode element) {
  return !element || !element.is_element() || text::equal_ignoring_ascii_case(element.local_name(), "osisText");
}

// The readable text of a verse. For a start marker (`after_marker`): in document order from
// the marker on, across element edges, up to where `ends_verse_text` says or the edge of the
// work. For a container verse (`within`): the text below it. Notes, titles, readings, index
// entries and catchwords are left out with everything inside them.
class OsisText {
 public:
  static std::string after_marker(XmlNode marker) {
    OsisText text(XmlNode{}, true);
    text.run(text.next_after(marker));
    return text.out_.take();
  }

  static std::string within(XmlNode verse) {
    OsisText text(verse, false);
    text.run(verse.first_child());
    return text.out_.take();
  }

 private:
  OsisText(XmlNode scope, bool to_verse_edge) : scope_(scope), to_verse_edge_(to_verse_edge) {}

  void run(XmlNode node) {
    while (node && !out_.full()) {
      if (node.is_text()) {
        out_.add(node.value());
      } else if (node.is_element()) {
        if (to_verse_edge_ && ends_verse_text(node)) return;
        const auto name = node.local_name();
        if (!text::is_one_of(name, kOsisSkipped)) {
          if (text::is_one_of(name, kOsisParting)) out_.add(" ");
          if (XmlNode child = node.first_child()) {
            node = child;
            continue;
          }
        }
      }
      node = next_after(node);
    }
  }

  // The node after `node` and everything below it; climbing out of a parting element parts
  // words. Empty at the edge of the scope.
  XmlNode next_after(XmlNode node) {
    for (;;) {
      if (node.is_element() && text::is_one_of(node.local_name(), kOsisParting)) out_.add(" ");
      if (XmlNode next = node.next_sibling()) return next;
      node = node.parent();
      if (scope_ ? node == scope_ : is_outer_edge(node) || ends_verse_text(node)) return XmlNode{};
    }
  }

  XmlNode scope_;
  bool to_verse_edge_;
  CollapsedText out_{kLongestVerseText};
};

Result<void, BibleError> read_verse(XmlNode verse, VerseCollector& collector) {
  // The first of each, without a prefix, in one pass over the attributes.
  std::optional<std::string_view> osis_id;
  std::optional<std::string_view> start_id;
  bool end_marker = false;
  for (const auto& attribute : verse.attributes()) {
    const auto name = attribute.name();
    if (name == "osisID") {
      if (!osis_id) osis_id = attribute.value();
    } else if (name == "sID") {
      if (!start_id) start_id = attribute.value();
    } else if (name == "eID") {
      end_marker = true;
    }
  }
  if (end_marker && !start_id) return {};  // an end marker
  const auto identifier = osis_id ? osis_id : start_id;
  if (!identifier) return {};
  const auto key = osis_verse_key(*identifier);
  if (!key) return {};
  if (!key->chapter) {
    ++collector.skipped;
    return {};
  }

  const bool is_marker = start_id.has_value() || !verse.first_child();
  std::string gathered = is_marker ? OsisText::after_marker(verse) : OsisText::within(verse);
  const std::string book_id = resolve_import_book(collector, key->book);
  // Gathered with its white space collapsed already.
  return add_collapsed_verse(collector, book_id, *key->chapter, key->verse, std::move(gathered));
}

}  // namespace

std::optional<OsisVerseKey> osis_verse_key(std::string_view identifier) {
  const std::string_view piece = first_word(identifier);
  if (piece.empty()) return std::nullopt;
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  for (std::size_t pos = 0; count < parts.size();) {
    const std::size_t dot = piece.find('.', pos);
    parts[count++] = piece.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  OsisVerseKey key;
  if (count < 3) return key;
  const auto chapter = parse_label_number(parts[1]);
  const auto verse = parse_label_number(parts[2].substr(0, parts[2].find('-')));
  if (!chapter || !verse) return key;
  key.book = parts[0];
  key.chapter = chapter;
  key.verse = *verse;
  return key;
}

Result<void, BibleError> walk_osis_verses(XmlNode element, VerseCollector& collector, std::size_t depth) {
  if (depth > kOsisDeepest) return {};
  for (XmlNode child = element.first_child(); child; child = child.next_sibling()) {
    if (!child.is_element()) continue;
    const auto name = child.local_name();
    if (name == "header" || name == "title" || name == "note") continue;
    auto walked = name == "verse" ? read_verse(child, collector) : walk_osis_verses(child, collector, depth + 1);
    if (!walked) return walked;
  }
  return {};
}

ImportedBible finish_osis(VerseCollector collector, OsisLabels labels) {
  const OsisWork* work = nullptr;
  for (const OsisWork& candidate : labels.works) {
    if (labels.work_id ? candidate.osis_work == labels.work_id : !candidate.osis_work) {
      work = &candidate;
      break;
    }
  }
  if (!work && !labels.works.empty()) work = &labels.works.front();

  ImportedBible bible = finish_imported_bible(std::move(collector), BibleImportFormat::Osis);
  bible.lang = std::move(labels.lang);
  if (work) {
    if (!bible.lang) bible.lang = work->language;
    bible.name = work->title.value_or("");
    bible.copyright = work->rights ? work->rights : work->publisher;
  }
  if (labels.work_id && count_scalars(*labels.work_id) <= kLongestAbbreviation) {
    bible.abbreviation = std::string(*labels.work_id);
  }
  return bible;
}

Result<ImportedBible, BibleError> read_osis(XmlNode root, std::size_t text_bytes) {
  XmlNode text_element = find_element(root, "osisText");
  if (!text_element) text_element = root;
  OsisLabels labels;
  labels.work_id = attribute_ignoring_case(text_element, "osisIDWork");
  labels.lang = lang_attribute(text_element);
  const XmlNode header = find_element(text_element, "header");
  for (XmlNode child = header.first_child(); child; child = child.next_sibling()) {
    if (!child.is_element() || !text::equal_ignoring_ascii_case(child.local_name(), "work")) continue;
    OsisWork& work = labels.works.emplace_back();
    work.osis_work = attribute_ignoring_case(child, "osisWork");
    for (std::size_t i = 0; i < kOsisWorkLabels.size(); ++i) {
      work.*kOsisWorkFields[i] = child_element_text(child, kOsisWorkLabels[i]);
    }
  }

  VerseCollector collector;
  reserve_verses(collector, text_bytes, kShortestXmlVerse);
  if (auto walked = walk_osis_verses(text_element, collector, 0); !walked) return fail(walked.error());
  return finish_osis(std::move(collector), std::move(labels));
}

}  // namespace zx::bibles
