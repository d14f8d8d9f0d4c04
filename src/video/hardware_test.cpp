/*
 * Runs loading, updating and saving against real files in temporary folders, and checks the bytes
 * left on disk as well as the returned record. One test starts a second thread that competes for
 * the update lock, to show that neither writer's change is lost.
 */
#include "video/hardware.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/file_lock.h"
#include "core/temp_dir.h"

namespace zx::video {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Hardware, LoadWritesDefaultsOnlyWhereNoFileIs) {
  auto made = make_owned_temp_dir("zx-hardware-");
  ASSERT_TRUE(made);
  // Not created here, so load_hardware has to make the folder before it can write the defaults.
  const fs::path data = made->path() / "data";
  EXPECT_EQ(load_hardware(data), default_hardware());
  EXPECT_EQ(read(data / "hardware.json"), write_church_hardware_file(default_hardware()));

  // The temporary stream closes at the end of the statement, so the load that follows sees the
  // whole text.
  std::ofstream(data / "hardware.json") << R"({"x32":"10.0.0.9"})";
  ChurchHardware expected;
  expected.x32 = "10.0.0.9";
  EXPECT_EQ(load_hardware(data), expected);

  // A file that cannot be read stays as the operator left it.
  std::ofstream(data / "hardware.json") << R"({"x32":1})";
  // A number where x32 needs text is refused.
  EXPECT_EQ(load_hardware(data), default_hardware());
  EXPECT_EQ(read(data / "hardware.json"), R"({"x32":1})");
}

TEST(Hardware, AnUpdateWaitsForTheLockAndKeepsTheOtherWritersChange) {
  auto made = make_owned_temp_dir("zx-hardware-");
  ASSERT_TRUE(made);
  const fs::path data = made->path() / "data";
  fs::create_directories(data);
  std::optional<ChurchHardware> updated;
  {
    // Taken before the thread starts, so its update cannot read the file until the save below is
    // done.
    auto lock = lock_for_update(data / "hardware.json");
    ASSERT_TRUE(lock);
    std::thread other([&] {
      auto result = update_hardware(data, [](ChurchHardware& hardware) { hardware.x32 = "10.0.0.9"; });
      if (result) updated = *result;
    });
    ChurchHardware first;
    first.decklink_input = "Kort 2";
    // save_hardware takes no lock, so this thread can write while holding it.
    ASSERT_TRUE(save_hardware(first, data));
    // Released before the join, which would otherwise wait for a thread that is itself waiting for
    // the lock. `updated` is read only after the join.
    lock->release();
    other.join();
  }
  ChurchHardware expected;
  expected.decklink_input = "Kort 2";
  expected.x32 = "10.0.0.9";
  // Had the update read before the save, decklink_input would still be the default.
  EXPECT_EQ(updated, expected);
  EXPECT_EQ(read_hardware(data), expected);

  // A file that cannot be read is refused and stays; the change is not made.
  std::ofstream(data / "hardware.json") << R"({"x32":1})";
  bool changed = false;
  const auto refused = update_hardware(data, [&](ChurchHardware&) { changed = true; });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("kunde inte läsa hardware.json: ")) << refused.error();
  EXPECT_FALSE(changed);
  EXPECT_EQ(read(data / "hardware.json"), R"({"x32":1})");

  // The data folder is made when missing.
  const auto fresh = update_hardware(made->path() / "ny", [](ChurchHardware& hardware) { hardware.ndi = "off"; });
  ASSERT_TRUE(fresh);
  EXPECT_EQ(read(made->path() / "ny" / "hardware.json"), write_church_hardware_file(*fresh));
}

}  // namespace
}  // namespace zx::video
