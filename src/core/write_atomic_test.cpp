#include "core/write_atomic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/temp_data_dir.h"

namespace zx {
namespace {

namespace fs = std::filesystem;
using testing::TempDataDir;


unsigned mode_of(const fs::path& file) {
  struct stat st {};
  ::stat(file.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(WriteAtomic, TempPathLiesBesideTheTarget) {
  const struct {
    std::string target;
    std::string temp;
  } cases[] = {
      {"/data/hardware.json", "/data/.hardware.json.tmp"},
      {"rel/theme.json", "rel/.theme.json.tmp"},
      {"name", ".name.tmp"},
      {"/data/bibles/", "/data/.bibles.tmp"},
      {"/", "/.file.tmp"},
      {"/data/..", "/data/../.file.tmp"},
      // A name that is not text keeps its own bytes; only the temporary name gets U+FFFD.
      {"/data/b\xFF.json", "/data/.b\xEF\xBF\xBD.json.tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(atomic_temp_path(c.target).native(), c.temp);
  }
}

TEST(WriteAtomic, CreatesAndReplacesWholeFilesLeavingNoTemporary) {
  TempDataDir dir;
  const struct {
    const char* what;
    std::string before;  // empty: the target does not exist yet
    std::string content;
  } cases[] = {
      {"new file", "", "{\"a\": 1}"},
      {"replace longer", "old content that is much longer than the new one", "kort"},
      {"empty content", "something", ""},
      {"binary", "x", std::string("\0\xFF\r\n", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto target = dir / "settings.json";
    fs::remove(target);
    if (!c.before.empty()) dir.write("settings.json", c.before);
    auto written = write_atomic(target, c.content);
    ASSERT_TRUE(written.has_value()) << display_text(written.error());
    EXPECT_EQ(TempDataDir::read(target), c.content);
    EXPECT_EQ(TempDataDir::names_in(dir.path()), std::vector<std::string>{"settings.json"});
  }
}

// Content made while it is written: the pieces arrive in a private temporary file, the target
// keeps its old content until the whole new one is in place, and a failure partway leaves the old
// file and nothing else.
TEST(WriteAtomic, StreamedContentReplacesTheTargetOnlyWhenWhole) {
  TempDataDir dir;
  const auto target = dir / "module.json";
  dir.write("module.json", "old");
  const std::vector<std::string> pieces = {"{\"verses\": [", std::string(100'000, 'x'), "]}"};
  const struct {
    const char* what;
    std::size_t failing_piece;  // pieces.size(): none fails
  } cases[] = {{"failure before any piece", 0}, {"failure after a piece", 1}, {"whole", pieces.size()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto written = write_atomic_streamed(target, [&](TempFileBeside& temp) -> Result<void, IoError> {
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(TempDataDir::read(target), "old");
        EXPECT_EQ(TempDataDir::names_in(dir.path()).size(), 2u);  // the target and the temporary
        if (i == c.failing_piece) return fail(IoError{std::make_error_code(std::errc::no_space_on_device)});
        if (auto put = temp.write(pieces[i]); !put) return put;
      }
      return {};
    });
    EXPECT_EQ(TempDataDir::names_in(dir.path()), std::vector<std::string>{"module.json"});
    if (c.failing_piece < pieces.size()) {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error().code, std::make_error_code(std::errc::no_space_on_device));
      EXPECT_EQ(TempDataDir::read(target), "old");
    } else {
      ASSERT_TRUE(written.has_value()) << display_text(written.error());
      EXPECT_EQ(TempDataDir::read(target), pieces[0] + pieces[1] + pieces[2]);
    }
  }
  // A folder that does not exist fails before anything is asked for.
  bool asked = false;
  const auto missing = write_atomic_streamed(dir / "saknas" / "m.json", [&](TempFileBeside&) -> Result<void, IoError> {
    asked = true;
    return {};
  });
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_FALSE(asked);
}

TEST(WriteAtomic, SecretFilesGetOwnerOnlyMode) {
  TempDataDir dir;
  auto token = dir.write("operator-token.txt", "old");
  ::chmod(token.c_str(), 0644);
  ASSERT_TRUE(write_atomic(token, "hemlig", kSecretFileMode).has_value());
  EXPECT_EQ(mode_of(token), 0600u);
  EXPECT_EQ(TempDataDir::read(token), "hemlig");

  auto plain = dir / "theme.json";
  ASSERT_TRUE(write_atomic(plain, "{}").has_value());
  EXPECT_EQ(mode_of(plain) & 0600u, 0600u);
}

TEST(WriteAtomic, LeftoverTemporaryIsReplacedNotFollowed) {
  TempDataDir dir;
  // An interrupted save left its temporary file behind.
  dir.write(".a.json.tmp", "half a sav");
  ASSERT_TRUE(write_atomic(dir / "a.json", "whole").has_value());
  EXPECT_EQ(TempDataDir::read(dir / "a.json"), "whole");
  EXPECT_FALSE(fs::exists(dir / ".a.json.tmp"));

  // A link planted under the temporary name is removed, never written through.
  auto victim = dir.write("victim.txt", "untouched");
  fs::create_symlink(victim, dir / ".b.json.tmp");
  ASSERT_TRUE(write_atomic(dir / "b.json", "new").has_value());
  EXPECT_EQ(TempDataDir::read(victim), "untouched");
  EXPECT_EQ(TempDataDir::read(dir / "b.json"), "new");
  EXPECT_FALSE(fs::is_symlink(dir / "b.json"));
}

TEST(WriteAtomic, FailuresReturnTheSystemErrorAndLeaveNothingBehind) {
  TempDataDir dir;
  fs::create_directory(dir / "folder");
  dir.write("folder/inside.txt", "kept");
  const struct {
    const char* what;
    fs::path target;
    std::errc expected;
  } cases[] = {
      {"folder missing", dir / "missing" / "a.json", std::errc::no_such_file_or_directory},
      {"target is a folder", dir / "folder", std::errc::is_a_directory},
      {"name too long", dir / std::string(256, 'n'), std::errc::filename_too_long},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto written = write_atomic(c.target, "content");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, std::make_error_code(c.expected));
    EXPECT_FALSE(display_text(written.error()).empty());
  }
  // No folder was created, the folder target is unchanged and no temporary file is left.
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_EQ(TempDataDir::read(dir / "folder" / "inside.txt"), "kept");
  EXPECT_EQ(TempDataDir::names_in(dir.path()), std::vector<std::string>{"folder"});
}

TEST(WriteAtomic, OverlappingSavesOfOneTargetAllSucceed) {
  TempDataDir dir;
  const auto target = dir / "translate.json";
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      const std::string content(1000, static_cast<char>('a' + w));
      for (int i = 0; i < 200; ++i) {
        if (!write_atomic(target, content, kSecretFileMode)) ++failures;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  // One writer's whole content, and no temporary left beside it.
  const std::string last = TempDataDir::read(target);
  ASSERT_EQ(last.size(), 1000u);
  EXPECT_EQ(last, std::string(1000, last.front()));
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(TempDataDir::names_in(dir.path()), std::vector<std::string>{"translate.json"});
}

TEST(WriteAtomic, TemporaryIsPrivateUntilWholeAndThenTakesTheMode) {
  TempDataDir dir;
  const auto target = dir / "theme.json";
  auto temp = TempFileBeside::create(target);
  ASSERT_TRUE(temp) << display_text(temp.error());
  const std::string name = temp->path().filename().native();
  EXPECT_EQ(temp->path().parent_path(), dir.path());
  EXPECT_TRUE(name.starts_with(".theme.json.") && name.ends_with(".tmp")) << name;
  EXPECT_EQ(mode_of(temp->path()), 0600u);
  auto other = TempFileBeside::create(target);
  ASSERT_TRUE(other);
  EXPECT_NE(other->path(), temp->path());
  ASSERT_TRUE(temp->write("{}"));
  ASSERT_TRUE(temp->replace(target, std::filesystem::perms(0644)));
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode_of(target), 0644u & ~static_cast<unsigned>(mask));
  other = std::move(*TempFileBeside::create(target));  // the one it replaces is removed
  EXPECT_EQ(TempDataDir::names_in(dir.path()).size(), 2u);
}

// A whole private file (an inflated archive entry) is moved into place under a name nobody has,
// with the saver's mode; a name that is taken, also by a link, is left alone with the file.
TEST(PlaceFileNew, MovesAWholeFileUnderAFreeNameOnly) {
  TempDataDir dir;
  const auto source = dir.write("spool/0", "film");
  fs::permissions(source, fs::perms(0600));
  ASSERT_TRUE(place_file_new(source, dir.path() / "m1.mp4"));
  EXPECT_EQ(TempDataDir::read(dir.path() / "m1.mp4"), "film");
  EXPECT_FALSE(fs::exists(source));
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode_of(dir.path() / "m1.mp4"), 0666u & ~mask);

  const auto again = dir.write("spool/1", "annan");
  auto taken = place_file_new(again, dir.path() / "m1.mp4");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code, std::make_error_code(std::errc::file_exists));
  EXPECT_EQ(TempDataDir::read(dir.path() / "m1.mp4"), "film");
  EXPECT_EQ(TempDataDir::read(again), "annan");
  fs::create_symlink(dir.path() / "borta", dir.path() / "m2.mp4");
  EXPECT_FALSE(place_file_new(again, dir.path() / "m2.mp4"));
  EXPECT_FALSE(fs::exists(dir.path() / "borta"));
  EXPECT_FALSE(place_file_new(dir.path() / "saknas", dir.path() / "m3.mp4"));
}

TEST(WriteNewFile, CreatesOnlyNewFilesAndNeverThroughLinks) {
  TempDataDir dir;
  ASSERT_TRUE(write_new_file(dir / "a.mp3", "ljud").has_value());
  EXPECT_EQ(TempDataDir::read(dir / "a.mp3"), "ljud");

  // An existing file, and a link to another file, are left alone and reported as existing.
  auto victim = dir.write("victim.txt", "untouched");
  fs::create_symlink(victim, dir / "link.mp3");
  for (const char* name : {"a.mp3", "link.mp3"}) {
    SCOPED_TRACE(name);
    auto again = write_new_file(dir / name, "other");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().code, std::make_error_code(std::errc::file_exists));
  }
  EXPECT_EQ(TempDataDir::read(dir / "a.mp3"), "ljud");
  EXPECT_EQ(TempDataDir::read(victim), "untouched");

  auto missing = write_new_file(dir / "missing" / "b.mp3", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, std::make_error_code(std::errc::no_such_file_or_directory));
}

// Writes whose forcing to disk is left to one sync of the file system put the same whole files in
// place under the same rules (mode, never over an existing file where new, no temporary left).
TEST(BatchedWrites, PlaceWholeFilesAsTheSyncedOnesDoThenSyncOnce) {
  TempDataDir dir;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_TRUE(write_atomic(dir / "a.txt", "ett", kOrdinaryFileMode, FileSync::Batched));
  ASSERT_TRUE(write_atomic(dir / "a.txt", "två", kOrdinaryFileMode, FileSync::Batched));
  ASSERT_TRUE(write_new_file(dir / "b.png", "bild", kOrdinaryFileMode, FileSync::Batched));
  const auto spooled = dir.write("spool/0", "film");
  ASSERT_TRUE(place_file_new(spooled, dir / "c.mp4", kOrdinaryFileMode, FileSync::Batched));
  EXPECT_EQ(TempDataDir::read(dir / "a.txt"), "två");
  EXPECT_EQ(TempDataDir::read(dir / "b.png"), "bild");
  EXPECT_EQ(TempDataDir::read(dir / "c.mp4"), "film");
  for (const char* name : {"a.txt", "b.png", "c.mp4"}) EXPECT_EQ(mode_of(dir / name), 0666u & ~mask) << name;
  auto again = write_new_file(dir / "b.png", "annan", kOrdinaryFileMode, FileSync::Batched);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, std::make_error_code(std::errc::file_exists));
  EXPECT_EQ(TempDataDir::read(dir / "b.png"), "bild");
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
  EXPECT_TRUE(sync_file_system(dir.path()));
  auto missing = sync_file_system(dir / "saknas");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::make_error_code(std::errc::no_such_file_or_directory));
}

}  // namespace
}  // namespace zx
