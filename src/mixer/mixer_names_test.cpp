/*
 * Follows channel names from text keys, through mixer.json, to the shared state and back. The file
 * tests work in a temporary folder and compare whole MixerNames values, so a wrong count shows up
 * as well as a wrong name. The failed save is judged against the state left by the save before it.
 */
#include "mixer/mixer_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/testing/temp_data_dir.h"
#include "mixer/mixer_control.h"
#include "mixer/mixer_state.h"

namespace zx::mixer {
namespace {

TEST(MixerNames, FromSettingsKeepsChannelsOneToThirtyTwoWithNames) {
  const auto names = mixer_names_from_settings(
      {{" 1 ", " Predikant "}, {"2", "  "}, {"0", "noll"}, {"33", "x"}, {"255", "y"}, {"256", "z"}, {"abc", "w"},
       {"+3", "plus"}, {"32", "Sista"}, {"017", "Sjutton"}},
      20);
  EXPECT_EQ(names.count, 32);
  // 0, 33 and 255 parse but lie outside 1..32, 256 does not fit in eight bits, +3 is not plain
  // digits, and 017 reads as 17.
  EXPECT_EQ(names.names, (std::map<std::uint8_t, std::string>{{1, "Predikant"}, {17, "Sjutton"}, {32, "Sista"}}));
  EXPECT_EQ(mixer_names_from_settings({}, 0).count, 16);
  EXPECT_EQ(mixer_names_from_settings({}, 16).count, 16);
  EXPECT_EQ(mixer_names_from_settings({}, 17).count, 32);
  // Names above 16 stay when the count is 16.
  EXPECT_EQ(mixer_names_from_settings({{"20", "Kör"}}, 16).names.size(), 1u);
}

TEST(MixerNames, LoadGivesTheDefaultsForAnyBadFile) {
  zx::testing::TempDataDir dir;
  const auto write = [&](std::string_view bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the load; opening it again empties the old contents.
    std::ofstream(dir.path() / "mixer.json", std::ios::binary) << bytes;
  };
  const MixerNames defaults;
  EXPECT_EQ(load_mixer_names(dir.path()), defaults);  // missing
  // 300 does not fit the count's eight bits, and the last text is valid JSON behind a byte order
  // mark.
  for (std::string_view bad : {"", "not json", "{\"count\": 300}", "[1,2,3]", "{\"names\": {\"1\": \"\xff\"}}",
                               "\xEF\xBB\xBF{\"count\": 32}"}) {
    write(bad);
    EXPECT_EQ(load_mixer_names(dir.path()), defaults) << bad;
  }
  write(R"({"count": 32, "names": {"1": "Predikant", "40": "x"}})");
  EXPECT_EQ(load_mixer_names(dir.path()), (MixerNames{{{1, "Predikant"}}, 32}));
  write(std::string(2 * 1024 * 1024, ' ') + "{}");
  EXPECT_EQ(load_mixer_names(dir.path()), defaults);
}

TEST(MixerNames, SavedNamesLoadBackAndAreInstalledAfterTheWrite) {
  zx::testing::TempDataDir dir;
  const auto folder = dir.path() / "ny" / "data";
  const auto client = share_mixer_state(new_mixer_state());
  ASSERT_TRUE(save_mixer_settings(client, folder, MixerNames{{{7, " Sång "}, {1, "Pult"}, {40, "x"}}, 20}));
  const MixerNames saved{{{1, "Pult"}, {7, "Sång"}}, 32};
  EXPECT_EQ(get_mixer_names(client), saved);
  EXPECT_EQ(load_mixer_names(folder), saved);
  std::ifstream in(folder / "mixer.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{\n  \"count\": 32,\n  \"names\": {\n    \"1\": \"Pult\",\n    \"7\": \"Sång\"\n  }\n}");
  ASSERT_TRUE(save_mixer_settings(client, folder, MixerNames{{}, 0}));
  EXPECT_EQ(load_mixer_names(folder), MixerNames{});

  // A folder that cannot be made: the error is the system's, nothing changes.
  std::ofstream(dir.path() / "fil") << "x";
  // fil is a plain file, so no folder can be made below it; the names stay those of the save with
  // count 0, which became 16.
  const auto failed = save_mixer_settings(client, dir.path() / "fil" / "data", MixerNames{{{2, "Kör"}}, 16});
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_EQ(get_mixer_names(client), MixerNames{});
}

TEST(MixerNames, ChannelNumbersAsDecimalText) {
  EXPECT_EQ(collect_channel_names({{1, "Predikant"}, {12, "Kör"}}),
            (std::map<std::string, std::string>{{"1", "Predikant"}, {"12", "Kör"}}));
}

}  // namespace
}  // namespace zx::mixer
