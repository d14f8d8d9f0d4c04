// The worst shapes an archive can take, over every reader of packages and backups: what each
// costs in memory while it inflates (alone and eight at once), what it writes to disk, and what
// repeated restores keep.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/memory_allowance.h"
#include "core/testing/temp_data_dir.h"
#include "core/testing/zip_fixtures.h"
#include "services/backup.h"
#include "services/backup_restore.h"
#include "services/package.h"
#include "services/restore_marker.h"

namespace zx::services {
namespace {

namespace fs = std::filesystem;
using zx::testing::Entries;
using zx::testing::make_zip;
using zx::testing::TempDataDir;

constexpr std::uint64_t kMiB = 1024 * 1024;
// What the server lets all request bodies hold in memory together: no archive, nor eight at
// once, may cost more while it inflates.
constexpr std::uint64_t kServerMemoryBudget = 48 * kMiB;
// One entry as large as a reader could once keep in memory: 4 MiB of zeros, a few KiB packed.
constexpr std::size_t kBombEntry = 4 * kMiB;

// A figure of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when it cannot be read.
std::uint64_t status_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  return 0;
}

// How far the peak resident memory rose above what was resident before `work` ran: the peak is
// reset first ("5" into clear_refs), so what earlier tests took does not count. None when the
// system does not let the peak be reset.
std::optional<std::uint64_t> peak_growth(const std::function<void()>& work) {
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.flush();
    if (!reset) return std::nullopt;
  }
  const std::uint64_t before = status_bytes("VmRSS");
  work();
  const std::uint64_t peak = status_bytes("VmHWM");
  if (before == 0 || peak == 0) return std::nullopt;
  return peak > before ? peak - before : 0;
}

// Files and bytes below a folder.
struct DiskUse {
  std::size_t files = 0;
  std::uint64_t bytes = 0;
};
DiskUse disk_use(const fs::path& folder) {
  DiskUse use;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return use;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    ++use.files;
    use.bytes += it->file_size();
  }
  return use;
}

// The server's budget as the readers see it: what all of them hold in memory at once, counted
// through the lender, and the most that ever was.
struct SharedBudget {
  std::atomic<std::int64_t> held{0};
  std::atomic<std::uint64_t> peak{0};
  bool change(std::int64_t change) {
    const std::int64_t now = held.fetch_add(change) + change;
    if (change > 0 && now > static_cast<std::int64_t>(kServerMemoryBudget)) {
      held.fetch_sub(change);
      return false;
    }
    std::uint64_t seen = peak.load();
    while (now > 0 && static_cast<std::uint64_t>(now) > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return true;
  }
};

// A package whose slides show `shown` media entries of `entry_size` zeros each, beside `unused`
// more that no slide shows.
std::string package_bomb(std::size_t shown, std::size_t unused, std::size_t entry_size) {
  std::string items;
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) items += ",";
    items += R"({"id":"m-)" + std::to_string(i) + R"(","plugin":"images","title":"b","slides":[)" +
             R"({"kind":"images","title":"b","body":[],"source":"media/b)" + std::to_string(i) + R"(.png"}]})";
  }
  Entries entries{{"gudstjanst.json", R"({"format":"zintrax.package.v1","title":"bomb","items":[)" + items + "]}"}};
  const std::string zeros(entry_size, '\0');
  for (std::size_t i = 0; i < shown + unused; ++i) entries.emplace_back("media/b" + std::to_string(i) + ".png", zeros);
  return make_zip(entries);
}

// A backup of `count` media files of `entry_size` zeros each.
std::string backup_bomb(std::size_t count, std::size_t entry_size) {
  Entries entries{{"backup.json", R"({"format":"zintrax.backup.v1","created_unix":1,"files":[]})"}};
  const std::string zeros(entry_size, '\0');
  for (std::size_t i = 0; i < count; ++i) entries.emplace_back("media/b" + std::to_string(i) + ".png", zeros);
  return make_zip(entries);
}

// One reader of an archive: the archive in memory and on disk, and a private scratch folder.
struct ReaderInput {
  const std::string& bytes;
  const fs::path& file;
  const fs::path& scratch;
};
struct Reader {
  const char* name;
  bool backup;  // reads backups, else packages
  // Reads the archive; gives the failure text, empty on success.
  std::function<std::string(const ReaderInput&)> read;
};

std::string text_of(const ServiceError& error) { return display_text(error); }

const std::vector<Reader>& every_reader() {
  static const std::vector<Reader> readers{
      {"package upload in memory (POST /api/package)", false,
       [](const ReaderInput& in) {
         auto read = read_package(in.bytes, kUnpackBudget, in.scratch);
         return read ? std::string() : text_of(read.error());
       }},
      {"package upload on disk, live start-up", false,
       [](const ReaderInput& in) {
         auto read = read_package_file(in.file, in.scratch);
         return read ? std::string() : text_of(read.error());
       }},
      {"service unpack", false,
       [](const ReaderInput& in) {
         auto read = unpack_package_file_to_folder(in.file, in.scratch / "ut");
         return read ? std::string() : text_of(read.error());
       }},
      {"service unpack from memory", false,
       [](const ReaderInput& in) {
         auto read = unpack_package_to_folder(in.bytes, in.scratch / "ut");
         return read ? std::string() : text_of(read.error());
       }},
      {"service pack of a package", false,
       [](const ReaderInput& in) {
         fs::create_directories(in.scratch / "arbete");
         auto read = repack_package_file(in.file, in.scratch / "arbete", in.scratch / "ny.zinxz");
         return read ? std::string() : text_of(read.error());
       }},
      {"backup restore upload in memory (POST /api/backup)", true,
       [](const ReaderInput& in) {
         auto read = read_backup(in.bytes, kUnpackBudget, in.scratch);
         return read ? std::string() : text_of(read.error());
       }},
      {"backup restore upload on disk, backup restore command", true,
       [](const ReaderInput& in) {
         auto read = read_backup_file(in.file, kUnpackBudget, in.scratch);
         return read ? std::string() : text_of(read.error());
       }},
  };
  return readers;
}

class ArchiveShapes : public ::testing::Test {
 protected:
  // Writes both bombs once; the zeros they pack are gone again before anything is measured.
  static void SetUpTestSuite() {
    alone_package_ = new std::string(package_bomb(16, 0, kBombEntry));
    alone_backup_ = new std::string(backup_bomb(16, kBombEntry));
    crowd_package_ = new std::string(package_bomb(8, 0, kBombEntry));
    crowd_backup_ = new std::string(backup_bomb(8, kBombEntry));
  }
  static void TearDownTestSuite() {
    delete alone_package_;
    delete alone_backup_;
    delete crowd_package_;
    delete crowd_backup_;
  }

  static std::string* alone_package_;
  static std::string* alone_backup_;
  static std::string* crowd_package_;
  static std::string* crowd_backup_;
  TempDataDir dir_;
};
std::string* ArchiveShapes::alone_package_ = nullptr;
std::string* ArchiveShapes::alone_backup_ = nullptr;
std::string* ArchiveShapes::crowd_package_ = nullptr;
std::string* ArchiveShapes::crowd_backup_ = nullptr;

// 16 entries of 4 MiB of zeros (64 MiB inflated, a few hundred KiB packed), every one shown: each
// reader holds a chunk of it at a time, never the entries, and puts them on disk.
TEST_F(ArchiveShapes, ARatioBombAloneCostsLessMemoryThanTheServersBudget) {
  for (const auto& reader : every_reader()) {
    SCOPED_TRACE(reader.name);
    const std::string& bytes = reader.backup ? *alone_backup_ : *alone_package_;
    const fs::path run = dir_ / (std::string(reader.backup ? "b" : "p") + std::to_string(&reader - &every_reader()[0]));
    fs::create_directories(run / "spool");
    const fs::path file = dir_.write(run.filename().string() + "/bomb.zip", bytes);
    std::string failure;
    const auto growth = peak_growth([&] { failure = reader.read(ReaderInput{bytes, file, run / "spool"}); });
    EXPECT_EQ(failure, "");
    if (!growth) GTEST_SKIP() << "the system does not let the peak resident memory be reset";
    EXPECT_LT(*growth, kServerMemoryBudget) << "peak growth " << (*growth / kMiB) << " MiB";
    RecordProperty("peak_growth_kib_" + std::to_string(&reader - &every_reader()[0]), std::to_string(*growth / 1024));
    // What was inflated went to disk, whole.
    EXPECT_GE(disk_use(run / "spool").bytes, 16 * kBombEntry);
    fs::remove_all(run);
  }
}

// Eight of them at once (8 entries of 4 MiB each): together within the same budget.
TEST_F(ArchiveShapes, EightRatioBombsAtOnceCostLessMemoryThanTheServersBudget) {
  for (const auto& reader : every_reader()) {
    SCOPED_TRACE(reader.name);
    const std::string& bytes = reader.backup ? *crowd_backup_ : *crowd_package_;
    const fs::path run = dir_ / "eight";
    const fs::path file = dir_.write("eight/bomb.zip", bytes);
    std::vector<std::string> failures(8);
    SharedBudget shared;
    const auto growth = peak_growth([&] {
      std::vector<std::thread> threads;
      for (std::size_t i = 0; i < failures.size(); ++i) {
        const fs::path scratch = run / ("spool" + std::to_string(i));
        fs::create_directories(scratch);
        threads.emplace_back([&, i, scratch] {
          // Each reads as a request does: lent the one budget all of them share.
          const MemoryAllowance::Scope lend([&shared](std::int64_t change) { return shared.change(change); });
          failures[i] = reader.read(ReaderInput{bytes, file, scratch});
        });
      }
      for (auto& thread : threads) thread.join();
    });
    for (const auto& failure : failures) EXPECT_EQ(failure, "");
    EXPECT_LT(shared.peak.load(), kServerMemoryBudget);
    fs::remove_all(run);
    if (!growth) GTEST_SKIP() << "the system does not let the peak resident memory be reset";
    EXPECT_LT(*growth, kServerMemoryBudget) << "peak growth " << (*growth / kMiB) << " MiB";
    const std::string row = std::to_string(&reader - &every_reader()[0]);
    RecordProperty("peak_growth_kib_" + row, std::to_string(*growth / 1024));
    RecordProperty("budget_peak_kib_" + row, std::to_string(shared.peak.load() / 1024));
  }
}

// One media file shown among 200 that no slide shows: only the one is inflated and written, the
// rest are counted; 2,000 unused ones write nothing.
TEST_F(ArchiveShapes, MediaNoSlideShowsAreNeverUnpacked) {
  struct Case {
    const char* name;
    std::size_t shown;
    std::size_t unused;
  };
  for (const Case& c : {Case{"one of 201 shown", 1, 200}, Case{"2000 unused", 0, 2000}}) {
    SCOPED_TRACE(c.name);
    const std::string bytes = package_bomb(c.shown, c.unused, 64 * 1024);
    const fs::path file = dir_.write("unused.zinxz", bytes);
    for (const bool on_disk : {false, true}) {
      const fs::path spool = dir_ / "spool";
      fs::create_directories(spool);
      auto read = on_disk ? read_package_file(file, spool) : read_package(bytes, kUnpackBudget, spool);
      ASSERT_TRUE(read.has_value()) << display_text(read.error());
      EXPECT_EQ(read->media.size(), c.shown);
      EXPECT_EQ(read->media_left_out, c.unused);
      EXPECT_EQ(disk_use(spool).files, c.shown);
      EXPECT_EQ(disk_use(spool).bytes, c.shown * 64 * 1024);
      fs::remove_all(spool);
    }
  }
}

// A package of more media entries than a running order can show is refused from its directory,
// naming the figure; one at the cap reads.
TEST_F(ArchiveShapes, APackagesMediaCountHasACap) {
  const std::string at_cap = package_bomb(0, kMostPackageMedia, 1);
  const std::string past_cap = package_bomb(0, kMostPackageMedia + 1, 1);
  auto read = read_package(at_cap);
  ASSERT_TRUE(read.has_value()) << display_text(read.error());
  EXPECT_EQ(read->media_left_out, kMostPackageMedia);
  auto refused = read_package(past_cap);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display_text(refused.error()), "paketet innehåller för många mediefiler (max 5000)");
}

// What a reader holds in memory is counted in the budget lent to its thread as it inflates: a
// service file past what is left is refused with the server's text, as a full budget refuses a body.
TEST_F(ArchiveShapes, WhatIsReadIntoMemoryIsCountedInTheLentBudget) {
  const std::string manifest =
      R"({"format":"zintrax.package.v1","title":")" + std::string(2 * kMiB, 'x') + R"(","items":[]})";
  const std::string package = make_zip({{"gudstjanst.json", manifest}});
  std::int64_t held = 0;
  const MemoryAllowance::Scope lend([&held](std::int64_t change) {
    if (held + change > static_cast<std::int64_t>(kMiB)) return false;
    held += change;
    return true;
  });
  auto refused = read_package(package);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display_text(refused.error()), kMemoryBudgetFullText);
  EXPECT_LE(held, static_cast<std::int64_t>(kMiB));
}

// The same backup restored again and again: the keep folder holds the copies of the latest
// restore alone, so it never grows past what one restore replaces.
TEST_F(ArchiveShapes, RepeatedRestoresKeepOnlyTheLatestCopies) {
  const std::string library(kMiB, 'l');
  const std::string archive =
      make_zip({{"backup.json", R"({"format":"zintrax.backup.v1","created_unix":1,"files":[]})"},
                {"library.sqlite", library},
                {"media/a.jpg", std::string(kMiB, 'a')}});
  const fs::path data = dir_ / "data";
  const fs::path keep = data / kKeepFolderName;
  for (int run = 1; run <= 4; ++run) {
    SCOPED_TRACE(run);
    auto restored = restore_backup_files(archive, data, 1765704764 + run);
    ASSERT_TRUE(restored.has_value()) << display_text(restored.error());
    const DiskUse kept = disk_use(keep);
    if (run == 1) {
      EXPECT_EQ(kept.files, 0u);  // nothing was there to replace
      continue;
    }
    EXPECT_EQ(kept.files, 2u);
    EXPECT_EQ(kept.bytes, 2 * kMiB);
    EXPECT_EQ(TempDataDir::names_in(keep).size(), 1u);
    EXPECT_TRUE(fs::exists(restored->keep_dir / "library.sqlite"));
  }
}

}  // namespace
}  // namespace zx::services
