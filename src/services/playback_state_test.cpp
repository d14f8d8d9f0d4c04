/*
 * Pins the exact JSON text of a playback state and what a reset changes. The states are built by
 * position, so their values follow the declared field order: playing, rate, looping, subtitles,
 * seek_total, stop_count, play_count.
 */
#include "services/playback_state.h"

#include <gtest/gtest.h>

namespace zx::services {
namespace {

// The rate is divided by 100 with no range check, so 150 gives 1.5, 33 gives 0.33 and 65535 gives
// 655.35. The largest and smallest 64-bit values must come out as whole digits, which a detour
// through double would not give.
TEST(PlaybackState, JsonForm) {
  const struct {
    PlaybackState state;
    std::string_view json;
  } cases[] = {
      {{},
       R"({"playing":true,"rate":1.0,"looping":false,"subtitles":true,"seek_total":0,)"
       R"("stop_count":0,"play_count":0})"},
      {{false, 150, true, false, -30, 2, 7},
       R"({"playing":false,"rate":1.5,"looping":true,"subtitles":false,"seek_total":-30,)"
       R"("stop_count":2,"play_count":7})"},
      {{true, 50, false, true, 0, 18446744073709551615u, 0},
       R"({"playing":true,"rate":0.5,"looping":false,"subtitles":true,"seek_total":0,)"
       R"("stop_count":18446744073709551615,"play_count":0})"},
      {{true, 200, false, true, -9223372036854775807 - 1, 0, 0},
       R"({"playing":true,"rate":2.0,"looping":false,"subtitles":true,)"
       R"("seek_total":-9223372036854775808,"stop_count":0,"play_count":0})"},
      {{false, 0, false, false, 9223372036854775807, 0, 1},
       R"({"playing":false,"rate":0.0,"looping":false,"subtitles":false,"seek_total":9223372036854775807,)"
       R"("stop_count":0,"play_count":1})"},
      {{true, 33, true, true, 1, 1, 18446744073709551615u},
       R"({"playing":true,"rate":0.33,"looping":true,"subtitles":true,"seek_total":1,"stop_count":1,)"
       R"("play_count":18446744073709551615})"},
      {{true, 65535, true, true, 0, 0, 0},
       R"({"playing":true,"rate":655.35,"looping":true,"subtitles":true,"seek_total":0,"stop_count":0,)"
       R"("play_count":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(film_status_json(c.state), c.json);
  }
}

// Each field starts away from its default, so a reset that assigned a fresh PlaybackState would
// fail here on the subtitle flag and the counters.
TEST(PlaybackState, ResetRestartsPlaybackAndKeepsCounters) {
  PlaybackState state{false, 150, true, false, 45, 3, 4};
  state.reset();
  EXPECT_EQ(state, (PlaybackState{true, 100, false, false, 45, 3, 4}));
}

}  // namespace
}  // namespace zx::services
