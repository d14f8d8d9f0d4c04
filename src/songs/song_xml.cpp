/*
 * Turns the text inside song XML into clean lines and verse ids. Lines are gathered by walking an
 * element's children: text collects in a buffer that each line break hands to finish_line, while
 * nested line elements are collected by recursion. Element texts and verse orders instead go
 * through one splitter that knows Unicode white space.
 */
#include "songs/song_xml.h"

#include "core/ascii.h"
#include "core/unicode.h"
#include "core/utf8.h"

namespace zx::songs {
namespace {

// The pieces of the text between runs of white space, in order; none is empty.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Step step = next_utf8(text, pos);
    // Bytes that are not valid UTF-8 are never taken for white space; they stay in the piece
    // around them.
    if (step.valid && is_white_space(step.scalar)) {
      if (pos > start) pieces.push_back(text.substr(start, pos - start));
      start = pos + step.length;
    }
    pos += step.length;
  }
  // The last piece has no white space behind it to close it.
  if (pos > start) pieces.push_back(text.substr(start, pos - start));
  return pieces;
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
  // For "a\nb" the pieces start at 0 and 2; then start becomes 4, past the size of 3, and the loop
  // ends.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // Trimming also removes the carriage return of a CRLF line end.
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
      // Two breaks in a row add no empty line, since finish_line appends nothing for an empty
      // buffer.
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
    // Only ASCII letters change, so "ÅV1" becomes "Åv1".
    std::string id = ascii_lower(piece);
    if (!id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

}  // namespace zx::songs
