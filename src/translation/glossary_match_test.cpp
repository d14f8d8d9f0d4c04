/*
 * Checks the matcher through its public functions, with each result written as one string of byte
 * spans and targets, so a table row shows text and outcome side by side. The rows cover word
 * boundaries, case folding, trimming, overlapping terms and order; two further tests cover the
 * filter on unverified entries and repeated use of one matcher.
 */
#include "translation/glossary_match.h"

#include <gtest/gtest.h>

namespace zx::translation {
namespace {

// Fills the struct directly, so no rule of validate_glossary applies to the entries used here.
GlossaryFile glossary_of(std::vector<Term> terms) { return GlossaryFile{"fa", std::move(terms)}; }
Term verified(std::string source, std::string target) { return {std::move(source), std::move(target), true}; }

// "start-end=target" per match.
std::string spans(const GlossaryFile& glossary, std::string_view text, bool include_unverified = false) {
  std::string out;
  for (const auto& m : find_glossary_terms(glossary, text, include_unverified)) {
    if (!out.empty()) out += " ";
    out += std::to_string(m.start) + "-" + std::to_string(m.end) + "=" + m.target;
  }
  return out;
}

TEST(FindGlossaryTerms, Table) {
  // The spaces around the target show that the match carries it trimmed.
  const auto nad = glossary_of({verified("nåd", " NÅD ")});
  const auto psalm = glossary_of({verified("Psalm", "P")});
  const auto rike = glossary_of({verified("rike", "R"), verified("Guds rike", "GR")});
  const auto jesus = glossary_of({verified("Jesus", "J")});
  // Both sources fold to the same key, so the result shows that the earlier entry wins.
  const auto same_length = glossary_of({verified("ab cd", "first"), verified("ab CD", "second")});
  const auto spaced = glossary_of({verified("  amen ", "A")});
  const auto istanbul = glossary_of({verified("istanbul", "I")});
  const struct {
    const GlossaryFile* glossary;
    std::string_view text;
    std::string_view spans;
  } cases[] = {
      {&nad, "", ""},
      {&nad, "Guds nåd, amen", "5-9=NÅD"},
      {&nad, "nådens gåva", ""},
      {&nad, "NÅD", "0-4=NÅD"},
      {&psalm, "Psalm1", ""},
      {&psalm, "Psalm-1", "0-5=P"},
      {&psalm, "_Psalm_", "1-6=P"},
      {&psalm, "'Psalm'", "1-6=P"},
      {&jesus, "JESUS lever", "0-5=J"},
      {&rike, "rike och Guds rike", "0-4=R 9-18=GR"},
      {&rike, "Guds  rike", "6-10=R"},
      {&rike, "Guds\nrike", "5-9=R"},
      {&same_length, "ab cd", "0-5=first"},
      {&spaced, "amen och amen", "0-4=A 9-13=A"},
      // U+0130 folds to a plain i: the key matches "İstanbul" (9 bytes).
      {&istanbul, "till İstanbul.", "5-14=I"},
      {&nad, "Hälsningar: nåd", "13-17=NÅD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Offsets count bytes: in "Hälsningar: nåd" the ä takes two, so the term starts at 13, not 12.
    EXPECT_EQ(spans(*c.glossary, c.text), c.spans);
  }
}

TEST(FindGlossaryTerms, UnverifiedEntriesOnlyWhenAsked) {
  const auto glossary = glossary_of({{"nåd", "N", false}, {"Guds nåd", "GN", false}, verified("amen", "A")});
  EXPECT_EQ(spans(glossary, "Guds nåd amen"), "10-14=A");
  // With both entries let in, the longer "Guds nåd" claims the text and "nåd" gets no span of its
  // own.
  EXPECT_EQ(spans(glossary, "Guds nåd amen", true), "0-9=GN 10-14=A");
  EXPECT_EQ(spans(glossary_of({{"nåd", "N", false}}), "nåd"), "");
  EXPECT_EQ(spans(glossary_of({}), "nåd"), "");
}

TEST(FindGlossaryTerms, MatcherGivesTheSameAnswersAgain) {
  const auto glossary = glossary_of({verified("rike", "R"), verified("Guds rike", "GR")});
  // One matcher serves all three rounds, so anything terms_in left behind would show in the
  // second.
  GlossaryMatcher matcher(glossary, false);
  for (int i = 0; i < 3; ++i) {
    auto matches = matcher.terms_in("Guds rike och rike");
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0], (GlossaryMatch{0, 9, "GR"}));
    EXPECT_EQ(matches[1], (GlossaryMatch{14, 18, "R"}));
  }
}

}  // namespace
}  // namespace zx::translation
