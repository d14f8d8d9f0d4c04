// The `bible` commands end to end through the built program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands/command_fixture.h"

namespace zx::app::commands {
namespace {

using ::testing::StartsWith;

class BibleCommands : public CommandFixture {};

TEST_F(BibleCommands, ParseRefPrintsTheReferenceAndTheEnglishBook) {
  const struct {
    std::string reference;
    std::string out;
  } cases[] = {
      {"Joh 3:16", "Joh 3:16 (John)\n"},
      {"johannes 3:16-18", "Joh 3:16-18 (John)\n"},
      {"Joh 3", "Joh 3:1-65535 (John)\n"},
      {"1 Mos 1:1-1", "1 Mos 1:1 (Genesis)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    auto result = run({"bible", "parse-ref", c.reference});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(BibleCommands, ParseRefRefusals) {
  const struct {
    std::string reference;
    std::string err;
  } cases[] = {
      {"Xyz 3:16", "fel: okänd bibelbok: Xyz\n"},
      {"Joh", "fel: kunde inte tolka bibelreferens: Joh\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    auto result = run({"bible", "parse-ref", c.reference});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace zx::app::commands
