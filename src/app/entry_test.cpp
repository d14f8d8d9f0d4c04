// The built program as a whole: exit statuses, what goes to which stream, and the diagnostics
// entry of a failed command, each run in a folder of its own with an explicit environment.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "app/window/module/window_module.h"
#include "core/testing/deadline.h"
#include "core/testing/live_process.h"
#include "core/testing/run_program.h"
#include "core/testing/temp_data_dir.h"
#include "core/testing/zip_fixtures.h"

namespace zx::app {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using zx::testing::ProcessOutput;
using zx::testing::RunOptions;
using zx::testing::TempDataDir;

// The program is copied into the test's folder once (with its window module beside it, as it is
// delivered), so its default data folder (and with it the diagnostics log) is the test's own.
// Window mode listens on its fixed port: the tests that start it take turns (across every test
// program on this machine), so none finds the port held by another and is skipped.
class FixedPortTurn {
 public:
  FixedPortTurn() : fd_(::open("/tmp/zintrax-test-port-4316.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) (void)::flock(fd_, LOCK_EX);
  }
  FixedPortTurn(const FixedPortTurn&) = delete;
  FixedPortTurn& operator=(const FixedPortTurn&) = delete;
  ~FixedPortTurn() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

class Entry : public ::testing::Test {
 protected:
  Entry() {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::copy_file(zx::testing::zintrax_binary(), program_);
    const auto built_module = zx::testing::zintrax_binary().parent_path() / window::kWindowModuleFile;
    if (std::filesystem::exists(built_module)) std::filesystem::copy_file(built_module, module_);
  }
  ProcessOutput run(const std::vector<std::string>& args) {
    RunOptions options;
    options.env = {{"LANG", "C.UTF-8"}, {"HOME", dir_.path().string()}};
    options.cwd = dir_.path();
    return zx::testing::run_program(program_, args, options);
  }
  std::filesystem::path log() const { return dir_ / "bin" / "voved-data" / "diagnos.txt"; }

  TempDataDir dir_;
  std::filesystem::path program_ = dir_ / "bin" / "zintrax";
  std::filesystem::path module_ = dir_ / "bin" / window::kWindowModuleFile;
};

// The libraries the dynamic loader brought in while the program ran (LD_DEBUG=files).
std::string loaded_libraries(const ProcessOutput& result) {
  std::string names;
  std::istringstream lines(result.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("file=") != std::string::npos) names += line + "\n";
  }
  return names;
}

// Offline commands never load Qt: the window is a module that only window mode loads.
TEST_F(Entry, CommandsLoadNoWindowLibraries) {
  RunOptions options;
  options.env = {{"LANG", "C.UTF-8"}, {"HOME", dir_.path().string()}, {"LD_DEBUG", "files"}};
  options.cwd = dir_.path();
  for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"bible", "parse-ref", "Joh 3:16"}}) {
    SCOPED_TRACE(args.front());
    auto result = zx::testing::run_program(program_, args, options);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto loaded = loaded_libraries(result);
    ASSERT_THAT(loaded, HasSubstr("libstdc++"));  // the loader did report
    EXPECT_THAT(loaded, ::testing::Not(HasSubstr("Qt6"))) << loaded;
    EXPECT_THAT(loaded, ::testing::Not(HasSubstr(window::kWindowModuleFile))) << loaded;
  }
}

TEST_F(Entry, VersionAndHelpOnStandardOutput) {
  const struct {
    std::vector<std::string> args;
    std::string_view out;
  } cases[] = {
      {{"--version"}, "zintrax 0.1.0\n"},
      {{"-V"}, "zintrax 0.1.0\n"},
      {{"-h"}, "zintrax är en port av Zintra"},
      {{"--help"}, "zintrax är en port av Zintra"},
      {{"help"}, "zintrax är en port av Zintra"},
      {{"ccli", "help", "set-license"}, "Spara licensnummer (och valfri församling / rapport-URL)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto result = run(c.args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_THAT(result.out, StartsWith(std::string(c.out)));
    EXPECT_EQ(result.err, "");
  }
  EXPECT_FALSE(std::filesystem::exists(log()));
}

// Usage errors and a command given without its nested command end with 2 and leave no entry.
TEST_F(Entry, UsageErrorsExitWithTwoAndLeaveNoEntry) {
  const struct {
    std::vector<std::string> args;
    std::string_view err;
  } cases[] = {
      {{"live", "--version"}, "fel i kommandoraden: "},
      {{"live", "--port", "70000"}, "fel i kommandoraden: "},
      {{"present", "deck.json", "--slide", "-1"}, "fel i kommandoraden: "},
      {{"song", "show", "42"}, "fel i kommandoraden: "},
      {{"song"}, "Sånger: OpenLyrics, Zintra-sqlite och lokalt bibliotek\n"},
      {{"backup"}, "Säkerhetskopiera eller återställ sångdatabas, bibel och media\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto result = run(c.args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith(std::string(c.err)));
    // A refusal shows the usage in Swedish; a command without its nested command shows its help.
    EXPECT_THAT(result.err, HasSubstr("Användning: zintrax "));
    EXPECT_THAT(result.err, ::testing::Not(HasSubstr("Usage")));
    EXPECT_THAT(result.err, ::testing::Not(HasSubstr("fel: ")));
  }
  EXPECT_FALSE(std::filesystem::exists(log()));
}

TEST_F(Entry, FailedCommandPrintsOneLineLogsAndExitsWithOne) {
  auto result = run({"bible", "parse-ref", "Xyz 1:1"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "fel: okänd bibelbok: Xyz\n");

  const std::regex entry(
      "\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC\\] Programmet stoppades\r\n"
      "okänd bibelbok: Xyz\r\n\r\n");
  auto logged = TempDataDir::read(log());
  EXPECT_TRUE(std::regex_match(logged, entry)) << logged;

  // A second failure appends its own entry after the first.
  EXPECT_EQ(run({"glossary", "export-review", "--dir", "g"}).exit_code, 1);
  auto both = TempDataDir::read(log());
  EXPECT_THAT(both, StartsWith(logged));
  EXPECT_THAT(both.substr(logged.size()),
              ::testing::EndsWith("] Programmet stoppades\r\ningen overifierad post i g\r\n\r\n"));
}

// Without its module beside it, window mode ends before anything starts, saying what is missing.
TEST_F(Entry, WindowModeWithoutTheModuleSaysSoAndStartsNothing) {
  std::filesystem::remove(module_);
  RunOptions options;
  options.env = {{"LANG", "C.UTF-8"}, {"HOME", dir_.path().string()}, {"QT_QPA_PLATFORM", "offscreen"}};
  options.cwd = dir_.path();
  auto result = zx::testing::run_program(program_, {}, options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "fel: Kunde inte öppna kontrollfönstret. Fönstermodulen saknas: " + module_.string() +
                            " (den byggs och levereras bredvid programfilen).\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "bin" / "voved-data" / "media"));
  EXPECT_THAT(TempDataDir::read(log()), HasSubstr("Fönstermodulen saknas"));
}

// With a screen (here Qt's offscreen one) window mode loads the module and the window runs
// until the program is stopped.
TEST_F(Entry, WindowModeOpensTheWindowFromItsModule) {
  FixedPortTurn turn;
  zx::testing::LiveProcessOptions options;
  options.env = {{"LANG", "C.UTF-8"}, {"HOME", dir_.path().string()}, {"QT_QPA_PLATFORM", "offscreen"}};
  options.cwd = dir_.path();
  zx::testing::LiveProcess live(program_, {}, options);
  const bool serving = live.wait_until_serving();
  if (live.err().find("fel: 0.0.0.0:4316: ") != std::string::npos) {
    GTEST_SKIP() << "port 4316 is taken here";  // window mode's port is fixed
  }
  ASSERT_TRUE(serving) << live.err();
  const auto maps = TempDataDir::read(std::filesystem::path("/proc") / std::to_string(live.pid()) / "maps");
  EXPECT_THAT(maps, HasSubstr(module_.string()));
  EXPECT_THAT(maps, HasSubstr("libQt6Widgets"));
  // A window that could not open would end the program at once.
  EXPECT_FALSE(live.wait_for_exit(std::chrono::seconds(2)).has_value()) << live.err();
  EXPECT_THAT(live.err(), ::testing::Not(HasSubstr("fel: ")));
  EXPECT_EQ(live.stop(), 128 + SIGTERM) << live.err();
}

// Window mode and `live` on one data folder, in either order: the second refuses at start naming
// the first one's page, and the first goes on.
TEST_F(Entry, WindowModeAndLiveOnOneDataFolderTheSecondRefuses) {
  FixedPortTurn turn;
  const auto data = dir_ / "bin" / "voved-data";
  zx::testing::LiveProcessOptions options;
  options.env = {{"LANG", "C.UTF-8"}, {"HOME", dir_.path().string()}, {"QT_QPA_PLATFORM", "offscreen"}};
  options.cwd = dir_.path();
  const std::vector<std::string> live_args{"live", "--port", "0", "--bind", "127.0.0.1", "--data", data.string()};
  const auto refusal = [&data](std::uint16_t port) {
    return "fel: datamappen «" + data.string() +
           "» används redan av zintrax på http://127.0.0.1:" + std::to_string(port) + "/ — ";
  };
  for (const bool window_first : {true, false}) {
    SCOPED_TRACE(window_first ? "window first" : "live first");
    zx::testing::LiveProcess first(program_, window_first ? std::vector<std::string>{} : live_args, options);
    const bool serving = first.wait_until_serving();
    if (first.err().find("fel: 0.0.0.0:4316: ") != std::string::npos) {
      GTEST_SKIP() << "port 4316 is taken here";  // window mode's port is fixed
    }
    ASSERT_TRUE(serving) << first.err();
    const auto port = *first.port();
    // The page's address is written once the server runs.
    ASSERT_TRUE(zx::testing::wait_until(
        [&] {
          return TempDataDir::read(data / ".zintrax.lock").starts_with("http://127.0.0.1:" + std::to_string(port));
        },
        std::chrono::seconds(60)));
    zx::testing::LiveProcess second(program_, window_first ? live_args : std::vector<std::string>{}, options);
    ASSERT_EQ(second.wait_for_exit(), 1) << second.err();
    EXPECT_THAT(second.err(), HasSubstr(refusal(port))) << second.err();
    EXPECT_TRUE(first.running());
    first.stop();
  }
}

// Every file of a folder with its size and a fingerprint of its bytes. Left out: the lock file
// (it names who holds the folder) and the diagnostics log, where every program, refused or not,
// adds the line of its failure.
std::map<std::string, std::string> folder_files(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto entry = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && entry != std::filesystem::recursive_directory_iterator(); entry.increment(ec)) {
    const auto name = entry->path().filename();
    if (!entry->is_regular_file() || name == ".zintrax.lock" || name == "diagnos.txt") continue;
    const auto bytes = TempDataDir::read(entry->path());
    files[std::filesystem::relative(entry->path(), folder).string()] =
        std::to_string(bytes.size()) + " " + std::to_string(std::hash<std::string>{}(bytes));
  }
  return files;
}

// Window mode, `live` and an offline restore started on one data folder 0 to 500 ms apart, in both
// orders: never do two hold it at once. A program that is refused names the page of the one that
// runs (or says plainly that another zintrax is starting) and has written nothing there; a restore
// either ran whole before the program started or was refused and wrote nothing.
TEST_F(Entry, ProgramsStartedTogetherOnOneFolderOneRunsTheOtherNamesItAndWritesNothing) {
  FixedPortTurn turn;
  enum class Kind { Window, Live, Restore };
  const auto data = dir_ / "bin" / "voved-data";
  const auto archive = dir_ / "kopia.zinxbak";
  {
    std::ofstream out(archive, std::ios::binary);
    out << zx::testing::make_zip({{"backup.json", R"({"format":"zintrax.backup.v1","created_unix":1,"files":[]})"},
                                  {"ccli.json", R"({"license":"7777"})"}});
  }
  zx::testing::LiveProcessOptions options;
  options.env = {{"LANG", "C.UTF-8"}, {"HOME", dir_.path().string()}, {"QT_QPA_PLATFORM", "offscreen"}};
  options.cwd = dir_.path();
  const auto args_of = [&](Kind kind) -> std::vector<std::string> {
    switch (kind) {
      case Kind::Window:
        return {};
      case Kind::Live:
        return {"live", "--port", "0", "--bind", "127.0.0.1", "--data", data.string()};
      case Kind::Restore:
        return {"backup", "restore", archive.string(), "--dir", data.string()};
    }
    return {};
  };
  const std::pair<Kind, Kind> pairs[] = {{Kind::Window, Kind::Live},    {Kind::Live, Kind::Window},
                                         {Kind::Live, Kind::Restore},   {Kind::Restore, Kind::Live},
                                         {Kind::Window, Kind::Restore}, {Kind::Restore, Kind::Window}};
  const auto names = [](Kind kind) {
    return kind == Kind::Window ? "window" : kind == Kind::Live ? "live" : "restore";
  };
  for (const auto& [first_kind, second_kind] : pairs) {
    for (const int apart_ms : {0, 500}) {
      SCOPED_TRACE(std::string(names(first_kind)) + " then " + names(second_kind) + ", " + std::to_string(apart_ms) +
                   " ms apart");
      std::filesystem::remove_all(data);
      zx::testing::LiveProcess first(program_, args_of(first_kind), options);
      std::this_thread::sleep_for(std::chrono::milliseconds(apart_ms));
      zx::testing::LiveProcess second(program_, args_of(second_kind), options);
      zx::testing::LiveProcess* const both[] = {&first, &second};
      const Kind kinds[] = {first_kind, second_kind};
      // Each one settles: a restore ends, a program serves or ends.
      std::optional<int> ended[2];
      bool serving[2] = {false, false};
      for (int i = 0; i < 2; ++i) {
        if (kinds[i] == Kind::Restore) {
          ended[i] = both[i]->wait_for_exit();
        } else {
          serving[i] = both[i]->wait_until_serving();
          if (!serving[i]) ended[i] = both[i]->wait_for_exit();
        }
        if (both[i]->err().find("fel: 0.0.0.0:4316: ") != std::string::npos) {
          GTEST_SKIP() << "port 4316 is taken here";  // window mode's port is fixed
        }
      }
      EXPECT_FALSE(serving[0] && serving[1]) << first.err() << "\n----\n" << second.err();
      const bool restored = std::filesystem::exists(data / "ccli.json") &&
                            TempDataDir::read(data / "ccli.json").find("7777") != std::string::npos;
      for (int i = 0; i < 2; ++i) {
        const auto& err = both[i]->err();
        if (serving[i] || ended[i] == 0) continue;
        // Refused: the other one's page, or plainly that it is starting; nothing of its own written.
        EXPECT_EQ(ended[i], 1) << err;
        EXPECT_TRUE(err.find("används redan av zintrax på http://127.0.0.1:") != std::string::npos ||
                    err.find("håller på att starta") != std::string::npos)
            << err;
        if (kinds[i] == Kind::Restore) {
          EXPECT_FALSE(restored) << err;
          EXPECT_FALSE(std::filesystem::exists(data / "fore-aterstallning")) << err;
        }
        if (kinds[i] == Kind::Window && kinds[1 - i] != Kind::Window) {
          EXPECT_FALSE(std::filesystem::exists(data / "hardware.json")) << err;
        }
      }
      // A restore that ran, ran whole before the program that runs took the folder.
      for (int i = 0; i < 2; ++i) {
        if (kinds[i] == Kind::Restore && ended[i] == 0) {
          EXPECT_TRUE(restored);
          EXPECT_TRUE(serving[1 - i]) << both[1 - i]->err();
        }
      }
      // Once more beside the one that runs: refused naming its page, and the folder's files are as
      // they were.
      for (int i = 0; i < 2; ++i) {
        if (!serving[i] || ended[1 - i] != 1) continue;
        const auto before = folder_files(data);
        zx::testing::LiveProcess again(program_, args_of(kinds[1 - i]), options);
        EXPECT_EQ(again.wait_for_exit(), 1) << again.err();
        EXPECT_THAT(again.err(), HasSubstr("används redan av zintrax på http://127.0.0.1:" +
                                           std::to_string(both[i]->port().value_or(0)) + "/ — "));
        EXPECT_EQ(folder_files(data), before);
      }
      for (auto* one : both) {
        if (one->running()) one->stop();
      }
    }
  }
}

TEST_F(Entry, WindowModeWithoutAScreenEndsWithTheWindowsError) {
  FixedPortTurn turn;
  zx::testing::LiveProcessOptions options;
  options.env = {{"LANG", "C.UTF-8"}, {"HOME", dir_.path().string()}};
  options.cwd = dir_.path();
  zx::testing::LiveProcess live(program_, {}, options);
  const auto code = live.wait_for_exit();
  ASSERT_EQ(code, 1) << live.err();
  // Window mode writes the default hardware settings before the live side starts.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "bin" / "voved-data" / "hardware.json"));
  if (live.err().find("fel: 0.0.0.0:4316: ") != std::string::npos) {
    GTEST_SKIP() << "port 4316 is taken here";  // window mode's port is fixed
  }
  EXPECT_THAT(live.err(), StartsWith("zintrax — kontrollen öppnas i ett programfönster. Stäng fönstret för att "
                                     "avsluta.\ndata:              "));
  EXPECT_THAT(live.err(), HasSubstr("VARNING: servern lyssnar på 0.0.0.0 (hela nätverket)"));
  EXPECT_THAT(live.err(), HasSubstr("Operatör:           zintrax eget kontrollfönster på den här datorn (inte webbläsare)\n"));
  EXPECT_THAT(live.err(), ::testing::EndsWith("fel: Kunde inte öppna kontrollfönstret. Ingen skärm hittades (DISPLAY och "
                                              "WAYLAND_DISPLAY är inte satta).\n"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "bin" / "voved-data" / "media"));
}

}  // namespace
}  // namespace zx::app
