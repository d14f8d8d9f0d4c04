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

// The fewest bytes a verse kept takes: <verse osisID="a.1.1"/>a.
constexpr std::size_t kShortestOsisVerse = 25;

std::string_view local_part(std::string_view name) {
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

template <std::size_t N>
bool is_one_of(const Tag& tag, const std::array<std::string_view, N>& names) {
  for (const std::string_view name : names) {
    if (tag.is(name)) return true;
  }
  return false;
}

// The labels of one work of the header.
struct Work {
  std::optional<std::string_view> osis_work;
  std::optional<std::string> title;
  std::optional<std::string> rights;
  std::optional<std::string> publisher;
  std::optional<std::string> language;
};

constexpr std::array<std::string_view, 4> kWorkLabels = {"title", "rights", "publisher", "language"};
constexpr std::array<std::optional<std::string> Work::*, 4> kWorkFields = {&Work::title, &Work::rights,
                                                                           &Work::publisher, &Work::language};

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
  explicit OsisPass(std::string_view text) : Lexer(text) {
    reserve_verses(collector_, text.size(), kShortestOsisVerse);
  }

  std::optional<ImportedBible> read() {
    if (text_.find('\0') != std::string_view::npos) return std::nullopt;
    skip_space();
    if (looking_at("<?") && !read_declaration()) return std::nullopt;
    if (!skip_comments()) return std::nullopt;
    Tag root;
    if (!read_start_tag(root) || !root.is("osis")) return std::nullopt;
    if (!read_children(root, 1) || !finish_marker()) return std::nullopt;
    if (!skip_comments() || pos_ != text_.size() || !within_node_count() || !found_text_) return std::nullopt;
    return finish();
  }

 private:
  // The attribute of exactly this name (prefix and all), as the tree's walk reads them.
  std::optional<std::string_view> exact_attribute(std::string_view wanted) const {
    for (const auto& [name, value] : attributes_) {
      if (name == wanted) return value;
    }
    return std::nullopt;
  }

  // Where a start marker's text ends on entering an element.
  bool ends_verse_text(const Tag& tag) const {
    const std::string_view name = local_part(tag.name);
    if (name == "verse" || name == "chapter") return true;
    if (name != "div") return false;
    const auto type = exact_attribute("type");
    return type && (*type == "book" || *type == "bookGroup");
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
      } else if (is_one_of(tag, kOsisSkipped)) {
        marker_->skipping = 1;
      } else if (is_one_of(tag, kOsisParting)) {
        marker_->text.add(" ");
      }
    }
    const bool skipping = marker_ && marker_->skipping > 0;
    const std::string_view name = local_part(tag.name);
    if (tag.is("osisText") && !found_text_) {
      found_text_ = true;
      work_id_ = attribute("osisIDWork");
      for (const auto& [attribute_name, value] : attributes_) {
        if (attribute_name == "xmlns" || attribute_name.starts_with("xmlns:") || local_part(attribute_name) != "lang") {
          continue;
        }
        if (!trim_white_space(value).empty()) lang_ = std::string(value);
        break;
      }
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
    } else if (is_one_of(tag, kOsisParting)) {
      marker_->text.add(" ");
    }
    return true;
  }

  // An element the walk does not read into, nor any marker's text: its content checked only.
  bool skip_element(const Tag& tag, std::size_t depth) {
    return read_content(tag, depth, ignore_text, [this](const Tag& child, std::size_t below) {
      if (child.is("osisText") && !found_text_) return false;
      if (child.is("header") && !header_seen_) return false;
      return skip_element(child, below);
    });
  }

  bool read_header(const Tag& tag, std::size_t depth) {
    return read_content(tag, depth, ignore_text, [this](const Tag& child, std::size_t below) {
      if (!child.is("work")) return skip_element(child, below);
      Work work;
      work.osis_work = attribute("osisWork");
      std::array<bool, kWorkLabels.size()> seen{};
      const bool read = read_content(child, below, ignore_text, [&](const Tag& label, std::size_t under) {
        for (std::size_t i = 0; i < kWorkLabels.size(); ++i) {
          if (seen[i] || !label.is(kWorkLabels[i])) continue;
          seen[i] = true;  // the first child of the name counts, as child_element_text reads it
          CollapsedText out;
          if (!gather(label, under, std::array<std::string_view, 0>{}, out)) return false;
          std::string text = out.take();
          if (!text.empty()) work.*kWorkFields[i] = std::move(text);
          return true;
        }
        return skip_element(label, under);
      });
      works_.push_back(std::move(work));
      return read;
    });
  }

  // The text below the element of `tag`, elements of the `skipped` names left out and the
  // parting ones parting words (`parting`), or a "br" read as a space.
  template <std::size_t N>
  bool gather(const Tag& tag, std::size_t depth, const std::array<std::string_view, N>& skipped, CollapsedText& out,
              bool parting = false) {
    return read_content(
        tag, depth, [&out](std::string_view piece) { out.add(piece); },
        [&](const Tag& child, std::size_t below) {
          if (child.is("osisText") || child.is("header")) return false;
          if (is_one_of(child, skipped)) return skip_element(child, below);
          const bool parts = parting ? is_one_of(child, kOsisParting) : child.is("br");
          if (parts) out.add(" ");
          if (!gather(child, below, skipped, out, parting)) return false;
          if (parts && parting) out.add(" ");
          return true;
        });
  }

  bool read_verse(const Tag& tag, std::size_t depth) {
    const auto osis_id = exact_attribute("osisID");
    const auto start_id = exact_attribute("sID");
    const bool end_marker = exact_attribute("eID").has_value();
    const auto identifier = osis_id ? osis_id : start_id;
    const auto key = identifier && !(end_marker && !start_id) ? osis_verse_key(*identifier) : std::nullopt;
    if (!key) return skip_element(tag, depth);
    if (!key->chapter) {
      ++collector_.skipped;
      return skip_element(tag, depth);
    }
    const bool is_marker = start_id.has_value() || tag.empty || looking_at("</");
    if (!is_marker) {
      CollapsedText out(kLongestVerseText);
      if (!gather(tag, depth, kOsisSkipped, out, true)) return false;
      const std::string book_id = resolve_import_book(collector_, key->book);
      return static_cast<bool>(add_collapsed_verse(collector_, book_id, *key->chapter, key->verse, out.take()));
    }
    if (!tag.empty && !(looking_at("</") && read_end_tag(tag.name))) return false;
    marker_.emplace();
    marker_->book = resolve_import_book(collector_, key->book);
    marker_->chapter = *key->chapter;
    marker_->verse = key->verse;
    return true;
  }

  ImportedBible finish() {
    const Work* work = nullptr;
    for (const Work& candidate : works_) {
      if (work_id_ ? candidate.osis_work == work_id_ : !candidate.osis_work) {
        work = &candidate;
        break;
      }
    }
    if (!work && !works_.empty()) work = &works_.front();

    ImportedBible bible;
    bible.format = BibleImportFormat::Osis;
    bible.lang = lang_;
    if (!bible.lang && work) bible.lang = work->language;
    auto finished = finish_import(std::move(collector_));
    bible.verses = std::move(finished.verses);
    bible.extra_books = std::move(finished.extra_books);
    bible.warnings = std::move(finished.warnings);
    if (work) {
      bible.name = work->title.value_or("");
      bible.copyright = work->rights ? work->rights : work->publisher;
    }
    if (work_id_ && count_scalars(*work_id_) <= kLongestAbbreviation) bible.abbreviation = std::string(*work_id_);
    return bible;
  }

  VerseCollector collector_;
  std::optional<OpenMarker> marker_;
  bool found_text_ = false;
  bool header_seen_ = false;
  bool walking_ = false;        // inside the work's text, where the walk looks for verses
  std::size_t text_depth_ = 0;  // the level of osisText while inside it
  std::optional<std::string_view> work_id_;
  std::optional<std::string> lang_;
  std::vector<Work> works_;
};

}  // namespace

std::optional<ImportedBible> read_osis_text(std::string_view text) { return OsisPass(text).read(); }

}  // namespace zx::bibles
