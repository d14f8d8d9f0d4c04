#include "core/data_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/testing/deadline.h"
#include "core/testing/temp_data_dir.h"

namespace zx {
namespace {

namespace fs = std::filesystem;
using testing::TempDataDir;

TEST(DefaultDataDir, BesideTheExecutableElseTheUsersDataFolder) {
  TempDataDir dir;
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "blocked");
  dir.write("blocked/voved-data", "a file where the folder should be");
  const Environment xdg({{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}});
  const Environment home({{"HOME", "/home/u"}});
  const Environment relative_xdg({{"XDG_DATA_HOME", "rel"}, {"HOME", "/home/u"}});
  const struct {
    const char* what;
    std::optional<fs::path> exe;
    Environment env;
    fs::path expected;
  } cases[] = {
      {"no executable path", std::nullopt, xdg, "voved-data"},
      {"executable without folder", fs::path("zintrax"), xdg, "voved-data"},
      {"writable folder", dir / "bin" / "zintrax", xdg, dir / "bin" / "voved-data"},
      {"cannot be created: XDG", dir / "blocked" / "zintrax", xdg, "/xdg/zintrax/voved-data"},
      {"cannot be created: HOME", dir / "blocked" / "zintrax", home,
       "/home/u/.local/share/zintrax/voved-data"},
      {"relative XDG_DATA_HOME is ignored", dir / "blocked" / "zintrax", relative_xdg,
       "/home/u/.local/share/zintrax/voved-data"},
      {"nowhere better", dir / "blocked" / "zintrax", Environment{}, dir / "blocked" / "voved-data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(default_data_dir(c.exe, c.env), c.expected);
  }
  EXPECT_FALSE(fs::exists(dir / "bin" / "voved-data"));  // nothing is created
}

TEST(ResolveDataDir, OptionThenVariableThenNone) {
  TempDataDir dir;
  const struct {
    const char* what;
    std::optional<fs::path> option;
    std::optional<std::string> variable;
    std::optional<fs::path> expected;
  } cases[] = {
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"option wins", dir / "opt", (dir / "env").string(), dir / "opt"},
      {"variable", std::nullopt, (dir / "env").string(), dir / "env"},
      {"missing ancestors are created", dir / "a" / "b", std::nullopt, dir / "a" / "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Environment env;
    if (c.variable) env.set("ZINTRA_DATA", *c.variable);
    auto resolved = resolve_data_dir(c.option, env);
    ASSERT_TRUE(resolved.has_value()) << display_text(resolved.error());
    EXPECT_EQ(*resolved, c.expected);
    if (c.expected) {
      EXPECT_TRUE(fs::is_directory(*c.expected / "media"));
    }
  }
  // Only the named folders were made.
  std::vector<std::string> made;
  for (const auto& entry : fs::directory_iterator(dir.path())) made.push_back(entry.path().filename());
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"a", "env", "opt"}));
}

TEST(ResolveDataDir, FolderThatCannotBeCreatedIsAnError) {
  TempDataDir dir;
  auto file = dir.write("data", "not a folder");
  auto resolved = resolve_data_dir(file, Environment{});
  ASSERT_FALSE(resolved.has_value());
  EXPECT_TRUE(resolved.error().code);
  EXPECT_EQ(TempDataDir::read(file), "not a folder");
}

// One holder at a time: a second is refused naming the first one's page, or, when the first has
// not served within the wait, saying plainly that another zintrax is starting (or which command
// runs); once the first lets go, the next takes it.
TEST(DataFolderHold, ASecondHolderIsRefusedNamingTheFirst) {
  TempDataDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data);
  auto first = hold_data_folder(data);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->held());

  const DataFolderHolder no_wait{{}, std::chrono::milliseconds(0)};
  auto starting = hold_data_folder(data, no_wait);
  ASSERT_FALSE(starting);
  EXPECT_EQ(starting.error(),
            "datamappen «" + data.string() + "» används av en annan zintrax som håller på att starta (process " +
                std::to_string(::getpid()) + ") — vänta en stund och försök igen, så visar den sin sida");

  ASSERT_TRUE(first->name_address("http://127.0.0.1:4316/"));
  auto serving = hold_data_folder(data, no_wait);
  ASSERT_FALSE(serving);
  EXPECT_EQ(serving.error(),
            "datamappen «" + data.string() + "» " + std::string(kDataFolderHeldBy) +
                "http://127.0.0.1:4316/ — öppna den sidan i stället, eller stäng det programmet först: "
                "två program på samma datamapp skriver över varandras ändringar");

  *first = DataFolderHold();
  auto next = hold_data_folder(data);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(TempDataDir::read(data_folder_lock_path(data)), "\npid " + std::to_string(::getpid()) + "\n");

  // A command says what it is.
  *next = DataFolderHold();
  auto command = hold_data_folder(data, {"backup restore"});
  ASSERT_TRUE(command) << command.error();
  auto beside = hold_data_folder(data, no_wait);
  ASSERT_FALSE(beside);
  EXPECT_EQ(beside.error(), "datamappen «" + data.string() +
                                "» används just nu av kommandot «zintrax backup restore» (process " +
                                std::to_string(::getpid()) + ") — försök igen när det är klart");
}

// A second holder waits for one that is starting: it names the page the first comes to serve, or
// takes the hold when the first ends before it serves.
TEST(DataFolderHold, ASecondHolderWaitsForOneThatIsStarting) {
  TempDataDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data);
  const DataFolderHolder patient{{}, std::chrono::minutes(2)};
  for (const bool serves : {true, false}) {
    SCOPED_TRACE(serves ? "the first serves" : "the first ends");
    auto first = hold_data_folder(data);
    ASSERT_TRUE(first) << first.error();
    std::atomic<bool> waited{false};
    std::optional<Result<DataFolderHold, std::string>> second;
    std::thread waiter([&] {
      waited = true;
      second.emplace(hold_data_folder(data, patient));
    });
    ASSERT_TRUE(zx::testing::wait_until([&] { return waited.load(); }, std::chrono::seconds(30)));
    if (serves) {
      ASSERT_TRUE(first->name_address("http://127.0.0.1:4316/"));
    } else {
      *first = DataFolderHold();
    }
    waiter.join();
    ASSERT_TRUE(second);
    if (serves) {
      ASSERT_FALSE(*second);
      EXPECT_NE(second->error().find(std::string(kDataFolderHeldBy) + "http://127.0.0.1:4316/ — "), std::string::npos)
          << second->error();
    } else {
      ASSERT_TRUE(*second) << second->error();
      EXPECT_TRUE((*second)->held());
    }
  }
}

// A command that writes a file or folder inside a data folder holds that folder; outside any data
// folder it holds nothing, and it makes no lock file there.
TEST(DataFolderHold, AWriteInsideADataFolderTakesItsHold) {
  TempDataDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data / "media" / "bilder");
  fs::create_directories(dir / "annat");
  auto program = hold_data_folder(data);
  ASSERT_TRUE(program) << program.error();
  ASSERT_TRUE(program->name_address("http://127.0.0.1:4316/"));
  const DataFolderHolder command{"service unpack", std::chrono::milliseconds(0)};
  for (const fs::path& inside :
       {data, data / "library.sqlite", data / "media" / "bilder", data / "media" / "ny" / "x.png"}) {
    auto refused = hold_data_folder_around(inside, command);
    ASSERT_FALSE(refused) << inside;
    EXPECT_NE(refused.error().find("http://127.0.0.1:4316/"), std::string::npos) << refused.error();
  }
  auto outside = hold_data_folder_around(dir / "annat" / "gudstjanst.json", command);
  ASSERT_TRUE(outside) << outside.error();
  EXPECT_TRUE(outside->empty());
  EXPECT_FALSE(fs::exists(data_folder_lock_path(dir / "annat")));
  *program = DataFolderHold();
  auto free = hold_data_folder_around(data / "library.sqlite", command);
  ASSERT_TRUE(free) << free.error();
  ASSERT_EQ(free->size(), 1u);
  EXPECT_TRUE(free->front().held());
}

// A write through a link lands where the link leads, and a write that replaces a link lands where
// the link lies: either place inside a held data folder is refused, however the path is spelled.
// Outside every data folder nothing is held and no lock file is made.
TEST(DataFolderHold, AWriteThroughALinkTakesTheHoldOfWhereItLands) {
  TempDataDir dir;
  const fs::path data = dir / "data";
  const fs::path links = dir / "lankar";
  fs::create_directories(data / "media");
  fs::create_directories(links);
  fs::create_directories(dir / "annat");
  dir.write("data/library.sqlite", "");
  dir.write("annat/ut.json", "{}");
  fs::create_symlink(data / "library.sqlite", links / "bibliotek.sqlite");
  fs::create_symlink(data / "ny.sqlite", links / "ny.sqlite");  // names a file not there yet
  fs::create_symlink(data, links / "mappen");
  fs::create_symlink(data / "media", links / "media");
  fs::create_symlink(links / "bibliotek.sqlite", links / "kedja.sqlite");
  fs::create_symlink("../data/library.sqlite", links / "relativ.sqlite");
  fs::create_symlink(links / "mappen", links / "mapp-kedja");
  fs::create_symlink(dir / "annat" / "ut.json", data / "ut.json");  // in the folder, leading out
  fs::create_symlink(dir / "annat" / "ut.json", links / "utanfor.json");
  auto program = hold_data_folder(data);
  ASSERT_TRUE(program) << program.error();
  ASSERT_TRUE(program->name_address("http://127.0.0.1:4316/"));
  const DataFolderHolder command{"song import-zintra", std::chrono::milliseconds(0)};
  const struct {
    const char* name;
    fs::path target;
    bool refused;
  } cases[] = {
      {"a link to the library", links / "bibliotek.sqlite", true},
      {"a link to a file not there yet", links / "ny.sqlite", true},
      {"a link to the folder", links / "mappen", true},
      {"a file below a link to the folder", links / "mappen" / "library.sqlite", true},
      {"a new file below a link to a subfolder", links / "media" / "ny" / "bild.png", true},
      {"a link to a link", links / "kedja.sqlite", true},
      {"a relative link", links / "relativ.sqlite", true},
      {"a link to a link to the folder", links / "mapp-kedja" / "bibel.json", true},
      {"a link in the folder leading out", data / "ut.json", true},
      {"a link outside leading outside", links / "utanfor.json", false},
      {"a path through dot-dots", links / ".." / "data" / "library.sqlite", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = hold_data_folder_around(c.target, command);
    if (c.refused) {
      ASSERT_FALSE(held);
      EXPECT_NE(held.error().find("http://127.0.0.1:4316/"), std::string::npos) << held.error();
    } else {
      ASSERT_TRUE(held) << held.error();
      EXPECT_TRUE(held->empty());
    }
  }
  EXPECT_FALSE(fs::exists(data_folder_lock_path(links)));
  EXPECT_FALSE(fs::exists(data_folder_lock_path(dir / "annat")));
  // A program started on a link to the folder finds it held as well.
  auto second = hold_data_folder(links / "mappen", DataFolderHolder{{}, std::chrono::milliseconds(0)});
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("http://127.0.0.1:4316/"), std::string::npos) << second.error();
  // Free again, a write through the link holds the folder once.
  *program = DataFolderHold();
  auto free = hold_data_folder_around(links / "bibliotek.sqlite", command);
  ASSERT_TRUE(free) << free.error();
  ASSERT_EQ(free->size(), 1u);
}

TEST(GlossaryDirs, FirstExistingFolderWins) {
  TempDataDir dir;
  fs::create_directories(dir / "data" / "glossary");
  fs::create_directories(dir / "bin" / "glossary");
  fs::create_directories(dir / "other");
  dir.write("filedata/glossary", "a file is not a candidate");
  const auto exe = dir / "bin" / "zintrax";
  EXPECT_EQ(glossary_dirs(dir / "data", exe), dir / "data" / "glossary");
  EXPECT_EQ(glossary_dirs(std::nullopt, exe), dir / "bin" / "glossary");
  EXPECT_EQ(glossary_dirs(dir / "filedata", exe), dir / "bin" / "glossary");
  // ctest runs the tests in the build tree, which has no glossary folder.
  EXPECT_EQ(glossary_dirs(dir / "other", dir / "other" / "zintrax"), std::nullopt);
}

}  // namespace
}  // namespace zx
