// The OSIS reader's one pass over the text, with no tree: the verses the tree's walk finds, read
// as the text goes by. A start marker's text runs from the marker to the next verse element,
// chapter, book or the end of the work, so it is gathered while the pass reads on and kept when
// it ends. The pass gives up (none) on a text it would read otherwise than the tree's walk: one
// the lexer does not read (a DTD, CDATA, instructions, unusual references), no osisText, a header
// the labels are read from that stands elsewhere than right below osisText, a start marker with
// content, a verse the walk reads inside a note of a start marker's text, and the parse's limits.
#include "bibles/osis_text.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bibles/imported_bible.h"
#include "bibles/osis.h"
#include "bibles/text.h"
#include "bibles/xml_elements.h"
#include "bibles/xml_text.h"
#include "core/utf8.h"

namespace zx::bibles {

namespace {

using xml_text::Tag;

// A start marker whose text is being gathered.
struct OpenMarker {
  std::string book;
  std::uint32_t chapter = 0;
  std::uint32_t verse = 0;
  CollapsedText text{kLongestVerseText};
  std::size_t skipping = 0;  // levels open inside an element left out of the text
};

class OsisPass : xml_text::Lexer {
 public:
  explicit OsisPass(std::string_view text) : Lexer(text) { reserve_verses(collector_, text.size(), kShortestXmlVerse); }

  std::optional<ImportedBible> read() {
    Tag root;
    if (!open_document(root) || !root.is("osis")) return std::nullopt;
    if (!read_children(root, 1) || !finish_marker()) return std::nullopt;
    if (!close_document() || !found_text_) return std::nullopt;
    return finish_osis(std::move(collector_), std::move(labels_));
  }

 private:
  // Where a start marker's text ends on entering an element (the tree's walk reads the attribute
  // "type" by its exact name).
  bool ends_verse_text(const Tag& tag) const {
    return ends_osis_verse_text(xml_text::local_name(tag.name), [this] { return exact_attribute("type"); });
  }

  // Whether an element may stand where the pass skips it or gathers its text: not the osisText or
  // the header the tree's reader finds first.
  bool may_stand(const Tag& tag) const {
    return !(tag.is("osisText") && !found_text_) && !(tag.is("header") && !header_seen_);
  }

  auto standing() const {
    return [this](const Tag& tag) { return may_stand(tag); };
  }

  void gather_text(std::string_view piece) {
    if (marker_ && marker_->skipping == 0) marker_->text.add(piece);
  }

  bool finish_marker() {
    if (!marker_) return true;
    OpenMarker marker = std::move(*marker_);
    marker_.reset();
    return static_cast<bool>(
        add_collapsed_verse(collector_, marker.book, marker.chapter, marker.verse, marker.text.take()));
  }

  bool read_children(const Tag& tag, std::size_t depth) {
    return read_content(
        tag, depth, [this](std::string_view piece) { gather_text(piece); },
        [this](const Tag& child, std::size_t below) { return read_element(child, below); });
  }

  // An element whose start tag was just read, up to its end tag.
  bool read_element(const Tag& tag, std::size_t depth) {
    const bool edge = ends_verse_text(tag);  // read while the tag's attributes are at hand
    bool ends = false;                       // whether leaving the element ends an open marker's text
    if (marker_) {
      if (marker_->skipping > 0) {
        ++marker_->skipping;
      } else if (edge) {
        if (!finish_marker()) return false;
      } else if (tag.is_one_of(kOsisSkipped)) {
        marker_->skipping = 1;
      } else if (tag.is_one_of(kOsisParting)) {
        marker_->text.add(" ");
      }
    }
    const bool skipping = marker_ && marker_->skipping > 0;
    const std::string_view name = xml_text::local_name(tag.name);
    if (tag.is("osisText") && !found_text_) {
      found_text_ = true;
      labels_.work_id = attribute("osisIDWork");
      labels_.lang = lang_value(local_attribute("lang"));
      text_depth_ = depth;
      walking_ = true;
      if (!read_children(tag, depth)) return false;
      walking_ = false;
      text_depth_ = 0;
      ends = true;
    } else if (tag.is("header") && text_depth_ > 0 && !header_seen_) {
      // The header the labels come from: the walk leaves it, and no marker's text runs into it.
      header_seen_ = true;
      if (name != "header" || depth != text_depth_ + 1 || marker_) return false;
      if (!read_header(tag, depth)) return false;
    } else if (name == "verse" && walking_) {
      if (skipping) return false;  // a verse the walk reads inside what a marker's text leaves out
      if (!read_verse(tag, depth)) return false;
    } else {
      const bool walking = walking_;
      if (name == "header" || name == "title" || name == "note") walking_ = false;
      if (!read_children(tag, depth)) return false;
      walking_ = walking;
      ends = tag.is("osisText") || edge;
    }
    if (!marker_) return true;
    if (marker_->skipping > 0) {
      --marker_->skipping;
    } else if (ends) {
      return finish_marker();
    } else if (tag.is_one_of(kOsisParting)) {
      marker_->text.add(" ");
    }
    return true;
  }

  // The works of the header.
  bool read_header(const Tag& tag, std::size_t depth) {
    return read_content(tag, depth, ignore_text, [this](const Tag& child, std::size_t below) {
      if (!child.is("work")) return may_stand(child) && skip_element(child, below, standing());
      const std::size_t index = labels_.works.size();
      labels_.works.emplace_back().osis_work = attribute("osisWork");
      return read_labels(
          child, below, kOsisWorkLabels,
          [this, index](std::size_t i, std::string text) {
            labels_.works[index].*kOsisWorkFields[i] = std::move(text);
          },
          standing());
    });
  }

  bool read_verse(const Tag& tag, std::size_t depth) {
    const auto osis_id = exact_attribute("osisID");
    const auto start_id = exact_attribute("sID");
    const bool end_marker = exact_attribute("eID").has_value();
    const auto identifier = osis_id ? osis_id : start_id;
    const auto key = identifier && !(end_marker && !start_id) ? osis_verse_key(*identifier) : std::nullopt;
    if (!key) return skip_element(tag, depth, standing());
    if (!key->chapter) {
      ++collector_.skipped;
      return skip_element(tag, depth, standing());
    }
    const bool is_marker = start_id.has_value() || tag.empty || at_end_tag();
    if (!is_marker) {
      CollapsedText out(kLongestVerseText);
      if (!gather(tag, depth, xml_text::TextRule{kOsisSkipped, kOsisParting, true}, out, standing())) return false;
      const std::string book_id = resolve_import_book(collector_, key->book);
      return static_cast<bool>(add_collapsed_verse(collector_, book_id, *key->chapter, key->verse, out.take()));
    }
    if (!tag.empty && !(at_end_tag() && read_end_tag(tag.name))) return false;
    marker_.emplace();
    marker_->book = resolve_import_book(collector_, key->book);
    marker_->chapter = *key->chapter;
    marker_->verse = key->verse;
    return true;
  }

  VerseCollector collector_;
  std::optional<OpenMarker> marker_;
  bool found_text_ = false;
  bool header_seen_ = false;
  bool walking_ = false;        // inside the work's text, where the walk looks for verses
  std::size_t text_depth_ = 0;  // the level of osisText while inside it
  OsisLabels labels_;
};

}  // namespace

std::optional<ImportedBible> read_osis_text(std::string_view text) { return OsisPass(text).read(); }

}  // namespace zx::bibles
