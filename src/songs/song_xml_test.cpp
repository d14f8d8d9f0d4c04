/*
 * Checks the text helpers for song XML with tables of small inputs. Element texts are read from
 * parsed snippets, while the line, verse-order and verse-name helpers get plain strings. No-break
 * and other Unicode spaces appear beside ASCII ones, because the helpers must treat them alike.
 */
#include "songs/song_xml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace zx::songs {
namespace {

using ::testing::ElementsAre;

TEST(ElementText, TakesOnlyTheFirstTextChildCollapsed) {
  // Text behind a child element is ignored, so "a<x/>b" gives "a", and an element that begins with
  // a child gives nothing.
  const struct {
    std::string_view xml;
    std::string_view text;
  } cases[] = {
      {"<t>  a \n\t b  </t>", "a b"},
      {"<t>a<x/>b</t>", "a"},
      {"<t><x/>b</t>", ""},
      {"<t/>", ""},
      {"<t>\u2003a\u00a0\u00a0b\u2003</t>", "a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.xml));
    auto document = parse_xml(c.xml);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(element_text(document->root()), c.text);
  }
}

TEST(FinishLine, JoinsTrimmedPiecesWithOneSpace) {
  const struct {
    // Only the ends of each piece are trimmed: the two spaces in "a  b" stay, while the empty
    // piece between two line feeds leaves no extra space.
    std::string_view text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}}, {" \n \n", {}}, {"a", {"a"}}, {"  a  \n  b  ", {"a b"}}, {"a  b\n\nc", {"a  b c"}}, {"a\r\nb", {"a b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    std::vector<std::string> lines;
    finish_line(c.text, lines);
    EXPECT_EQ(lines, c.lines);
  }
  // Lines already in the list stay in front of the new one.
  std::vector<std::string> lines{"before"};
  finish_line("after", lines);
  EXPECT_THAT(lines, ElementsAre("before", "after"));
}

TEST(SplitVerseOrder, LowersAsciiAndSplitsAtWhiteSpace) {
  const struct {
    std::string_view text;
    std::vector<std::string> ids;
  } cases[] = {
      {"V1 C V2 C", {"v1", "c", "v2", "c"}},    {"V1  c2", {"v1", "c2"}}, {"  \t\n ", {}}, {"", {}},
      {"v1\u00a0C\u2028B1", {"v1", "c", "b1"}}, {"ÅV1 Ä", {"Åv1", "Ä"}},  // only ASCII letters are lowered
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(split_verse_order(c.text), c.ids);
  }
}

TEST(NormalizeVerseName, TrimsAndKeepsCase) {
  // Unlike the ids of a verse order, a verse name is not lowered.
  EXPECT_EQ(normalize_verse_name("  V1 "), "V1");
  EXPECT_EQ(normalize_verse_name("\u00a0c\u00a0"), "c");
  EXPECT_EQ(normalize_verse_name("  "), "");
}

}  // namespace
}  // namespace zx::songs
