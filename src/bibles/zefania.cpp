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
#include "core/ascii.h"
#include "core/utf8.h"

namespace zx::bibles {

namespace {

constexpr std::array<std::string_view, 3> kZefaniaSkipped = {"note", "remark", "xref"};

// What a Zefania file says of itself besides its verses: the root's name, and the texts of the
// first INFORMATION element's children (none for a child missing or of empty text).
struct Labels {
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
constexpr std::array<std::optional<std::string> Labels::*, 5> kLabelFields = {
    &Labels::title, &Labels::rights, &Labels::publisher, &Labels::identifier, &Labels::language};

std::string book_id(VerseCollector& collector, std::optional<std::string_view> bnumber,
                    std::optional<std::string_view> bname, std::optional<std::string_view> bsname) {
  const auto number = bnumber ? parse_unsigned(trim_white_space(*bnumber)) : std::nullopt;
  if (number && *number >= 1 && *number <= 66)
    return std::string(book_by_number(static_cast<std::uint8_t>(*number))->id);
  const std::string label = "Bok " + std::to_string(number.value_or(0));
  const std::array<std::string_view, 3> candidates = {bname.value_or(""), bsname.value_or(""), label};
  return resolve_import_book(collector, candidates);
}

ImportedBible finish_zefania(VerseCollector collector, Labels labels) {
  ImportedBible bible = finish_imported_bible(std::move(collector), BibleImportFormat::Zefania);
  if (labels.biblename && !trim_white_space(*labels.biblename).empty()) {
    bible.name = std::string(*labels.biblename);
  } else if (labels.information) {
    bible.name = labels.title.value_or("");
  }
  if (labels.information) {
    bible.copyright = labels.rights ? std::move(labels.rights) : std::move(labels.publisher);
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
  Result<void, BibleError> status;
  for_each_element_below(root, [&](XmlNode book) {
    if (!status || !zefania_named(book, "biblebook")) return;
    const std::string id = book_id(collector, attribute_ignoring_case(book, "bnumber"),
                                   attribute_ignoring_case(book, "bname"), attribute_ignoring_case(book, "bsname"));
    for (XmlNode chapter = book.first_child(); chapter && status; chapter = chapter.next_sibling()) {
      if (!zefania_named(chapter, "chapter")) continue;
      const auto cnumber = attribute_ignoring_case(chapter, "cnumber");
      const auto chapter_number = cnumber ? parse_label_number(*cnumber) : std::nullopt;
      if (!chapter_number) {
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

// What the pass reads itself. The parse refuses more than 96 levels, 500,000 nodes counted over
// the raw text, 500,000 elements or more verses than an import keeps: a text within these bounds
// reaches none of them (its nodes are counted as below).
constexpr std::size_t kDeepestRead = 32;
constexpr std::size_t kMostElementsRead = kMostImportedVerses;
constexpr std::size_t kMostNodesCounted = 400'000;
// The fewest bytes a verse kept takes: <VERS vnumber="1">a</VERS>.
constexpr std::size_t kShortestVerse = 25;

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_name_start(char c) { return is_ascii_letter(static_cast<unsigned char>(c)) || c == '_' || c == ':'; }
bool is_name_char(char c) {
  return is_name_start(c) || is_ascii_digit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

// The characters XML allows, as the parse checks character references.
bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// An element's or attribute's name with its prefix, compared by its local name as the tree's
// readers do.
bool has_local_name(std::string_view name, std::string_view wanted) {
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return text::equal_ignoring_ascii_case(name, wanted);
}

struct Tag {
  std::string_view name;
  bool empty = false;  // <NAME ... />

  bool is(std::string_view wanted) const { return has_local_name(name, wanted); }
};

// One pass over the text, element by element, that reads what read_zefania reads from the tree,
// and gives up (false) wherever the text leaves the shape it reads.
class TextPass {
 public:
  explicit TextPass(std::string_view text) : text_(text) { reserve_verses(collector_, text.size(), kShortestVerse); }

  std::optional<ImportedBible> read() {
    if (text_.find('\0') != std::string_view::npos) return std::nullopt;
    skip_space();
    if (looking_at("<?") && !read_declaration()) return std::nullopt;
    if (!skip_comments()) return std::nullopt;
    Tag root;
    if (!read_start_tag(root) || !root.is("xmlbible")) return std::nullopt;
    labels_.biblename = attribute("biblename");
    const bool read = read_content(root, 1, ignore_text, [this](const Tag& child, std::size_t depth) {
      if (child.is("biblebook")) return read_book(child, depth);
      if (child.is("information") && !labels_.information) return read_information(child, depth);
      return false;
    });
    if (!read || !skip_comments() || pos_ != text_.size()) return std::nullopt;
    if (3 * elements_ + equals_ + 2 * comments_ + 2 > kMostNodesCounted) return std::nullopt;
    return finish_zefania(std::move(collector_), std::move(labels_));
  }

 private:
  static void ignore_text(std::string_view) {}

  bool looking_at(std::string_view s) const { return text_.compare(pos_, s.size(), s) == 0; }

  void skip_space() {
    while (pos_ < text_.size() && is_xml_space(text_[pos_])) ++pos_;
  }

  // White space and comments, as between the declaration, the root and the end.
  bool skip_comments() {
    while (true) {
      skip_space();
      if (!looking_at("<!--")) return true;
      if (!read_comment()) return false;
    }
  }

  // "<?xml" and white space, up to "?>", with no markup inside.
  bool read_declaration() {
    if (!looking_at("<?xml") || pos_ + 5 >= text_.size() || !is_xml_space(text_[pos_ + 5])) return false;
    const std::size_t end = text_.find("?>", pos_ + 5);
    if (end == std::string_view::npos) return false;
    if (text_.substr(pos_, end - pos_).find_first_of("<>", 1) != std::string_view::npos) return false;
    pos_ = end + 2;
    return true;
  }

  // At "<!--": up to the first "-->" after it. One that the guards before the parse would read
  // as ending sooner ("<!-->", "<!--->"), or that names a DTD (which they would cut out), is left.
  bool read_comment() {
    const std::size_t body = pos_ + 4;
    const std::size_t end = text_.find("-->", body);
    if (end == std::string_view::npos) return false;
    const std::string_view inside = text_.substr(body, end - body);
    if (inside.starts_with('-') || inside.starts_with('>') || inside.find("<!DOCTYPE") != std::string_view::npos) {
      return false;
    }
    pos_ = end + 3;
    ++comments_;
    return true;
  }

  // At "<": a start tag, its attributes kept for attribute() until the next one.
  bool read_start_tag(Tag& tag) {
    const std::size_t size = text_.size();
    std::size_t i = pos_ + 1;
    if (i >= size || text_[pos_] != '<' || !is_name_start(text_[i])) return false;
    const std::size_t name_start = i;
    while (i < size && is_name_char(text_[i])) ++i;
    tag.name = text_.substr(name_start, i - name_start);
    tag.empty = false;
    attributes_.clear();
    while (true) {
      if (i >= size) return false;
      if (text_[i] == '>') {
        ++i;
        break;
      }
      if (text_[i] == '/') {
        if (i + 1 >= size || text_[i + 1] != '>') return false;
        tag.empty = true;
        i += 2;
        break;
      }
      if (!is_xml_space(text_[i])) return false;  // an attribute follows white space
      while (i < size && is_xml_space(text_[i])) ++i;
      if (i < size && (text_[i] == '>' || text_[i] == '/')) continue;
      if (i >= size || !is_name_start(text_[i])) return false;
      const std::size_t attribute_start = i;
      while (i < size && is_name_char(text_[i])) ++i;
      const std::string_view name = text_.substr(attribute_start, i - attribute_start);
      while (i < size && is_xml_space(text_[i])) ++i;
      if (i >= size || text_[i] != '=') return false;
      ++i;
      ++equals_;
      while (i < size && is_xml_space(text_[i])) ++i;
      if (i >= size || (text_[i] != '"' && text_[i] != '\'')) return false;
      const char quote = text_[i++];
      const std::size_t value_start = i;
      // The value as written: no reference to replace and no white space but spaces to turn
      // into spaces; nothing that ends a tag for the guards before the parse.
      for (; i < size && text_[i] != quote; ++i) {
        const char c = text_[i];
        if (c == '<' || c == '>' || c == '&' || c == '\t' || c == '\n' || c == '\r') return false;
        if (c == '=') ++equals_;
      }
      if (i >= size) return false;
      attributes_.push_back({name, text_.substr(value_start, i - value_start)});
      ++i;
    }
    pos_ = i;
    return ++elements_ <= kMostElementsRead;
  }

  // As attribute_ignoring_case: namespace declarations are no attributes.
  std::optional<std::string_view> attribute(std::string_view wanted) const {
    for (const auto& [name, value] : attributes_) {
      if (name == "xmlns" || name.starts_with("xmlns:")) continue;
      if (has_local_name(name, wanted)) return value;
    }
    return std::nullopt;
  }

  // At "</": the end tag of `name`.
  bool read_end_tag(std::string_view name) {
    std::size_t i = pos_ + 2;
    if (text_.compare(i, name.size(), name) != 0) return false;
    i += name.size();
    while (i < text_.size() && is_xml_space(text_[i])) ++i;
    if (i >= text_.size() || text_[i] != '>') return false;
    pos_ = i + 1;
    return true;
  }

  // At "&": the five named references and character references to characters XML allows, as
  // UTF-8 in `out`.
  bool read_reference(std::string& out) {
    static constexpr std::array<std::pair<std::string_view, char>, 5> kNamed = {
        {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}}};
    out.clear();
    for (const auto& [name, c] : kNamed) {
      if (looking_at(name)) {
        out += c;
        pos_ += name.size();
        return true;
      }
    }
    if (!looking_at("&#")) return false;
    std::size_t i = pos_ + 2;
    const bool hex = i < text_.size() && text_[i] == 'x';
    if (hex) ++i;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; i < text_.size() && digits < (hex ? 6u : 7u); ++i, ++digits) {
      const char c = text_[i];
      if (is_ascii_digit(static_cast<unsigned char>(c))) {
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(c - '0');
      } else if (hex && is_ascii_hex_digit(static_cast<unsigned char>(c))) {
        value = value * 16 + static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
      } else {
        break;
      }
    }
    if (digits == 0 || i >= text_.size() || text_[i] != ';' || !is_xml_char(value)) return false;
    append_utf8(out, static_cast<char32_t>(value));
    pos_ = i + 1;
    return true;
  }

  // The text up to the next tag, handed to `piece` in pieces with each reference replaced.
  template <class Piece>
  bool read_text(Piece&& piece) {
    const char* const data = text_.data();
    const void* tag = std::memchr(data + pos_, '<', text_.size() - pos_);
    if (tag == nullptr) return false;
    const auto end = static_cast<std::size_t>(static_cast<const char*>(tag) - data);
    while (pos_ < end) {
      const void* reference = std::memchr(data + pos_, '&', end - pos_);
      const std::size_t stop =
          reference == nullptr ? end : static_cast<std::size_t>(static_cast<const char*>(reference) - data);
      if (stop > pos_) piece(text_.substr(pos_, stop - pos_));
      pos_ = stop;
      if (pos_ == end) break;
      if (!read_reference(reference_)) return false;
      piece(std::string_view(reference_));
    }
    return true;
  }

  // The content of the element of `tag` (at `depth`) up to its end tag: its text to `piece`,
  // its child elements (their start tags read) to `element`.
  template <class Piece, class Element>
  bool read_content(const Tag& tag, std::size_t depth, Piece&& piece, Element&& element) {
    if (tag.empty) return true;
    while (pos_ < text_.size()) {
      if (text_[pos_] != '<') {
        if (!read_text(piece)) return false;
        continue;
      }
      if (looking_at("</")) return read_end_tag(tag.name);
      if (looking_at("<!--")) {
        if (!read_comment()) return false;
        continue;
      }
      Tag child;
      if (!read_start_tag(child) || depth + 1 > kDeepestRead || !element(child, depth + 1)) return false;
    }
    return false;
  }

  // Whether the tree's walk reads the element only where the pass reads it: every element below
  // the root is looked at for a book, those before the information for it, and everything below a
  // chapter of a number for a verse.
  bool may_stand(const Tag& tag, bool in_chapter) const {
    return !tag.is("biblebook") && !(tag.is("information") && !labels_.information) && !(in_chapter && tag.is("vers"));
  }

  // An element whose content is not read.
  bool skip_element(const Tag& tag, std::size_t depth, bool in_chapter) {
    if (!may_stand(tag, in_chapter)) return false;
    return read_content(tag, depth, ignore_text, [this, in_chapter](const Tag& child, std::size_t below) {
      return skip_element(child, below, in_chapter);
    });
  }

  // As gather_element_text: elements of the `skipped` names left out, a "br" read as a space.
  bool gather(const Tag& tag, std::size_t depth, std::span<const std::string_view> skipped, bool in_chapter,
              CollapsedText& out) {
    return read_content(
        tag, depth, [&out](std::string_view piece) { out.add(piece); },
        [&](const Tag& child, std::size_t below) {
          if (!may_stand(child, in_chapter)) return false;
          for (const std::string_view name : skipped) {
            if (child.is(name)) return skip_element(child, below, in_chapter);
          }
          if (child.is("br")) out.add(" ");
          return gather(child, below, skipped, in_chapter, out);
        });
  }

  bool read_information(const Tag& tag, std::size_t depth) {
    labels_.information = true;
    std::array<bool, kLabelNames.size()> seen{};
    return read_content(tag, depth, ignore_text, [&](const Tag& child, std::size_t below) {
      for (std::size_t i = 0; i < kLabelNames.size(); ++i) {
        if (seen[i] || !child.is(kLabelNames[i])) continue;
        seen[i] = true;  // the first child of the name counts, as child_element_text reads it
        CollapsedText out;
        if (!gather(child, below, {}, false, out)) return false;
        std::string text = out.take();
        if (!text.empty()) labels_.*kLabelFields[i] = std::move(text);
        return true;
      }
      return skip_element(child, below, false);
    });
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
      return skip_element(tag, depth, false);
    }
    return read_content(tag, depth, ignore_text, [&](const Tag& child, std::size_t below) {
      return child.is("vers") ? read_verse(child, below, book, *chapter) : skip_element(child, below, true);
    });
  }

  bool read_verse(const Tag& tag, std::size_t depth, const std::string& book, std::uint32_t chapter) {
    const auto vnumber = attribute("vnumber");
    const auto verse = vnumber ? parse_label_number(*vnumber) : std::nullopt;
    if (!verse) {
      ++collector_.skipped;
      return read_content(tag, depth, ignore_text,
                          [this](const Tag& child, std::size_t below) { return skip_element(child, below, true); });
    }
    CollapsedText out(kLongestVerseText);
    if (!gather(tag, depth, kZefaniaSkipped, true, out)) return false;
    return static_cast<bool>(add_collapsed_verse(collector_, book, chapter, *verse, out.take()));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::pair<std::string_view, std::string_view>> attributes_;  // of the last start tag
  std::string reference_;                                                  // the last reference's text
  std::size_t elements_ = 0;
  std::size_t equals_ = 0;  // "=" inside tags, as the node count before the parse counts attributes
  std::size_t comments_ = 0;
  VerseCollector collector_;
  Labels labels_;
};

}  // namespace

std::optional<ImportedBible> read_zefania_text(std::string_view text) { return TextPass(text).read(); }

}  // namespace zx::bibles
