/*
 * Checks the state record without a running client thread: defaults, the rows built from console
 * and operator names, their JSON, and sorting. The tests of the built rows fill a plain MixerState
 * and call build_mixer_status on it directly, past the normalisation in set_mixer_names, so they
 * can try blank labels and counts that the setter would change. The last test goes through a
 * handle instead. Rows sit at index n - 1, so channels[19] is channel 20.
 */
#include "mixer/mixer_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "mixer/mixer_records.h"

namespace zx::mixer {
namespace {

// An entry as the channel table holds it: console and label stay empty, since build_mixer_status
// fills them in on the rows.
MixerChannel entry(std::uint8_t n, std::string name, bool on = false, std::optional<float> fader = {}) {
  return MixerChannel{n, std::move(name), std::nullopt, std::nullopt, on, fader};
}

TEST(MixerState, ANewStateIsOffWithChannelThreeSelected) {
  const auto state = new_mixer_state();
  EXPECT_EQ(state.mode, MixerMode::Off);
  EXPECT_EQ(state.selected, 3);
  EXPECT_EQ(state.vu_db, -90);
  EXPECT_EQ(state.peak_db, -90);
  EXPECT_EQ(state.names.count, 16);
  EXPECT_FALSE(state.connected);
  const auto live = new_live_mixer_state("10.0.0.2");
  EXPECT_EQ(live.mode, MixerMode::Live);
  EXPECT_EQ(live.host, "10.0.0.2");
  // Every handle made by share_mixer_state starts without a client thread, with a stop of its own.
  const auto a = share_mixer_state(new_mixer_state());
  const auto b = share_mixer_state(new_mixer_state());
  EXPECT_FALSE(a.client_thread.lock()->stop_token() == b.client_thread.lock()->stop_token());
  EXPECT_FALSE(a.client_thread.lock()->started());
  EXPECT_FALSE(a.client_thread.lock()->stop_token().stop_requested());
}

TEST(MixerState, StatusHasOneRowPerChannelUpToTheCount) {
  auto state = new_mixer_state();
  state.names.count = 32;
  // Names stop at 16, so row 17 falls back to its default and row 20 takes the console's name.
  for (std::uint8_t n = 1; n <= 16; ++n) state.names.names[n] = "Namn " + std::to_string(n);
  state.channels = {entry(20, "Kör", true, 0.5f)};
  const auto status = build_mixer_status(state);
  ASSERT_EQ(status.channels.size(), 32u);
  EXPECT_EQ(status.channels[0].name, "Namn 1");
  EXPECT_EQ(status.channels[0].label, "Namn 1");
  EXPECT_EQ(status.channels[16].name, "Ch 17");
  EXPECT_FALSE(status.channels[16].on);
  EXPECT_FALSE(status.channels[16].fader);
  EXPECT_EQ(status.channels[19].name, "Kör");
  EXPECT_EQ(status.channels[19].console, "Kör");
  EXPECT_EQ(status.channels[19].fader, 0.5f);
  EXPECT_EQ(collect_mixer_channels(status), std::vector<MixerChannel>{status.channels[19]});
}

TEST(MixerState, TheConsoleNameIsReportedUnlessItIsTheDefault) {
  // Case and outer blanks do not matter in the comparison with Ch 4, but an extra zero does.
  const struct {
    std::string console;
    std::optional<std::string> label;
    std::optional<std::string> reported;
    std::string name;
  } cases[] = {
      {"Ch 4", {}, {}, "Ch 4"},          {"CH 4", {}, {}, "Ch 4"},
      {"  ch 4 ", {}, {}, "Ch 4"},       {"   ", {}, {}, "Ch 4"},
      {"Ch 04", {}, "Ch 04", "Ch 04"},   {" Pult ", {}, "Pult", "Pult"},
      {"Pult", "Predikstol", "Pult", "Predikstol"},
      {"Ch 4", " Predikstol ", {}, "Predikstol"},
      {"Pult", "   ", "Pult", "Pult"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.console);
    auto state = new_mixer_state();
    state.channels = {entry(4, c.console)};
    // Stored without set_mixer_names, so the label of three blanks reaches build_mixer_status,
    // which must trim it itself.
    if (c.label) state.names.names[4] = *c.label;
    const auto row = build_mixer_status(state).channels[3];
    EXPECT_EQ(row.console, c.reported);
    EXPECT_EQ(row.name, c.name);
  }
}

TEST(MixerState, ACountOfZeroStillShowsOneChannel) {
  auto state = new_mixer_state();
  // set_mixer_names would turn 0 into 16; a direct write shows the clamp to 1..32.
  state.names.count = 0;
  EXPECT_EQ(build_mixer_status(state).channels.size(), 1u);
  state.names.count = 200;
  EXPECT_EQ(build_mixer_status(state).channels.size(), 32u);
}

// A channel row as "/api/mixer" writes it: keys in byte order, absent members left out.
TEST(MixerState, ChannelRowsLeaveOutAbsentMembers) {
  const auto row = [](const MixerChannel& channel) {
    return json::write_record(channel, json::JsonStyle::Compact, json::KeyOrder::Sorted);
  };
  EXPECT_EQ(row(entry(2, "Ch 2")), R"({"n":2,"name":"Ch 2","on":false})");
  MixerChannel full{7, "Sång", "Vox", "Sång", true, 0.7f};
  EXPECT_EQ(row(full), R"({"console":"Vox","fader":0.7,"label":"Sång","n":7,"name":"Sång","on":true})");
  // A fader at zero is present and gets written; the key goes missing just when the value is
  // absent.
  EXPECT_EQ(row(entry(1, "x", false, 0.0f)), R"({"fader":0.0,"n":1,"name":"x","on":false})");
}

TEST(MixerState, EntriesAreSortedStablyByNumber) {
  std::vector<MixerChannel> channels = {entry(9, "a"), entry(2, "b"), entry(9, "c"), entry(1, "d")};
  sort_x32_entries(channels);
  std::string order;
  for (const auto& c : channels) order += c.name;
  // d is 1 and b is 2; a and c share 9 and keep the order they came in.
  EXPECT_EQ(order, "dbac");
}

TEST(MixerState, NamesAreSetNormalisedAndCopied) {
  const auto client = share_mixer_state(new_mixer_state());
  // 20 becomes 32, channel 40 is out of range and channel 2 has a blank name, which leaves channel
  // 1.
  set_mixer_names(client, MixerNames{{{1, " Pult "}, {40, "x"}, {2, " "}}, 20});
  EXPECT_EQ(get_mixer_names(client), (MixerNames{{{1, "Pult"}}, 32}));
}

}  // namespace
}  // namespace zx::mixer
