/*
 * Checks the log's exact bytes, its rotation, its silence on failure and the folder override. Most
 * tests pass their own folder and a fixed time, so whole files can be compared. The last one goes
 * through the process-wide override and the real clock, and has to put the default back.
 */
#include "core/diagnostics.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/testing/temp_data_dir.h"

namespace zx {
namespace {

namespace fs = std::filesystem;
using testing::TempDataDir;

TEST(Diagnostics, EntryBytes) {
  // The line break inside the text stays a bare \n; only the framing around title and text uses
  // \r\n.
  EXPECT_EQ(diagnostics_entry(951782400, "Programmet stoppades", "rad 1\nrad 2"),
            "[2000-02-29 00:00:00 UTC] Programmet stoppades\r\nrad 1\nrad 2\r\n\r\n");
}

TEST(Diagnostics, AppendsEntriesAndCreatesTheFolder) {
  TempDataDir dir;
  auto folder = dir / "a" / "b" / "voved-data";
  write_diagnostics(folder, "Programmet stoppades", "först", 0);
  write_diagnostics(folder, "Internt fel i tråden main", "sedan", 951782400);
  EXPECT_EQ(TempDataDir::read(folder / "diagnos.txt"),
            "[1970-01-01 00:00:00 UTC] Programmet stoppades\r\nförst\r\n\r\n"
            "[2000-02-29 00:00:00 UTC] Internt fel i tråden main\r\nsedan\r\n\r\n");
  EXPECT_FALSE(fs::exists(folder / "gammal.txt"));
}

TEST(Diagnostics, RotatesOnlyWhenStrictlyLargerThanTheLimit) {
  const std::string entry = diagnostics_entry(0, "T", "x");
  const struct {
    std::size_t size;
    // The limit itself still appends, and one byte more rotates.
    bool rotated;
  } cases[] = {{262144, false}, {262145, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    TempDataDir dir;
    const std::string old(c.size, 'o');
    dir.write("diagnos.txt", old);
    // An earlier gammal.txt is put there so that the rotating case must overwrite it and the other
    // must leave it alone.
    dir.write("gammal.txt", "previous rotation");
    write_diagnostics(dir.path(), "T", "x", 0);
    if (c.rotated) {
      EXPECT_EQ(TempDataDir::read(dir / "diagnos.txt"), entry);
      EXPECT_EQ(TempDataDir::read(dir / "gammal.txt"), old);  // the old one is replaced
    } else {
      EXPECT_EQ(TempDataDir::read(dir / "diagnos.txt"), old + entry);
      EXPECT_EQ(TempDataDir::read(dir / "gammal.txt"), "previous rotation");
    }
  }
}

TEST(Diagnostics, UnwritableFolderIsIgnored) {
  TempDataDir dir;
  // A plain file as the parent makes both creating the folder and opening the log fail, whatever
  // the user's permissions.
  auto blocker = dir.write("blocker", "a file where the folder should be");
  write_diagnostics(blocker / "voved-data", "T", "x", 0);  // must neither throw nor crash
  EXPECT_EQ(TempDataDir::read(blocker), "a file where the folder should be");
}

TEST(Diagnostics, FolderCanBePointedElsewhere) {
  TempDataDir dir;
  set_diagnostics_folder(dir.path());
  EXPECT_EQ(diagnostics_folder(), dir.path());
  write_diagnostics("Programmet stoppades", "fel");
  // Reset before the checks, since the override would otherwise outlast this test.
  set_diagnostics_folder(std::nullopt);
  auto log = TempDataDir::read(dir / "diagnos.txt");
  // The stamp is the current time, so the search starts at the bracket that closes it.
  EXPECT_NE(log.find("] Programmet stoppades\r\nfel\r\n\r\n"), std::string::npos) << log;
  EXPECT_NE(diagnostics_folder(), dir.path());
}

}  // namespace
}  // namespace zx
