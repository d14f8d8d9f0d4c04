/*
 * Checks the credit readers with tables of small JSON documents and the values expected from them.
 * The main table runs read_item_credits on single sources and on competing ones, and so exercises
 * classify_footer_line as well. The smaller tests call the text helpers and item_source directly.
 * The table loops set a SCOPED_TRACE, so a failure names its row.
 */
#include "services/zintra_credits.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zx::services {
namespace {

using nlohmann::json;

// Parsing throws on malformed JSON, so a typing error in a row fails the test instead of passing
// as a header without credits.
json parse(const char* text) { return json::parse(text); }

TEST(ReadItemCredits, HeaderKeysAuditAndFooter) {
  const struct {
    const char* name;
    const char* header;
    const char* title;
    SongCredits credits;
  } cases[] = {
      {"number", R"({"ccli_number": 22025})", "T", {std::nullopt, std::nullopt, "22025"}},
      {"labelled text", R"({"ccli_number": "CCLI Song # 22025"})", "T", {std::nullopt, std::nullopt, "22025"}},
      {"empty first key, second key", R"({"ccli_number": "  ", "ccli_no": "77"})", "T",
       {std::nullopt, std::nullopt, "77"}},
      {"third key", R"({"ccli_number": true, "ccliNo": 5})", "T", {std::nullopt, std::nullopt, "5"}},
      {"label only", R"({"ccli_number": "CCLI"})", "T", {std::nullopt, std::nullopt, ""}},
      {"any text", R"({"ccli_number": "abc"})", "T", {std::nullopt, std::nullopt, "abc"}},
      {"fraction", R"({"ccli_number": 1.5, "copyright": 2001})", "T", {std::nullopt, "2001", "1.5"}},
      {"audit", R"({"audit": ["Lovsång", "Författare A", "Public Domain", "22025"]})", "T",
       {"Författare A", "Public Domain", "22025"}},
      {"audit under header keys", R"({"copyright": "© 2001 Förlaget", "ccli_no": "1",
        "audit": ["Lovsång", "Författare A", "Public Domain", "22025"]})",
       "T", {"Författare A", "© 2001 Förlaget", "1"}},
      {"audit of two", R"({"audit": ["x", " A "]})", "T", {"A", std::nullopt, std::nullopt}},
      {"audit entry that is an array", R"({"audit": ["x", ["A"], "C"]})", "T", {std::nullopt, "C", std::nullopt}},
      {"audit number with label", R"({"audit": ["x", "", "", "CCLI #9"]})", "T", {std::nullopt, std::nullopt, "9"}},
      {"audit not an array", R"({"audit": {"1": "A"}})", "T", {}},
      {"footer lines", R"({"footer": ["Lovsång", "Författare A", "© Public Domain", "CCLI Song # 22025"]})",
       "lovsång", {"Författare A", "© Public Domain", "22025"}},
      {"first authors line wins", R"({"footer": ["Text: A", "Musik: B"]})", "T", {"Text: A", std::nullopt, std::nullopt}},
      {"licence line is authors", R"({"footer": ["CCLI-licens 11111"]})", "T",
       {"CCLI-licens 11111", std::nullopt, std::nullopt}},
      {"licence line after authors dropped", R"({"footer": ["A", "CCLI-licens 11111"]})", "T",
       {"A", std::nullopt, std::nullopt}},
      {"english licence", R"({"footer": ["CCLI Licence 11111"]})", "T", {std::nullopt, std::nullopt, "11111"}},
      {"colon", R"({"footer": ["CCLI: 12345"]})", "T", {std::nullopt, std::nullopt, "12345"}},
      {"bare number", R"({"footer": ["12345"]})", "T", {std::nullopt, std::nullopt, "12345"}},
      {"swedish copyright", R"({"footer": ["Upphovsrätt: Förlaget", "(C) 2004 Förlaget"]})", "T",
       {std::nullopt, "Upphovsrätt: Förlaget", std::nullopt}},
      {"(c)", R"({"footer": [" (C) 2004 Förlaget "]})", "T", {std::nullopt, "(C) 2004 Förlaget", std::nullopt}},
      {"one string with a line feed", R"({"footer": "Lovsång\nFörfattare A"})", "Lovsång",
       {"Lovsång\nFörfattare A", std::nullopt, std::nullopt}},
      {"non-strings passed over", R"({"footer": [1, null, "A"]})", "T", {"A", std::nullopt, std::nullopt}},
      {"footer under header keys", R"({"ccli_number": "1", "footer": ["CCLI 2", "B"]})", "T", {"B", std::nullopt, "1"}},
      {"title case of ASCII only", R"({"footer": ["VÄLKOMMEN", "Info"]})", "välkommen",
       {"VÄLKOMMEN", std::nullopt, std::nullopt}},
      {"not an object", R"(["ccli_number", 1])", "T", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_item_credits(parse(c.header), c.title), c.credits);
  }
}

// "CCLI #-: 8" loses the label "ccli #" first and then "-", ":" and the space one by one. "CCLIX
// 5" shows that a label needs no word boundary after it, and "Song 5" that text without a label
// comes back whole.
TEST(StripCcliPrefix, Labels) {
  const struct {
    const char* text;
    const char* stripped;
  } cases[] = {
      {"CCLI Song # 22025", "22025"}, {"ccli song no: 1", "1"}, {"CCLI No. 7", "7"}, {"CCLI no 7", "7"},
      {"CCLI #-: 8", "8"},            {"CCLI", ""},             {"  42  ", "42"},   {"Song 5", "Song 5"},
      {"CCLIX 5", "X 5"},             {"ccli\u00A0 # 3", "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(strip_ccli_prefix(c.text), c.stripped);
  }
  // The digit between 2 and 3 is not ASCII. Its UTF-8 bytes all lie above the ASCII range, so none
  // of them passes as a digit.
  EXPECT_EQ(digits_only("a1b2٣3"), "123");
}

// Numbers come back as their JSON text with sign and fraction kept, while strings are trimmed.
TEST(JsonValueText, Kinds) {
  EXPECT_EQ(json_value_text(json(22025)), "22025");
  EXPECT_EQ(json_value_text(json(-3)), "-3");
  EXPECT_EQ(json_value_text(json(2.5)), "2.5");
  EXPECT_EQ(json_value_text(json(" x ")), "x");
  // Blank strings must give no value, not "", since read_item_credits moves on to its next source
  // only when there is none.
  for (const json& nothing : {json(""), json(" \t"), json(true), json(nullptr), json::array(), json::object()}) {
    // These values have no row name, so their JSON text labels a failure.
    SCOPED_TRACE(nothing.dump());
    EXPECT_EQ(json_value_text(nothing), std::nullopt);
  }
}

// The same credits go to every row, so a kind other than Songs that wrongly took the authors would
// show "Författare". The "one string" row keeps its inner line feed, as just the ends are trimmed.
TEST(ItemSource, ByKind) {
  const SongCredits credits{"Författare", std::nullopt, std::nullopt};
  const struct {
    const char* name;
    const char* header;
    model::ServiceItemKind kind;
    std::optional<std::string> source;
  } cases[] = {
      {"songs take the authors", R"({"footer": ["Välkommen", "Info"]})", model::ServiceItemKind::Songs, "Författare"},
      {"custom takes the first line", R"({"footer": ["Välkommen", "Info"]})", model::ServiceItemKind::Custom,
       "Välkommen"},
      {"blank and other lines skipped", R"({"footer": [" ", 3, " Info "]})", model::ServiceItemKind::Images, "Info"},
      {"one string", R"({"footer": " Rad\nrad "})", model::ServiceItemKind::Custom, "Rad\nrad"},
      {"blank string", R"({"footer": "  "})", model::ServiceItemKind::Custom, std::nullopt},
      {"no footer", R"({})", model::ServiceItemKind::Bibles, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(item_source(parse(c.header), c.kind, credits), c.source);
  }
  // A song without authors has no source line.
  EXPECT_EQ(item_source(parse("{}"), model::ServiceItemKind::Songs, SongCredits{}), std::nullopt);
}

}  // namespace
}  // namespace zx::services
