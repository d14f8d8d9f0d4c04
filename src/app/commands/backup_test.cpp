// The `backup` commands end to end through the built program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <regex>

#include "app/commands/command_fixture.h"
#include "app/commands/service.h"
#include "core/testing/zip_fixtures.h"
#include "services/backup.h"
#include "songs/library.h"

namespace zx::app::commands {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// A module without verses is enough here: the tests compare its bytes and never look a verse up.
constexpr std::string_view kModule = R"({"id":"sv","name":"Svenska","verses":[]})";

// Builds the data folder the tests back up and reads archives back in-process, while the commands
// themselves run as a separate program. The expectations can therefore look inside an archive
// without trusting what the command printed.
class BackupCommands : public CommandFixture {
 protected:
  // A data folder "d" with a real song library, a bible, a picture and the CCLI settings.
  void make_data_folder() {
    // Opening creates the database file, which is what gives the folder a library that a snapshot
    // can be taken of.
    auto library = songs::open_song_library(path("d/library.sqlite"));
    // A failed ASSERT leaves this helper only, not the test that called it; the test goes on and
    // fails at its own expectations.
    ASSERT_TRUE(library.has_value());
    write("d/bibel.json", std::string(kModule));
    write("d/media/bilder/a.jpg", "jpg");
    write("d/ccli.json", R"({"license":"123"})");
    // Has to exist before a run: TMPDIR points at it, and the tests later ask whether it is empty.
    fs::create_directories(path("tmp"));
  }
  // The temporary folder of the runs, so a snapshot left behind would show.
  std::vector<std::pair<std::string, std::string>> temp_env() const { return {{"TMPDIR", path("tmp").string()}}; }

  services::BackupContents read_archive(const std::string& name) const {
    auto contents = services::read_backup(read(path(name)));
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(contents.has_value()) << (contents ? "" : services::display_text(contents.error()));
    // Empty contents stand in for an archive that does not read, so the caller's comparisons fail
    // instead of reading a result that holds no value.
    return contents ? *contents : services::BackupContents{};
  }
  // Keeps the archive's order, so the tests that compare these lists pin the order of the entries
  // as well as their names.
  static std::vector<std::string> names(const services::BackupContents& contents) {
    std::vector<std::string> list;
    for (const auto& file : contents.files) list.push_back(file.path);
    return list;
  }
};

TEST_F(BackupCommands, CreateBacksUpTheDataFolderThroughALibrarySnapshot) {
  make_data_folder();
  auto result = run({"backup", "create", "--data", "d", "--out", "b.zinxbak"}, temp_env());
  EXPECT_EQ(result.exit_code, 0);
  // The size is taken from the finished file, so the test does not depend on how well the archive
  // packs.
  EXPECT_EQ(result.out, "skrev b.zinxbak (" + std::to_string(fs::file_size(path("b.zinxbak"))) + " byte)\n");
  EXPECT_EQ(result.err, "");
  auto contents = read_archive("b.zinxbak");
  EXPECT_THAT(names(contents), ElementsAre("library.sqlite", "bibel.json", "media/bilder/a.jpg", "ccli.json"));
  // The library is the first entry, as the list above shows; its opening bytes tell that a real
  // database went in.
  EXPECT_THAT(contents.files[0].bytes, StartsWith("SQLite format 3"));
  // The snapshot folder was made under TMPDIR and has to be gone when the command ends.
  EXPECT_TRUE(fs::is_empty(path("tmp")));
}

TEST_F(BackupCommands, CreateTakesLibraryAndBibleFromOptionsOrEnvironment) {
  make_data_folder();
  write("annan/lib.sqlite", "inte en databas");  // used as it lies: it does not open as a library
  write("extra.json", std::string(kModule));
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> files;
    // Expected bytes of the first entry; empty where the case does not check them. The text "inte
    // en databas" proves which of the two libraries was used, since the one in "d" is a real
    // database.
    std::string library;
  } cases[] = {
      {"bible already listed goes in once",
       {"backup", "create", "--data", "d", "--bible", "d/bibel.json", "--out", "b.zinxbak"},
       {},
       {"library.sqlite", "bibel.json", "media/bilder/a.jpg", "ccli.json"},
       ""},
      {"bible from the environment is added",
       {"backup", "create", "--data", "d", "--out", "b.zinxbak"},
       {{"ZINTRA_BIBLE", "extra.json"}},
       {"library.sqlite", "bibel.json", "bibles/extra.json", "media/bilder/a.jpg", "ccli.json"},
       ""},
      {"library option replaces the folder's",
       {"backup", "create", "--data", "d", "--library", "annan/lib.sqlite", "--out", "b.zinxbak"},
       {},
       {"library.sqlite", "bibel.json", "media/bilder/a.jpg", "ccli.json"},
       "inte en databas"},
      {"library from the environment without a data folder",
       {"backup", "create", "--out", "b.zinxbak"},
       {{"ZINTRA_LIBRARY", "annan/lib.sqlite"}},
       {"library.sqlite"},
       "inte en databas"},
  };
  // The cases share one folder and one archive name, so each run writes over the archive of the
  // case before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = c.env;
    // TMPDIR is added to the case's own variables, so the check for leftovers works for every
    // case.
    env.push_back(temp_env().front());
    auto result = run(c.args, env);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    auto contents = read_archive("b.zinxbak");
    EXPECT_EQ(names(contents), c.files);
    // With no entries the comparison of names has already failed; the guard keeps files[0] from
    // reading past the end.
    if (!c.library.empty() && !contents.files.empty()) {
      EXPECT_EQ(contents.files[0].bytes, c.library);
    }
    EXPECT_TRUE(fs::is_empty(path("tmp")));
  }
}

TEST_F(BackupCommands, CreateWithoutOutNamesTheFileInTheWorkingFolder) {
  write("lib.sqlite", "db");
  // Neither --data nor --out is given: the library alone is enough to back up, and the command has
  // to make up a file name itself.
  auto result = run({"backup", "create", "--library", "lib.sqlite"});
  EXPECT_EQ(result.exit_code, 0);
  std::smatch match;
  // The digits differ from run to run, so the pattern fixes only the shape of the name. The first
  // group catches the name for the check below.
  ASSERT_TRUE(std::regex_match(result.out, match, std::regex(R"(skrev (sakerhetskopia-\d+\.zinxbak) \(\d+ byte\)\n)")))
      << result.out;
  EXPECT_TRUE(fs::is_regular_file(path(match[1].str())));
}

TEST_F(BackupCommands, CreateFailuresLeaveTheTargetAlone) {
  write("lib.sqlite", "db");
  // Stands for an earlier backup under the target name; its bytes must still be there after each
  // failure.
  write("b.zinxbak", "förra");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;  // empty: only the "fel: " start is checked
  } cases[] = {
      {"nothing to back up", {"backup", "create", "--out", "b.zinxbak"},
       "fel: inget att säkerhetskopiera (sångdatabas, bibel, media eller CCLI)\n"},
      {"target folder missing", {"backup", "create", "--library", "lib.sqlite", "--out", "saknas/b.zinxbak"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    if (c.err.empty()) {
      // The reason for a missing target folder is left open here; only the exit code, the prefix
      // and the untouched files are fixed.
      EXPECT_THAT(result.err, StartsWith("fel: "));
    } else {
      EXPECT_EQ(result.err, c.err);
    }
    EXPECT_EQ(read(path("b.zinxbak")), "förra");
    // A missing parent folder of --out is an error and is not made on the way.
    EXPECT_FALSE(fs::exists(path("saknas")));
  }
}

TEST_F(BackupCommands, CreateIntoAFolderNamesThePathAndTheFirstError) {
  make_data_folder();
  fs::create_directories(path("ut"));
  // The target name is taken by a folder, so the failure comes at the writing, after the library's
  // snapshot has been made.
  auto result = run({"backup", "create", "--data", "d", "--out", "ut"}, temp_env());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "fel: kunde inte skriva «ut»: är en mapp, inte en fil\n");
  // No half-written file may stay beside the target, nor anything inside the folder; the last
  // check covers the snapshot on this failing way out.
  EXPECT_FALSE(fs::exists(path(".ut.tmp")));
  EXPECT_TRUE(fs::is_empty(path("ut")));
  EXPECT_TRUE(fs::is_empty(path("tmp")));
}

TEST_F(BackupCommands, CreateRemovesSnapshotsThatKilledRunsLeftBehind) {
  make_data_folder();
  // A process that has ended, and this one, which still runs.
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  // The child leaves through _exit, which skips exit handlers and the flushing of buffers it
  // shares in copy with the test process.
  if (ended == 0) ::_exit(0);
  // Waiting reaps the child. Until then its process id would still be in use and the folder named
  // after it would not count as left behind.
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  // The process id in the name decides: the first folder belongs to a process that has ended, the
  // second to this one, which runs on. The third has the ended id too but another prefix, so it is
  // not the command's to remove.
  const std::string stale = "tmp/zintrax-cli-snap-" + std::to_string(ended) + "-1-0-abcdef";
  const std::string live = "tmp/zintrax-cli-snap-" + std::to_string(::getpid()) + "-1-0-abcdef";
  const std::string other = "tmp/zintrax-annat-" + std::to_string(ended) + "-1-0-abcdef";
  for (const auto& folder : {stale, live, other}) write(folder + "/library.sqlite", "stor");
  auto result = run({"backup", "create", "--data", "d", "--out", "b.zinxbak"}, temp_env());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(fs::exists(path(stale)));
  EXPECT_TRUE(fs::exists(path(live)));
  EXPECT_TRUE(fs::exists(path(other)));
}

TEST_F(BackupCommands, CreateOfALargeBackupWarnsOnStandardError) {
  // The fixed seed gives the same bytes in every run. Random bytes hardly shrink when packed, so
  // the archive stays above the limit, which a film of zeros might not.
  std::mt19937 random(7);
  std::string film(kMailSizeLimit + 1024, '\0');
  for (auto& byte : film) byte = static_cast<char>(random());
  write("media/film.mp4", film);
  auto result = run({"backup", "create", "--media", "media", "--out", "b.zinxbak"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const auto size = fs::file_size(path("b.zinxbak"));
  EXPECT_GT(size, kMailSizeLimit);
  EXPECT_EQ(result.out, "skrev b.zinxbak (" + std::to_string(size) + " byte)\n");
  // The size only brings a warning: the archive is written, the exit code is 0, and the warning
  // goes to standard error so standard output keeps its single line.
  EXPECT_EQ(result.err, "varning: filen är större än ~25 MB — mejla den inte. USB, share eller moln.\n");
}

TEST_F(BackupCommands, RestoreWritesTheFilesAndKeepsWhatItReplaces) {
  make_data_folder();
  ASSERT_EQ(run({"backup", "create", "--data", "d", "--out", "b.zinxbak"}, temp_env()).exit_code, 0);

  // "r" does not exist yet, so this restore makes it and has nothing to replace; that is why no
  // keep folder may show up below.
  auto first = run({"backup", "restore", "b.zinxbak", "--dir", "r"});
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.out, "återställde 4 filer till r\n");
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(read(path("r/bibel.json")), kModule);
  EXPECT_EQ(read(path("r/media/bilder/a.jpg")), "jpg");
  EXPECT_EQ(read(path("r/ccli.json")), R"({"license":"123"})");
  EXPECT_FALSE(fs::exists(path("r/fore-aterstallning")));

  // Changed so that the kept copy and the archive's file differ; with equal bytes the checks below
  // could not tell one from the other.
  write("r/ccli.json", "ändrad");
  auto second = run({"backup", "restore", "b.zinxbak", "--dir", "r"});
  EXPECT_EQ(second.exit_code, 0);
  std::smatch match;
  // The stamp has the shape of 2026-12-14_093244. The group catches the whole folder path, used to
  // find the kept copy and later to write the marker.
  ASSERT_TRUE(std::regex_match(second.out, match,
                               std::regex("återställde 4 filer till r\ntidigare filer finns i "
                                          "(r/fore-aterstallning/\\d{4}-\\d\\d-\\d\\d_\\d{6})\n")))
      << second.out;
  EXPECT_EQ(read(path(match[1].str()) / "ccli.json"), "ändrad");
  EXPECT_EQ(read(path("r/ccli.json")), R"({"license":"123"})");

  // A restore that stopped half way (its marker still there, a file it added, one it replaced)
  // is rolled back before the next one, which says so and goes on.
  const std::string keep_name = path(match[1].str()).filename().string();
  // Written by hand to look like an interrupted restore. "existed":true means the file has a copy
  // in the keep folder to go back to; "existed":false means the restore added it, so the rollback
  // removes it.
  write("r/aterstallning-pagar.json", R"({"keep":")" + keep_name +
                                          R"(","files":[{"path":"ccli.json","existed":true},)"
                                          R"({"path":"media/ny.jpg","existed":false}]})");
  write("r/media/ny.jpg", "halvklar");
  auto third = run({"backup", "restore", "b.zinxbak", "--dir", "r"});
  EXPECT_EQ(third.exit_code, 0) << third.err;
  EXPECT_TRUE(third.err.starts_with("obs: en återställning av en säkerhetskopia avbröts innan den var klar — "
                                    "datamappen är återställd till hur den var före"))
      << third.err;
  // The archive has no media/ny.jpg, so the restore itself would have left it alone; that it is
  // gone shows the rollback ran.
  EXPECT_FALSE(fs::exists(path("r/media/ny.jpg")));
  EXPECT_FALSE(fs::exists(path("r/aterstallning-pagar.json")));
  // The rollback brings back "ändrad" from the keep folder, and the restore that follows replaces
  // it with the archive's text.
  EXPECT_EQ(read(path("r/ccli.json")), R"({"license":"123"})");
}

// A restore into a folder whose last run's running order stored a file of the same name writes
// its file beside it: the running order's file keeps its bytes, the restored one is the library's.
TEST_F(BackupCommands, RestoreWritesBesideTheRunningOrdersFiles) {
  make_data_folder();
  // The archive and the folder get different bytes under the same name, so each can be recognised
  // afterwards.
  write("d/media/m1.jpg", "återställd");
  ASSERT_EQ(run({"backup", "create", "--data", "d", "--out", "b.zinxbak"}, temp_env()).exit_code, 0);
  write("r/media/m1.jpg", "körschemats");
  // This record is what marks m1.jpg as the running order's.
  write("r/media/.zintrax-korschema.json", R"({"files":[{"file":"m1.jpg","name":"bild.jpg","id":"m1"}]})");
  auto restored = run({"backup", "restore", "b.zinxbak", "--dir", "r"});
  EXPECT_EQ(restored.exit_code, 0) << restored.err;
  EXPECT_EQ(read(path("r/media/m1.jpg")), "körschemats");
  // The name moves on to m1-2.jpg, while a.jpg, which clashes with nothing, keeps its own name.
  EXPECT_EQ(read(path("r/media/m1-2.jpg")), "återställd");
  EXPECT_EQ(read(path("r/media/bilder/a.jpg")), "jpg");
}

TEST_F(BackupCommands, RestoreRefusals) {
  // Built by hand, because the create command would not put such a file in an archive. The zip and
  // its backup.json read well, so the refusal comes from the file's name alone.
  write("token.zinxbak",
        testing::make_zip({{"backup.json", R"({"format":"zintrax.backup.v1","created_unix":1,"files":[]})"},
                           {"operator-token.txt", "hemligt"}}));
  write("fel.zinxbak", "inte en zip");
  const struct {
    const char* name;
    std::string file;
    std::string err;
  } cases[] = {
      {"missing file", "saknas.zinxbak", "fel: saknas.zinxbak: filen finns inte\n"},
      {"a folder", "tmp", "fel: tmp: är en mapp, inte en fil\n"},
      {"a file no backup makes", "token.zinxbak",
       "fel: säkerhetskopian innehåller en fil som inte hör till en säkerhetskopia: «operator-token.txt»\n"},
  };
  // Serves as the case where the archive argument is a folder.
  fs::create_directories(path("tmp"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run({"backup", "restore", c.file, "--dir", "r"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    // The target folder is made only once the archive has been read and accepted, so a refusal
    // leaves none behind.
    EXPECT_FALSE(fs::exists(path("r")));
  }
  // Kept out of the table because the message for a file that is no zip is not fixed beyond its
  // prefix.
  auto broken = run({"backup", "restore", "fel.zinxbak", "--dir", "r"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_THAT(broken.err, StartsWith("fel: "));
  EXPECT_FALSE(fs::exists(path("r")));
}

// A settings file that would stop the next start is refused before anything is written.
TEST_F(BackupCommands, RestoreRefusesSettingsFilesThatDoNotRead) {
  // Each text is cut short in its own way: an object without its closing brace, a string that
  // never ends and an array left open.
  const std::pair<std::string, std::string> broken[] = {
      {"translate.json", R"({"api_key": 5)"}, {"ccli.json", "\""}, {"ccli-usage.json", "[{"}};
  for (const auto& [name, text] : broken) {
    SCOPED_TRACE(name);
    // The picture is a valid entry ahead of the broken one; since "r" must not exist afterwards,
    // not even that may be written first.
    write("trasig.zinxbak",
          testing::make_zip({{"backup.json", R"({"format":"zintrax.backup.v1","created_unix":1,"files":[]})"},
                             {"media/a.png", "png"},
                             {name, text}}));
    auto result = run({"backup", "restore", "trasig.zinxbak", "--dir", "r"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    // The message names the file at fault, so the user learns which of the settings is broken.
    EXPECT_THAT(result.err, StartsWith("fel: «" + name + "» i säkerhetskopian går inte att läsa: "));
    EXPECT_FALSE(fs::exists(path("r")));
  }
}

}  // namespace
}  // namespace zx::app::commands
