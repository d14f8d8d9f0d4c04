/*
 * Checks that Bible references are picked out of running text with exact byte positions, and that
 * their verses are then looked up in the modules of a wanted language. The finds are rendered as
 * one string, so a table row states text, offsets and parsed reference together, and an empty
 * string means nothing was found. The lookup tests take their references from the finder, so they
 * depend on it working.
 */
#include "translation/spoken_references.h"

#include <gtest/gtest.h>

namespace zx::translation {
namespace {

// Each found reference as "text@start-end=Book chapter:verse-verse".
std::string found_text(std::string_view text) {
  std::string out;
  for (const auto& found : find_spoken_references(text)) {
    if (!out.empty()) out += " | ";
    out += found.text + "@" + std::to_string(found.start) + "-" + std::to_string(found.end) + "=" +
           format_bible_reference(found.reference);
  }
  return out;
}

// Offsets count bytes: in "Läs 1 Johannes 4:7-8." the ä takes two, so the numeral starts at 5, and
// the 16 bytes up to the last digit end at 21, before the full stop.
TEST(FindSpokenReferences, Table) {
  const struct {
    std::string_view text;
    std::string_view found;
  } cases[] = {
      {"Johannes 3:16 säger", "Johannes 3:16@0-13=Joh 3:16"},
      {"Läs 1 Johannes 4:7-8.", "1 Johannes 4:7-8@5-21=1 Joh 4:7-8"},
      {"som Johannes 3:16, och", "Johannes 3:16@4-17=Joh 3:16"},
      {"\u201DJohannes 3:16\u201D", ""},  // the book word holds a quotation mark
      {"Johannes 3:16\u201D", "Johannes 3:16@0-13=Joh 3:16"},
      {"Johannes 3:16\u00BB!", "Johannes 3:16@0-13=Joh 3:16"},
      {"Johannes 3:16?\").", "Johannes 3:16@0-13=Joh 3:16"},
      {"Johannes 3", ""},
      {"Johannes 3:1234", ""},
      {"Johannes 1234:1", ""},
      {"Johannes 3:16a", ""},
      {"Johannes 3:16-", ""},
      {"Johannes 3:16-1000", ""},
      {"Johannes 316", ""},
      {"J 3:16", ""},
      {"Joh2 3:16", ""},
      {"Jo-h 3:16", ""},
      {"vi 3:16", ""},
      {"Joh 3:16 och Rom 8:28", "Joh 3:16@0-8=Joh 3:16 | Rom 8:28@13-21=Rom 8:28"},
      {"2 Kor 5:17", "2 Kor 5:17@0-10=2 Kor 5:17"},
      // "4" is no book numeral: the book word alone is tried.
      {"4 Johannes 3:16", "Johannes 3:16@2-15=Joh 3:16"},
      // Byte offsets after non-ASCII text; white space as Unicode defines it.
      {"Läs nu\u00A0Johannes 3:16", "Johannes 3:16@9-22=Joh 3:16"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(found_text(c.text), c.found);
  }
}

TEST(FindSpokenReferences, AbbreviationFullStopPassesTheBookTestAndStaysInTheCandidate) {
  // The parser decides whether "Joh. 3:16" is a reference; whatever it says, the full stop is kept.
  for (const auto& found : find_spoken_references("Se Joh. 3:16 idag")) {
    EXPECT_EQ(found.text, "Joh. 3:16");
    EXPECT_EQ(found.start, 3u);
  }
}

bibles::BibleModule module_with(std::string lang, std::vector<bibles::StoredVerse> verses) {
  bibles::BibleModule module;
  // The id has to be built before the next line moves lang away.
  module.id = "m-" + lang;
  module.lang = std::move(lang);
  module.verses = std::move(verses);
  return module;
}

TEST(ResolveReferenceText, FirstModuleInTheLanguageThatHoldsTheVerses) {
  const std::vector<bibles::BibleModule> modules = {
      module_with("sv", {{"john", 3, 16, "Ty så älskade Gud världen"}}),
      module_with("fa", {{"john", 3, 15, "x"}}),
      module_with("fa", {{"john", 3, 16, "A"}, {"john", 3, 17, "B"}, {"john", 3, 18, "C"}}),
      module_with("fa", {{"john", 3, 16, "later"}}),
  };
  const auto john = find_spoken_references("Johannes 3:16-17");
  ASSERT_EQ(john.size(), 1u);
  // The first "fa" module holds only verse 15 and is passed over; the second gives 16 and 17 but
  // not 18, and the one after it is not reached.
  EXPECT_EQ(resolve_reference_text(modules, "fa", john[0].reference), "A B");
  // The "sv" module lacks verse 17: the part of the range it holds is enough.
  EXPECT_EQ(resolve_reference_text(modules, "sv", john[0].reference), "Ty så älskade Gud världen");
  EXPECT_EQ(resolve_reference_text(modules, "ar", john[0].reference), std::nullopt);
  EXPECT_EQ(resolve_reference_text({}, "fa", john[0].reference), std::nullopt);
  const auto romans = find_spoken_references("Rom 8:28");
  ASSERT_EQ(romans.size(), 1u);
  // There are "fa" modules, but none holds this verse, which gives the same nullopt as a language
  // without modules.
  EXPECT_EQ(resolve_reference_text(modules, "fa", romans[0].reference), std::nullopt);
}

}  // namespace
}  // namespace zx::translation
