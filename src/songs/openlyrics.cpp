/*
 * Turns the text of one song document into a Song in one walk down from the root. The text is
 * first made valid UTF-8 and then parsed; a failed parse or a root other than song returns an
 * error. After that no error is returned: absent or blank parts leave their fields empty, and
 * elements with other names are skipped.
 */
#include "songs/openlyrics.h"

#include <optional>

#include "core/utf8.h"
#include "songs/song_xml.h"

namespace zx::songs {
namespace {

// xml:lang, or a lang attribute without a prefix.
std::optional<std::string> language_attribute(XmlNode element) {
  // An empty attribute still counts as present: an empty xml:lang returns an empty string, not
  // nullopt, and hides a plain lang.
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
    // No type attribute leaves nullopt, while an empty one is kept as an empty string.
    if (auto type = author.attribute("type")) kind = std::string(*type);
    song.authors.push_back(Author{std::move(*name), std::move(kind)});
  }
  song.copyright = nonempty_text(properties.child_element("copyright"));
  song.ccli = nonempty_text(properties.child_element("ccliNo"));
  if (XmlNode order = properties.child_element("verseOrder")) {
    song.verse_order = split_verse_order(element_text(order));
  }
  // song.lang is still nullopt here, because the caller set it from the same root attribute that
  // root_has_lang reports.
  if (!root_has_lang) song.lang = nonempty_text(properties.child_element("language"));
}

Verse read_verse(XmlNode element) {
  Verse verse;
  const auto name = element.attribute("name");
  // Only a missing name falls back to v1; a blank one gives an empty id.
  verse.id = name ? normalize_verse_name(*name) : std::string("v1");
  verse.lang = language_attribute(element);
  for (XmlNode lines : element.child_elements()) {
    if (lines.local_name() != "lines") continue;
    for (std::string& line : collect_lines(lines)) verse.lines.push_back(std::move(line));
  }
  return verse;
}

}  // namespace

Result<Song, SongError> read_openlyrics(std::string_view text) {
  // Song texts are UTF-8 everywhere after this; stray bytes become U+FFFD.
  std::string decoded;
  if (!is_valid_utf8(text)) {
    // decoded is declared outside this block because text becomes a view into it and is parsed
    // below.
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
  // Comes after the properties are read, so titles that were present but blank also end up here.
  if (song.titles.empty()) song.titles.push_back("Untitled");
  return song;
}

}  // namespace zx::songs
