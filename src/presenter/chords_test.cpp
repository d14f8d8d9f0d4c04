/*
 * Checks the chord functions against a table of cases and a few parsed values. The rows are read
 * from a tab-separated file, split into fields and sent by their kind to removal, wrapping or
 * stage markup. Wrapped rows are joined into one string and the table's short stage notation is
 * expanded to HTML, so that each expected result fits in one field. The second test looks at the
 * parsed parts directly.
 */
#include "presenter/chords.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/html_escape.h"

namespace zx::presenter {
namespace {

// One row of web/tests/chord_cases.tsv, the table the pages' chord script is checked against too.
struct ChordCase {
  std::string kind;  // strip, wrap or stage
  std::string line;
  std::string argument;
  std::string server;
  std::size_t line_number = 0;
};

// Empty fields are kept: "a", two tabs and "b" give three fields, and a trailing tab gives an
// empty last one. The field count can therefore be checked exactly.
std::vector<std::string> split_tabs(const std::string& row) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab = row.find('\t'); tab != std::string::npos; tab = row.find('\t', start)) {
    fields.push_back(row.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(row.substr(start));
  return fields;
}

std::vector<ChordCase> read_chord_cases() {
  std::ifstream in(std::string(ZX_WEB_TESTS_DIR) + "/chord_cases.tsv", std::ios::binary);
  EXPECT_TRUE(in) << "chord_cases.tsv not found";
  std::vector<ChordCase> cases;
  std::string row;
  std::size_t number = 0;
  while (std::getline(in, row)) {
    // Counted before the skip below, so that blank and "#" rows are included and the number
    // matches the file.
    ++number;
    if (row.empty() || row.starts_with("#")) continue;
    const std::vector<std::string> fields = split_tabs(row);
    EXPECT_EQ(fields.size(), 5u) << "line " << number;
    // The fifth field must be there but is not stored; a row of another length has failed already
    // and is left out so that the indexing below stays in range.
    if (fields.size() != 5) continue;
    cases.push_back({fields[0], fields[1], fields[2], fields[3], number});
  }
  return cases;
}

// "{A}Amazing {E}grace" as the stage line markup.
std::string stage_html(const std::string& notation) {
  std::string html = "<p class=\"lyric\">";
  // Text before the first brace is dropped, so a chunk without a chord has to be written with
  // empty braces, as in "{}Amazing".
  std::size_t at = notation.find('{');
  while (at != std::string::npos) {
    const std::size_t close = notation.find('}', at);
    const std::size_t next = notation.find('{', close);
    html += "<span class=\"chunk\"><i class=\"ch\">" + escape_html(notation.substr(at + 1, close - at - 1)) + "</i>" +
            escape_html(notation.substr(close + 1, next == std::string::npos ? std::string::npos : next - close - 1)) +
            "</span>";
    at = next;
  }
  return html + "</p>";
}

std::string joined_rows(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& row : rows) out += (out.empty() ? "" : "|") + row;
  return out;
}

TEST(Chords, SharedCaseTable) {
  const std::vector<ChordCase> cases = read_chord_cases();
  // Keeps a missing or nearly empty table from passing with hardly a case run.
  ASSERT_GT(cases.size(), 20u);
  for (const ChordCase& c : cases) {
    SCOPED_TRACE("chord_cases.tsv line " + std::to_string(c.line_number) + ": " + c.line);
    if (c.kind == "strip") {
      EXPECT_EQ(strip_chords(c.line), c.server);
    } else if (c.kind == "wrap") {
      EXPECT_EQ(joined_rows(wrap_chord_lines(c.line, static_cast<std::uint8_t>(std::stoi(c.argument)))), c.server);
    } else if (c.kind == "stage") {
      EXPECT_EQ(render_lyrics_html(c.line, std::stoi(c.argument)), stage_html(c.server));
    } else {
      ADD_FAILURE() << "unknown kind " << c.kind;
    }
  }
}

TEST(Chords, ParsedValuesKeepAccidentalAndSuffix) {
  EXPECT_EQ(parse_chord("Cb"), (ParsedChord{-1, true, ""}));
  EXPECT_EQ(parse_chord("B#"), (ParsedChord{12, false, ""}));
  EXPECT_EQ(parse_chord("C#m7b5"), (ParsedChord{1, false, "m7b5"}));
  EXPECT_EQ(parse_chord("Cmaj7(#11)"), (ParsedChord{0, false, "maj7(#11)"}));
  EXPECT_EQ(parse_chord(""), std::nullopt);
  EXPECT_EQ(parse_chord("C("), std::nullopt);
  const auto token = parse_chord_token("Bb/D");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->head, (ParsedChord{10, true, ""}));
  EXPECT_EQ(token->bass, (BassNote{2, false}));
  // "C(", 21 times "C" and ")" make 24 bytes, the longest token accepted; the next line has one
  // "C" more and must fail on length alone.
  EXPECT_EQ(parse_chord_token(std::string(24, 'C').replace(0, 2, "C(").replace(23, 1, ")")).has_value(), true);
  EXPECT_EQ(parse_chord_token(std::string(25, 'C').replace(0, 2, "C(").replace(24, 1, ")")).has_value(), false);
}

}  // namespace
}  // namespace zx::presenter
