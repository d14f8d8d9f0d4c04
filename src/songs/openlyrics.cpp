#include "songs/openlyrics.h"

#include <optional>

#include "core/ascii.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "songs/lyrics_xml.h"

namespace zx::songs {
namespace {

// The pieces of the text between runs of white space, in order; none is empty.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Step step = next_utf8(text, pos);
    if (step.valid && is_white_space(step.scalar)) {
      if (pos > start) pieces.push_back(text.substr(start, pos - start));
      start = pos + step.length;
    }
    pos += step.length;
  }
  if (pos > start) pieces.push_back(text.substr(start, pos - start));
  return pieces;
}

// xml:lang, or a lang attribute without a prefix.
std::optional<std::string> language_attribute(XmlNode element) {
  if (auto lang = element.attribute("xml", "lang")) return std::string(*lang);
  if (auto lang = element.attribute("lang")) return std::string(*lang);
  return std::nullopt;
}

std::optional<std::string> nonempty_text(XmlNode element) {
  std::string text = element_text(element);
  if (text.empty()) return std::nullopt;
  return text;
}

void read_properties(XmlNode properties, bool root_has_lang, Song& song) {
  for (XmlNode title : properties.child_element("titles").child_elements()) {
    if (title.local_name() != "title") continue;
    if (auto text = nonempty_text(title)) song.titles.push_back(std::move(*text));
  }
  for (XmlNode author : properties.child_element("authors").child_elements()) {
    if (author.local_name() != "author") continue;
    auto name = nonempty_text(author);
    if (!name) continue;
    std::optional<std::string> kind;
    if (auto type = author.attribute("type")) kind = std::string(*type);
    song.authors.push_back(Author{std::move(*name), std::move(kind)});
  }
  song.copyright = nonempty_text(properties.child_element("copyright"));
  song.ccli = nonempty_text(properties.child_element("ccliNo"));
  if (XmlNode order = properties.child_element("verseOrder")) {
    song.verse_order = split_verse_order(element_text(order));
  }
  if (!root_has_lang) song.lang = nonempty_text(properties.child_element("language"));
}

Verse read_verse(XmlNode element) {
  Verse verse;
  const auto name = element.attribute("name");
  verse.id = name ? normalize_verse_name(*name) : std::string("v1");
  verse.lang = language_attribute(element);
  for (XmlNode lines : element.child_elements()) {
    if (lines.local_name() != "lines") continue;
    for (std::string& line : collect_lines(lines)) verse.lines.push_back(std::move(line));
  }
  return verse;
}

}  // namespace

std::string element_text(XmlNode element) {
  const XmlNode first = element.first_child();
  if (!first || !first.is_text()) return {};
  std::string out;
  for (std::string_view piece : split_white_space(first.value())) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

void finish_line(std::string_view text, std::vector<std::string>& lines) {
  std::string line;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = trim_white_space(text.substr(start, end - start));
    if (!piece.empty()) {
      if (!line.empty()) line += ' ';
      line += piece;
    }
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(std::move(line));
}

// Nested `lines` recurse; the parser's depth limit bounds how deep.
std::vector<std::string> collect_lines(XmlNode element) {
  std::vector<std::string> lines;
  std::string buffer;
  for (XmlNode child = element.first_child(); child; child = child.next_sibling()) {
    if (child.is_text()) {
      buffer += child.value();
    } else if (child.kind() == XmlNodeKind::Element && child.local_name() == "br") {
      finish_line(buffer, lines);
      buffer.clear();
    } else if (child.kind() == XmlNodeKind::Element && child.local_name() == "lines") {
      for (std::string& line : collect_lines(child)) lines.push_back(std::move(line));
    }
  }
  finish_line(buffer, lines);
  if (lines.empty()) {
    std::string text = element_text(element);
    if (!text.empty()) lines.push_back(std::move(text));
  }
  return lines;
}

std::string normalize_verse_name(std::string_view name) { return std::string(trim_white_space(name)); }

std::vector<std::string> split_verse_order(std::string_view text) {
  std::vector<std::string> ids;
  for (std::string_view piece : split_white_space(text)) {
    std::string id = ascii_lower(piece);
    if (!id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

Result<Song, SongError> read_openlyrics(std::string_view text) {
  // Song texts are UTF-8 everywhere after this; stray bytes become U+FFFD.
  std::string decoded;
  if (!is_valid_utf8(text)) {
    decoded = decode_utf8_lossy(text);
    text = decoded;
  }
  auto document = parse_xml(text, XmlOptions{.max_nodes = kMostSongXmlNodes});
  if (!document) return fail(SongError{SongError::Kind::Xml, display_text(document.error())});
  const XmlNode root = document->root();
  if (root.local_name() != "song") return fail(SongError{SongError::Kind::MissingSong, {}});

  Song song;
  const std::optional<std::string> root_lang = language_attribute(root);
  song.lang = root_lang;
  if (XmlNode properties = root.child_element("properties")) {
    read_properties(properties, root_lang.has_value(), song);
  }
  if (XmlNode lyrics = root.child_element("lyrics")) {
    for (XmlNode verse : lyrics.child_elements()) {
      if (verse.local_name() == "verse") song.verses.push_back(read_verse(verse));
    }
  }
  if (song.titles.empty()) song.titles.push_back("Untitled");
  return song;
}

}  // namespace zx::songs
