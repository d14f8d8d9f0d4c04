// The `ccli` commands end to end through the built program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands/command_fixture.h"
#include "core/testing/http_client_peer.h"

namespace zx::app::commands {
namespace {

using ::testing::StartsWith;

constexpr std::string_view kNoLicence =
    "licens: (saknas — ccli set-license NUMMER --data DIR)\nsånger i loggen: 0\nsaknar CCLI-nummer: 0\n";

constexpr std::string_view kUsageLog = R"({"events":[
  {"unix":1733050000,"date":"2024-12-01","service":"Söndag","title":"Härlig är jorden","authors":"B. S. Ingemann",
   "copyright":"PD","ccli":"123","times":1},
  {"unix":1733050100,"date":"2024-12-01","service":"Söndag","title":"Egen sång, ny","authors":"","times":1}]})";

class CcliCommands : public CommandFixture {};

// "12345" is not blank, so set-license too gets past its own check of the number and fails on the
// folder like the others.
TEST_F(CcliCommands, WithoutADataFolderEachSubcommandFailsWithTheHint) {
  const std::vector<std::vector<std::string>> commands = {
      {"ccli", "status"}, {"ccli", "report"}, {"ccli", "submit"}, {"ccli", "set-license", "12345"}};
  for (const auto& args : commands) {
    // The subcommand's name marks which of the four commands a failure belongs to.
    SCOPED_TRACE(args[1]);
    auto result = run(args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "fel: ange --data ./voved-data (eller ZINTRA_DATA) för CCLI-rapporten\n");
  }
}

TEST_F(CcliCommands, StatusOfTheOptionOrOfZintraData) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
  } cases[] = {
      {"option", {"ccli", "status", "--data", "d"}, {}},
      {"environment", {"ccli", "status"}, {{"ZINTRA_DATA", "d"}}},
      {"option before environment", {"ccli", "status", "--data", "d"}, {{"ZINTRA_DATA", "annan"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run(c.args, c.env);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, kNoLicence);
    EXPECT_EQ(result.err, "");
    // Even a command that only shows the status creates the media folder, as a part of opening the
    // store.
    EXPECT_TRUE(std::filesystem::is_directory(path("d/media")));
    EXPECT_FALSE(std::filesystem::exists(path("annan")));
  }
}

TEST_F(CcliCommands, StatusListsTheLoggedUses) {
  write("d/ccli-usage.json", std::string(kUsageLog));
  auto result = run({"ccli", "status", "--data", "d"});
  EXPECT_EQ(result.exit_code, 0);
  // Both events count as logged, and the one without a "ccli" field also counts as missing its
  // number. It is listed with a dash in the brackets instead of being left out.
  EXPECT_EQ(result.out,
            "licens: (saknas — ccli set-license NUMMER --data DIR)\n"
            "sånger i loggen: 2\n"
            "saknar CCLI-nummer: 1\n"
            "  2024-12-01  Härlig är jorden  [123]  Söndag\n"
            "  2024-12-01  Egen sång, ny  [—]  Söndag\n");
}

TEST_F(CcliCommands, ReportGoesToStandardOutputOrToTheFile) {
  write("d/ccli-usage.json", std::string(kUsageLog));
  const std::string csv =
      "Date,Service,Song Title,Authors,Copyright,CCLI Song No,Times Used\n"
      "2024-12-01,Söndag,Härlig är jorden,B. S. Ingemann,PD,123,1\n"
      "2024-12-01,Söndag,\"Egen sång, ny\",,,,1\n";
  auto to_stdout = run({"ccli", "report", "--data", "d"});
  EXPECT_EQ(to_stdout.exit_code, 0);
  EXPECT_EQ(to_stdout.out, csv);

  // With `--out` the CSV goes to the file and standard output gets just the notice. The same `csv`
  // text is compared in both runs, so the two ways out cannot drift apart.
  auto to_file = run({"ccli", "report", "--data", "d", "--out", "rapport.csv"});
  EXPECT_EQ(to_file.exit_code, 0);
  EXPECT_EQ(to_file.out, "skrev rapport.csv\n");
  EXPECT_EQ(read(path("rapport.csv")), csv);
}

// Each case saves the licence and then reads it back with a separate `ccli status` run, so the
// values must have reached the disk. The status has a line for the church or the address only when
// one is stored, which is how the ignored variable shows: its case expects the licence line alone.
TEST_F(CcliCommands, SetLicenseStoresNumberChurchAndAddress) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string status;
  } cases[] = {
      {"options",
       {"ccli", "set-license", "12345", "--data", "d", "--church", "Betlehemskyrkan", "--report-url",
        "https://rapport.example/ccli"},
       {},
       "licens: 12345\nförsamling: Betlehemskyrkan\nrapport-URL: https://rapport.example/ccli\n"},
      {"environment",
       {"ccli", "set-license", "12345", "--data", "d"},
       {{"ZINTRA_CCLI_CHURCH", "Missionskyrkan"}, {"ZINTRA_CCLI_REPORT_URL", "https://r.example/"}},
       "licens: 12345\nförsamling: Missionskyrkan\nrapport-URL: https://r.example/\n"},
      {"option before environment",
       {"ccli", "set-license", "12345", "--data", "d", "--church", "Vald"},
       {{"ZINTRA_CCLI_CHURCH", "Miljö"}},
       "licens: 12345\nförsamling: Vald\n"},
      {"environment not UTF-8 is ignored",
       {"ccli", "set-license", "12345", "--data", "d"},
       {{"ZINTRA_CCLI_CHURCH", "Kyrk\xff"}},
       "licens: 12345\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Values that are not given keep what is stored, so without a fresh folder the church of one
    // case would show up in the next.
    std::filesystem::remove_all(path("d"));
    auto result = run(c.args, c.env);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "sparade CCLI-licens 12345 i d\n");
    EXPECT_EQ(result.err, "");
    auto status = run({"ccli", "status", "--data", "d"});
    EXPECT_EQ(status.out, c.status + "sånger i loggen: 0\nsaknar CCLI-nummer: 0\n");
  }
}

// The number is stored trimmed, but the message repeats it as typed: " 222 " gives two spaces on
// either side in the output and "222" in the status. The blank church leaves "Kyrkan" as it was.
TEST_F(CcliCommands, SetLicenseKeepsStoredValuesThatAreNotGiven) {
  ASSERT_EQ(run({"ccli", "set-license", "111", "--data", "d", "--church", "Kyrkan"}).exit_code, 0);
  auto result = run({"ccli", "set-license", " 222 ", "--data", "d", "--church", "  "});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "sparade CCLI-licens  222  i d\n");
  EXPECT_THAT(run({"ccli", "status", "--data", "d"}).out, StartsWith("licens: 222\nförsamling: Kyrkan\n"));
}

TEST_F(CcliCommands, BlankLicenceIsRefusedAndNothingChanges) {
  ASSERT_EQ(run({"ccli", "set-license", "111", "--data", "d"}).exit_code, 0);
  // The file is compared byte for byte, so a rewrite with other content would be noticed, not just
  // a changed licence.
  const std::string before = read(path("d/ccli.json"));
  for (const std::string number : {"", "   ", "\t"}) {
    SCOPED_TRACE("«" + number + "»");
    // A new church is given along with the blank number. It must not be saved either, since the
    // command is refused as a whole before the settings are opened.
    auto result = run({"ccli", "set-license", number, "--data", "d", "--church", "Ny"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "fel: ange ett CCLI-licensnummer — NUMMER får inte vara tomt\n");
    EXPECT_EQ(read(path("d/ccli.json")), before);
  }
}

// The address is stored by one run and used by another, and the second finds the folder through
// ZINTRA_DATA instead of the option. This covers the whole path from the saved settings to the
// request.
TEST_F(CcliCommands, SubmitSendsTheReportToTheStoredAddress) {
  zx::testing::LoopbackHttpPeer peer(zx::testing::http_reply(200, "OK", "mottaget"));
  write("d/ccli-usage.json", std::string(kUsageLog));
  ASSERT_EQ(run({"ccli", "set-license", "12345", "--data", "d", "--report-url", peer.url("/ccli")}).exit_code, 0);

  auto result = run({"ccli", "submit"}, {{"ZINTRA_DATA", "d"}});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "skickade CCLI-rapport till " + peer.url("/ccli") + "\n");
  EXPECT_EQ(result.err, "");
  auto seen = peer.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/ccli");
  EXPECT_EQ(seen[0].header("X-CCLI-License"), "12345");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(seen[0].body,
            R"({"church":null,"csv":"Date,Service,Song Title,Authors,Copyright,CCLI Song No,Times Used\n)"
            R"(2024-12-01,Söndag,Härlig är jorden,B. S. Ingemann,PD,123,1\n2024-12-01,Söndag,\"Egen sång, ny\",,,,1\n",)"
            R"("license":"12345","songs":[)"
            R"({"authors":"B. S. Ingemann","ccli":"123","copyright":"PD","date":"2024-12-01","service":"Söndag",)"
            R"("times":1,"title":"Härlig är jorden","unix":1733050000},)"
            R"({"authors":"","date":"2024-12-01","service":"Söndag","times":1,"title":"Egen sång, ny",)"
            R"("unix":1733050100}]})");
}

TEST_F(CcliCommands, SubmitFailuresAreReportedAndNothingChanges) {
  // Declared outside the loop, since its requests are counted after all the cases have run.
  zx::testing::LoopbackHttpPeer refusing(zx::testing::http_reply(500, "Internal Server Error", "nej"));
  std::string closed_url;
  {
    // The peer lives only in this block. Its address is kept while its listener is gone, which
    // gives an address on this machine where a connection should be refused.
    zx::testing::LoopbackHttpPeer gone(std::nullopt);
    closed_url = gone.url("/ccli");
  }
  const struct {
    const char* name;
    std::string settings;
    std::string err_start;
  } cases[] = {
      {"no settings", "", "fel: ange CCLI-licensnummer först\n"},
      {"no address", R"({"license":"1"})",
       "fel: ingen rapport-URL — sätt ZINTRA_CCLI_REPORT_URL eller spara en URL i CCLI-panelen\n"},
      {"placeholder address", R"({"license":"1","report_url":"https://ccli.example.invalid/r"})",
       "fel: rapport-URL:n är en placeholder\n"},
      {"server error", R"({"license":"1","report_url":")" + refusing.url() + R"("})",
       "fel: rapport-servern svarade 500\n"},
      {"nobody listening", R"({"license":"1","report_url":")" + closed_url + R"("})",
       "fel: nätverk: kunde inte ansluta till servern"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path("d"));
    // An empty text stands for no settings file at all, not for an empty one.
    if (!c.settings.empty()) write("d/ccli.json", c.settings);
    write("d/ccli-usage.json", std::string(kUsageLog));
    auto result = run({"ccli", "submit", "--data", "d"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    // Only the start is compared, because the connection failure carries more text after the part
    // given here.
    EXPECT_THAT(result.err, StartsWith(c.err_start));
    // The log must stay as it was after a failed sending, so that the same uses can be reported in
    // a later try.
    EXPECT_EQ(read(path("d/ccli-usage.json")), std::string(kUsageLog));
  }
  // Of the five cases just "server error" has this peer's address. One request therefore also
  // shows that a 500 answer is not followed by a second try.
  EXPECT_EQ(refusing.requests().size(), 1u);
}

}  // namespace
}  // namespace zx::app::commands
