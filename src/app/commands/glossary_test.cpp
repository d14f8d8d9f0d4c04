// The `glossary` commands end to end through the built program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands/command_fixture.h"

namespace zx::app::commands {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class GlossaryCommands : public CommandFixture {};

// The sheet starts with a UTF-8 byte order mark and has CRLF line ends. The last column is left
// empty for the reviewer to fill in.
constexpr std::string_view kSheet =
    "\xEF\xBB\xBFspråk,källterm,målterm,kommentar,bekräftad\r\n"
    "es,nåd,gracia,kyrkord,\r\n";

TEST_F(GlossaryCommands, ExportToTheTerminalAndToAFile) {
  write("glossary/es.toml", "lang = \"es\"\n[[term]]\nsource = \"nåd\" # kyrkord\ntarget = \"gracia\"\n");
  // Without `--dir` the folder "glossary" is read, which is why this run and the next give the
  // same sheet. The comment after the source term in the TOML file becomes the "kommentar" column.
  auto result = run({"glossary", "export-review"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, kSheet);
  EXPECT_EQ(result.err, "");

  result = run({"glossary", "export-review", "--dir", "glossary", "--out", "granska.csv"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read(path("granska.csv")), kSheet);
}

// The folder "tom" is not created, and it gives the same message as one without unverified
// entries.
TEST_F(GlossaryCommands, ExportWithNothingToReviewFails) {
  auto result = run({"glossary", "export-review", "--dir", "tom", "--out", "granska.csv"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "fel: ingen overifierad post i tom\n");
  EXPECT_FALSE(std::filesystem::exists(path("granska.csv")));
}

TEST_F(GlossaryCommands, ImportPrintsCountsAndNotes) {
  const auto fa = write("g/fa.toml", "lang = \"fa\"\n[[term]]\nsource = \"nåd\"\ntarget = \"x\"\n");
  // Semicolons are accepted as well as commas. The first row confirms a changed term, the second
  // names a language without a glossary, and the third has no "ja". The last two are the skipped
  // ones, but only the unknown language gets a note, as "rad 3" because the header counts as row
  // 1.
  write("svar.csv", "språk;källterm;målterm;kommentar;bekräftad\nfa;nåd;فیض;;ja\nsv;nåd;;;ja\nfa;frid;;;\n");
  auto result = run({"glossary", "import-review", "svar.csv", "--dir", "g"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "1 poster bekräftade (verified = true), 0 oförändrade, 2 rader hoppades över\n");
  EXPECT_EQ(result.err, "fa: \"nåd\" ändrad från \"x\" till \"فیض\"\nrad 3: okänt språk \"sv\"\n");
  // The target is replaced where it stands and the mark is added as a line of its own after it;
  // the rest of the file is kept.
  EXPECT_EQ(read(fa),
            "lang = \"fa\"\n[[term]]\nsource = \"nåd\"\ntarget = \"فیض\"\n"
            "verified = true # granskad av modersmålstalare\n");
}

TEST_F(GlossaryCommands, ImportOfAMissingOrBrokenSheet) {
  auto result = run({"glossary", "import-review", "saknas.csv"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, StartsWith("fel: saknas.csv: "));
  EXPECT_THAT(result.err, HasSubstr("filen finns inte"));

  // The literal is split after \xe5 because a hex escape takes in every hex digit that follows,
  // and "d" is one.
  write("latin1.csv", "fa,n\xe5" "d,,,ja\n");
  result = run({"glossary", "import-review", "latin1.csv"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "fel: latin1.csv: filen är inte giltig UTF-8-text\n");
}

}  // namespace
}  // namespace zx::app::commands
