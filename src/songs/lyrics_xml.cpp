/*
 * Turns a stored lyrics text into verses. read_lyrics_xml first makes the text valid UTF-8 and
 * trims it, then either wraps it as one plain verse or parses it and passes the verse elements to
 * read_lyrics_verse. That function builds the id from attributes and takes lines from `lines`
 * children, falling back to the element's direct text. Both sources lose their braced tags, but
 * only direct text goes through plain_lines, which also trims after the removal.
 */
#include "songs/lyrics_xml.h"

#include <optional>

#include "core/unicode.h"
#include "core/utf8.h"

namespace zx::songs {
namespace {

// Tags removed, split at line feeds, each piece trimmed (carriage returns go too), empty pieces
// left out.
std::vector<std::string> plain_lines(std::string_view text) {
  // Tags go before the split, so a tag that spans a line feed joins its neighbours: "a{x\ny}b" is
  // one line, "ab".
  const std::string stripped = strip_braced_tags(text);
  const std::string_view rest(stripped);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The last piece ends at size(), which sets start to size() + 1 and ends the loop. A text ending
  // in a line feed gives one more, empty piece, which is dropped.
  while (start <= rest.size()) {
    std::size_t end = rest.find('\n', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view line = trim_white_space(rest.substr(start, end - start));
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// The verse kind's letter: the first character of the attribute, A to Z lowered; v when the
// attribute is missing or empty.
std::string kind_letter(std::optional<std::string_view> attribute) {
  if (!attribute || attribute->empty()) return "v";
  // Takes a whole character, not a byte: "Ärlig" gives the two bytes of "Ä", which the size test
  // below then leaves unlowered.
  const Utf8Step step = next_utf8(*attribute, 0);
  std::string letter(attribute->substr(0, step.length));
  if (letter.size() == 1 && letter[0] >= 'A' && letter[0] <= 'Z') {
    letter[0] = static_cast<char>(letter[0] - 'A' + 'a');
  }
  return letter;
}

XmlNode first_text_child(XmlNode element) {
  for (XmlNode child = element.first_child(); child; child = child.next_sibling()) {
    if (child.is_text()) return child;
  }
  return {};
}

}  // namespace

std::string strip_braced_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('{', pos);
    // With no opening brace, npos is passed on, so one test covers both a missing opening and a
    // missing closing brace.
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    pos = close + 1;
  }
  return out;
}

Verse read_lyrics_verse(XmlNode element) {
  Verse verse;
  auto kind = element.attribute("type");
  // Only a missing `type` gives way to `name`; an empty one is kept and becomes v.
  if (!kind) kind = element.attribute("name");
  const std::string letter = kind_letter(kind);
  const auto label_attribute = element.attribute("label");
  const std::string_view label = trim_white_space(label_attribute ? *label_attribute : "1");
  // Trimmed again because the letter itself can be a blank: type " c" with an empty label gives an
  // empty id.
  verse.id = std::string(trim_white_space(letter + std::string(label)));
  if (auto lang = element.attribute("lang")) verse.lang = std::string(*lang);

  bool has_lines_element = false;
  for (XmlNode child : element.child_elements()) {
    if (child.local_name() != "lines") continue;
    has_lines_element = true;
    for (const std::string& line : collect_lines(child)) {
      std::string stripped = strip_braced_tags(line);
      if (!stripped.empty()) verse.lines.push_back(std::move(stripped));
    }
  }
  if (!has_lines_element) {
    const XmlNode first = element.first_child();
    if (first && first.is_text()) verse.lines = plain_lines(first.value());
  }
  // Reached also when `lines` children exist but gave nothing; unlike the try above, the text need
  // not be the first child.
  if (verse.lines.empty()) {
    if (XmlNode text = first_text_child(element)) verse.lines = plain_lines(text.value());
  }
  return verse;
}

Result<std::vector<Verse>, SongError> read_lyrics_xml(std::string_view text) {
  // Song texts are UTF-8 everywhere after this; stray bytes become U+FFFD.
  std::string decoded;
  if (!is_valid_utf8(text)) {
    // `decoded` is declared outside this block because `text` views it from here on.
    decoded = decode_utf8_lossy(text);
    text = decoded;
  }
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::vector<Verse>{};
  const bool looks_like_xml = trimmed.find("<song") != std::string_view::npos ||
                              trimmed.find("<lyrics") != std::string_view::npos ||
                              trimmed.find("<verse") != std::string_view::npos;
  if (!looks_like_xml) {
    return std::vector<Verse>{Verse{normalize_verse_name("v1"), std::nullopt, plain_lines(trimmed)}};
  }

  auto document = parse_xml(trimmed, XmlOptions{.max_nodes = kMostSongXmlNodes});
  if (!document) return fail(SongError{SongError::Kind::Xml, display_text(document.error())});
  const XmlNode root = document->root();
  std::vector<Verse> verses;
  // Looked for only directly under the root, so a deeper `lyrics` gives no verses.
  const XmlNode container = root.local_name() == "lyrics" ? root : root.child_element("lyrics");
  if (container) {
    for (XmlNode verse : container.child_elements()) {
      if (verse.local_name() == "verse") verses.push_back(read_lyrics_verse(verse));
    }
  } else if (root.local_name() == "verse") {
    verses.push_back(read_lyrics_verse(root));
  }
  return verses;
}

}  // namespace zx::songs
