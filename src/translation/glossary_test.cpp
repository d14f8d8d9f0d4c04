#include "translation/glossary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/temp_data_dir.h"

namespace zx::translation {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// "ok:<lang>:<n entries>" or the error's text.
std::string outcome(const Result<GlossaryFile, GlossaryError>& result) {
  if (!result) return display_text(result.error());
  return "ok:" + result->lang + ":" + std::to_string(result->term.size());
}

TEST(ParseGlossary, AcceptsTheFormAndItsFreedoms) {
  const struct {
    std::string_view text;
    std::string_view outcome;
  } cases[] = {
      {"lang = \"es\"\n", "ok:es:0"},
      {"lang = \" fa \"\n[[term]]\nsource = \"nåd\"\ntarget = \"x\"\n", "ok:fa:1"},
      {"# kommentar\nlang=\"ar\"\n[[term]]\nverified = true\ntarget = \"b\" # efter\nsource = \"a\"\n\n", "ok:ar:1"},
      // Inline tables load here (the review refuses them).
      {"lang = \"fa\"\nterm = [{source = \"a\", target = \"b\"}, {source = \"c\", target = \"d\"}]\n", "ok:fa:2"},
      {"lang = \"\"\n", "ok::0"},
      {"lang = \"fa\"\n[[term]]\nsource = \"Guds rike\"\ntarget = \"x\"\n[[term]]\nsource = \"Guds  rike\"\ntarget = \"y\"\n",
       "ok:fa:2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome(parse_glossary(c.text)), c.outcome);
  }
}

TEST(ParseGlossary, KeepsSourceAndTargetAsWritten) {
  auto glossary = parse_glossary("lang = \"fa\"\n[[term]]\nsource = \" nåd \"\ntarget = \"\\tx \"\n");
  ASSERT_TRUE(glossary) << display_text(glossary.error());
  ASSERT_EQ(glossary->term.size(), 1u);
  EXPECT_EQ(glossary->term[0], (Term{" nåd ", "\tx ", false}));
}

TEST(ParseGlossary, RefusalsCarryTheReasonWithLineAndColumn) {
  const struct {
    std::string_view text;
    std::string_view pattern;  // regular expression over the whole text
  } cases[] = {
      {"[[term]]\nsource = \"a\"\ntarget = \"b\"\n", "ogiltig ordlista: missing field `lang` at line 1 column 1"},
      {"lang = \"fa\"\n[[term]]\nsource = \"a\"\n", "ogiltig ordlista: missing field `target` at line 2 column 1"},
      {"lang = \"fa\"\n[[term]]\nsource = \"a\"\ntarget = \"b\"\nverified = \"ja\"\n",
       "ogiltig ordlista: invalid type: string \"ja\", expected a boolean at line 5 column 12"},
      {"lang = \"fa\"\n[[term]]\nsource = \"a\"\ntarget = \"b\"\nnote = \"x\"\n",
       "ogiltig ordlista: unknown field `note`, expected one of `source`, `target`, `verified` at line 5 column 1"},
      {"lang = \"fa\"\nversion = 2\n", "ogiltig ordlista: unknown field `version`, expected one of `lang`, `term` at line 2 column 1"},
      {"lang = 5\n", "ogiltig ordlista: invalid type: integer `5`, expected a string at line 1 column 8"},
      {"lang = \"fa\"\nterm = \"x\"\n", "ogiltig ordlista: invalid type: string \"x\", expected a sequence at line 2 column 8"},
      {"lang = \"fa\"\nlang = \"ar\"\n", "ogiltig ordlista: .+ at line 2 column .+"},
      {"lang = \"fa\"\n[[term]]\nsource = \"a\"\nsource = \"b\"\ntarget = \"c\"\n", "ogiltig ordlista: .+ at line 4 column .+"},
      {"lang = \"fa\n", "ogiltig ordlista: .+ at line 1 column .+"},
      {"lang = \"fa\"\n[[term]]\nsource = \"a\"\ntarget = \"   \"\n[[term]]\nsource = \"c\"\ntarget = \"d\"\n",
       "rad 1 i ordlistan saknar källterm eller målterm"},
      {"lang = \"fa\"\n[[term]]\nsource = \"a\"\ntarget = \"b\"\n[[term]]\nsource = \"c\"\ntarget = \"d\"\n"
       "[[term]]\nsource = \"   \"\ntarget = \"e\"\n",
       "rad 3 i ordlistan saknar källterm eller målterm"},
      {"lang = \"fa\"\n[[term]]\nsource = \"Guds rike\"\ntarget = \"b\"\n[[term]]\nsource = \" guds RIKE\"\ntarget = \"d\"\n",
       "källtermen \" guds RIKE\" finns två gånger"},
      {"lang = \"fa\"\n[[term]]\nsource = \"Nåd\"\ntarget = \"b\"\n[[term]]\nsource = \" nåd\"\ntarget = \"d\"\n",
       "källtermen \" nåd\" finns två gånger"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(outcome(parse_glossary(c.text)), MatchesRegex(std::string(c.pattern)));
  }
}

TEST(LoadGlossaryFile, ChecksTheLanguageAndReportsReadFailures) {
  testing::TempDataDir dir;
  const auto fa = dir.write("fa.toml", "lang = \" fa \"\n");
  EXPECT_EQ(outcome(load_glossary_file(fa, "fa")), "ok:fa:0");
  const auto wrong = dir.write("ar.toml", "lang = \"FA\"\n");
  EXPECT_EQ(outcome(load_glossary_file(wrong, "ar")), "ordlistan " + wrong.string() + " gäller FA, inte ar");
  const auto missing = dir / "es.toml";
  EXPECT_THAT(outcome(load_glossary_file(missing, "es")),
              MatchesRegex("kunde inte läsa ordlistan: " + missing.string() + ": .+"));
  const auto latin1 = dir.write("x.toml", "lang = \"\xe5\"\n");
  EXPECT_THAT(outcome(load_glossary_file(latin1, "x")), HasSubstr("kunde inte läsa ordlistan: " + latin1.string()));
  EXPECT_THAT(outcome(load_glossary_file(dir.path(), "x")), HasSubstr("kunde inte läsa ordlistan: "));
}

}  // namespace
}  // namespace zx::translation
