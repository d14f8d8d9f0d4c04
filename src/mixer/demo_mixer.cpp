/*
 * Builds a mixer that needs no hardware. The console's names and faders are moved into a fresh
 * state, channel 3 is selected, and its input is resolved through the fixed routing. The gain
 * panel calls the same resolving step whenever another channel is chosen in Demo mode.
 */
#include "mixer/demo_mixer.h"

#include "mixer/gain_routing.h"

namespace zx::mixer {
namespace {

constexpr std::array<std::int32_t, 4> kDemoBlocks{0, 4, 10, 16};

}  // namespace

MixerStatus demo_console() {
  const struct {
    const char* name;
    bool on;
    float fader;
  } rows[] = {
      {"Talkback", false, 0.2f}, {"Pastorsexp.", false, 0.0f}, {"Predikan", true, 0.78f}, {"Predikan 2", true, 0.62f},
      {"Ambiente", false, 0.35f}, {"Pult", false, 0.0f},        {"Sång", true, 0.71f},     {"Kör", false, 0.4f},
      {"Gitarr", true, 0.55f},    {"Bas", false, 0.5f},         {"Keys", false, 0.45f},    {"Trummor", false, 0.3f},
      {"Playback", true, 0.4f},   {"Video", false, 0.0f},       {"Gäst", false, 0.0f},     {"Spare", false, 0.0f},
  };
  MixerStatus console;
  console.host = "demo";
  console.model = "X32 Producer";
  console.firmware = "V4.06";
  console.connected = true;
  std::uint8_t n = 1;
  // Channel numbers come from the row order, so inserting a row renumbers those after it.
  for (const auto& row : rows) {
    console.channels.push_back(MixerChannel{n++, row.name, std::nullopt, std::nullopt, row.on, row.fader});
  }
  return console;
}

MixerState demo_mixer() {
  auto console = demo_console();
  MixerState state = new_mixer_state();
  state.channels = std::move(console.channels);
  state.host = std::move(console.host);
  state.model = std::move(console.model);
  state.firmware = std::move(console.firmware);
  state.connected = console.connected;
  state.mode = MixerMode::Demo;
  state.last_reply = MixerClock::now();
  state.selected = 3;
  // Needs the selected channel set first, as the source is derived from it.
  resolve_demo_input(state);
  return state;
}

void resolve_demo_input(MixerState& state) {
  state.source = (state.selected == 13 || state.selected == 14) ? 0 : state.selected;
  for (std::size_t k = 0; k < kDemoBlocks.size(); ++k) state.routing_blocks[k] = kDemoBlocks[k];
  auto r = resolve_gain_input(state.selected, *state.source, kDemoBlocks, std::nullopt);
  // Without a target the old input and gain would stay, so the state must come in with both
  // cleared, as a new state or after clear_channel_selection.
  if (auto* target = std::get_if<GainTarget>(&r)) {
    state.gain_db = target->trim ? 0.0f : 24.0f;
    state.input = std::move(*target);
  }
}

}  // namespace zx::mixer
