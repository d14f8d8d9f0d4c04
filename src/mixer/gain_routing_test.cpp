/*
 * Checks the routing decision, the sequence of queries and the gain law without a console.
 * resolve_gain_input and the gain conversions are pure, so tables of cases cover them.
 * update_gain_input is called repeatedly on one state while the test adds the facts a desk would
 * report, and each returned list shows what would be asked next.
 */
#include "mixer/gain_routing.h"

#include <gtest/gtest.h>

namespace zx::mixer {
namespace {

// Turns any of the three outcomes into one string, so a single comparison covers the kind of
// result, the address and the label.
std::string describe(const GainResolution& r) {
  if (std::holds_alternative<Unresolved>(r)) return "unresolved";
  if (const auto* need = std::get_if<NeedsUserRoute>(&r)) return "slot " + std::to_string(need->slot);
  const auto& t = std::get<GainTarget>(r);
  return t.address + " | " + t.routing;
}

TEST(GainRouting, SourceAndBlocksDecideTheInput) {
  const struct {
    int channel;
    std::int32_t source;
    std::array<std::int32_t, 4> blocks;
    std::optional<std::int32_t> user;
    std::string expected;
  } cases[] = {
      {5, 5, {0, 4, 10, 16}, {}, "/headamp/004/gain | Local XLR 5 (-12..+60 dB)"},
      {1, 1, {0, 4, 10, 16}, {}, "/headamp/000/gain | Local XLR 1 (-12..+60 dB)"},
      {9, 12, {0, 4, 10, 16}, {}, "/headamp/035/gain | AES50-A 4 (-12..+60 dB)"},
      {9, 20, {0, 4, 10, 16}, {}, "/headamp/083/gain | AES50-B 4 (-12..+60 dB)"},
      {26, 26, {0, 4, 10, 16}, {}, "/ch/26/preamp/trim | USB Card Trim (-18..+18 dB)"},
      {2, 31, {0, 0, 0, 15}, {}, "/headamp/126/gain | AES50-B 47 (-12..+60 dB)"},
      {3, 3, {21, 0, 0, 0}, {}, "slot 11"},
      {3, 3, {21, 0, 0, 0}, 5, "/headamp/004/gain | Local XLR 5 (-12..+60 dB)"},
      {3, 3, {21, 0, 0, 0}, 128, "/headamp/127/gain | AES50-B 48 (-12..+60 dB)"},
      {3, 3, {21, 0, 0, 0}, 0, "/ch/03/preamp/trim | Digital Trim (-18..+18 dB)"},
      {3, 3, {21, 0, 0, 0}, 200, "/ch/03/preamp/trim | Digital Trim (-18..+18 dB)"},
      {3, 3, {24, 0, 0, 0}, {}, "/ch/03/preamp/trim | Digital Trim (-18..+18 dB)"},
      {3, 3, {-1, 0, 0, 0}, {}, "/ch/03/preamp/trim | Digital Trim (-18..+18 dB)"},
      {13, 0, {0, 4, 10, 16}, {}, "/ch/13/preamp/trim | Digital Trim (-18..+18 dB)"},
      {13, 40, {0, 4, 10, 16}, {}, "/ch/13/preamp/trim | Digital Trim (-18..+18 dB)"},
      {0, 5, {0, 4, 10, 16}, {}, "unresolved"},
      {33, 5, {0, 4, 10, 16}, {}, "unresolved"},
  };
  // The cases sit on the edges of each range. Source 31 with block value 15 gives 15 * 8 + 6 =
  // 126, which is AES50-B 47. User route 128 is the last valid one, while 0 and 200 fall back to
  // the trim. Channels 0 and 33 resolve to nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(describe(resolve_gain_input(c.channel, c.source, c.blocks, c.user)), c.expected);
  }
}

TEST(GainRouting, UpdateAsksForTheUserRouteOnceThenForTheGain) {
  auto state = new_mixer_state();
  state.selected = 3;
  state.source = 3;
  // The array has four places, so the last one stays empty. Source 3 uses only the first block,
  // yet the update waits for all four.
  state.routing_blocks = {21, 0, 0};
  // Three blocks known: nothing yet.
  EXPECT_TRUE(update_gain_input(state).empty());
  state.routing_blocks[3] = 0;
  EXPECT_EQ(update_gain_input(state), (std::vector<OscOut>{{"/config/userrout/in/11", {}, {}}}));
  EXPECT_EQ(state.pending_user_route, 11);
  // The slot is still pending, so the same question is not sent twice.
  EXPECT_TRUE(update_gain_input(state).empty());
  // The key is the slot and the value counts inputs from 1, so 5 leads to head amplifier 004.
  state.user_routes[11] = 5;
  EXPECT_EQ(update_gain_input(state), (std::vector<OscOut>{{"/headamp/004/gain", {}, {}}}));
  ASSERT_TRUE(state.input);
  EXPECT_EQ(state.input->routing, "Local XLR 5 (-12..+60 dB)");
  // The same address again: the input is replaced, nothing is asked.
  EXPECT_TRUE(update_gain_input(state).empty());
  // A route outside 1..128 turns the input into the channel's trim. The address changes, so its
  // gain is asked for.
  state.user_routes[11] = 0;
  EXPECT_EQ(update_gain_input(state), (std::vector<OscOut>{{"/ch/03/preamp/trim", {}, {}}}));
  EXPECT_EQ(state.input->routing, "Digital Trim (-18..+18 dB)");
}

TEST(GainRouting, ASourceOutsideTheInputsNeedsNoBlocks) {
  auto state = new_mixer_state();
  state.selected = 7;
  EXPECT_TRUE(update_gain_input(state).empty());  // no source yet
  state.source = 0;
  EXPECT_EQ(update_gain_input(state), (std::vector<OscOut>{{"/ch/07/preamp/trim", {}, {}}}));
  // Back inside 1..32 with one block unknown, the update must leave the earlier input alone until
  // the routing is complete.
  state.source = 7;
  state.routing_blocks = {0, 4, 10};
  const auto before = state.input;
  EXPECT_TRUE(update_gain_input(state).empty());
  EXPECT_EQ(state.input, before);
}

TEST(GainRouting, TheGainLawRoundsHalfAwayFromZeroInTheStep) {
  const auto trim = trim_target(3, "Digital Trim");
  const auto head = headamp_target(0);
  const struct {
    // A reference, so both targets have to outlive the table.
    const GainTarget& target;
    float db;
    float stored;
    float sent;
  } cases[] = {
      {trim, 10.1f, 10.0f, 0.7777778f}, {trim, 10.3f, 10.25f, 0.7847222f}, {trim, -20.0f, -18.0f, 0.0f},
      {trim, 3.1f, 3.0f, 0.5833333f},   {trim, 0.0f, 0.0f, 0.5f},           {trim, 99.0f, 18.0f, 1.0f},
      {head, 3.3f, 3.5f, 0.2152778f},   {head, 3.1f, 3.0f, 0.2083333f},     {head, 61.3f, 60.0f, 1.0f},
      {head, 7.3f, 7.5f, 0.2708333f},   {head, -12.2f, -12.0f, 0.0f},
  };
  // Head amplifier at 3.3 dB: 6.6 half-steps round to 7, so 3.5 dB is stored and 15.5 / 72 =
  // 0.2152778 is sent. 99 and -20 on the trim show that both results are held to the range.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db);
    const auto send = gain_to_console(c.target, c.db);
    EXPECT_EQ(send.stored_db, c.stored);
    EXPECT_FLOAT_EQ(send.sent, c.sent);
  }
  // Compared exactly here, where the table allows a few units in the last place.
  EXPECT_EQ(gain_to_console(trim, 10.1f).sent, 28.0f / 36.0f);
  EXPECT_EQ(gain_from_console(trim, 0.5f), 0.0f);
  EXPECT_EQ(gain_from_console(head, 0.5f), 24.0f);
  EXPECT_EQ(gain_from_console(head, 1.7f), 60.0f);
  EXPECT_EQ(gain_from_console(head, -3.0f), -12.0f);
}

}  // namespace
}  // namespace zx::mixer
