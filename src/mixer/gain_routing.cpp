/*
 * Works out which gain address belongs to the selected channel and converts between dB and the
 * console's 0..1 values. update_gain_input is run again as replies fill in the state: it waits
 * until enough is known, asks for a user route if one is needed, then asks for the gain of the
 * resolved input. Each call returns at most one query, and the state remembers what was asked so
 * that repeated replies do not repeat it. Both directions of the gain law share one rounding step.
 */
#include "mixer/gain_routing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace zx::mixer {
namespace {

constexpr float kHeadampMin = -12, kHeadampMax = 60, kHeadampStep = 0.5f;
constexpr float kTrimMin = -18, kTrimMax = 18, kTrimStep = 0.25f;

std::string two_digits(unsigned n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u", n);
  return text;
}

}  // namespace

// Addresses count from 0 and labels from 1 within each group: 0..31 are local, 32..79 AES50-A, and
// the rest AES50-B. Index 35 gives "/headamp/035/gain" and "AES50-A 4".
GainTarget headamp_target(std::uint8_t index) {
  char address[24];
  std::snprintf(address, sizeof address, "/headamp/%03u/gain", static_cast<unsigned>(index));
  std::string routing;
  if (index <= 31) {
    routing = "Local XLR " + std::to_string(index + 1);
  } else if (index <= 79) {
    routing = "AES50-A " + std::to_string(index - 31);
  } else {
    routing = "AES50-B " + std::to_string(index - 79);
  }
  routing += " (-12..+60 dB)";
  return GainTarget{address, std::move(routing), kHeadampMin, kHeadampMax, kHeadampStep, false};
}

GainTarget trim_target(std::uint8_t channel, std::string_view kind) {
  return GainTarget{"/ch/" + two_digits(channel) + "/preamp/trim", std::string(kind) + " (-18..+18 dB)", kTrimMin,
                    kTrimMax, kTrimStep, true};
}

GainResolution resolve_gain_input(int channel, std::int32_t source, const std::array<std::int32_t, 4>& blocks,
                                  std::optional<std::int32_t> user) {
  if (channel < 1 || channel > 32) return Unresolved{};
  const auto ch = static_cast<std::uint8_t>(channel);
  if (source < 1 || source > 32) return trim_target(ch, "Digital Trim");
  const int s = source - 1;
  // Each block covers eight consecutive sources. Source 12 gives s = 11, so block 1 at offset 3;
  // if that block holds 4, the head amplifier is 4 * 8 + 3 = 35.
  const std::int32_t b = blocks[static_cast<std::size_t>(s / 8)];
  const int i = s % 8;
  if (b >= 0 && b <= 15) return headamp_target(static_cast<std::uint8_t>(b * 8 + i));
  if (b >= 16 && b <= 19) return trim_target(ch, "USB Card Trim");
  if (b >= 20 && b <= 23) {
    // The slot counts from 1: block value 21 with source 3 gives 8 + 2 + 1 = 11.
    const auto slot = static_cast<std::uint8_t>((b - 20) * 8 + i + 1);
    if (!user) return NeedsUserRoute{slot};
    if (*user >= 1 && *user <= 128) return headamp_target(static_cast<std::uint8_t>(*user - 1));
    return trim_target(ch, "Digital Trim");
  }
  return trim_target(ch, "Digital Trim");
}

std::vector<OscOut> update_gain_input(MixerState& state) {
  if (!state.source) return {};
  const std::int32_t source = *state.source;
  const bool blocks_missing = std::any_of(state.routing_blocks.begin(), state.routing_blocks.end(),
                                          [](const auto& b) { return !b.has_value(); });
  // A missing block would be read as 0 below and point to a wrong local input. A source outside
  // 1..32 never looks at the blocks, so it need not wait.
  if (source >= 1 && source <= 32 && blocks_missing) return {};
  std::array<std::int32_t, 4> blocks{};
  for (std::size_t k = 0; k < blocks.size(); ++k) blocks[k] = state.routing_blocks[k].value_or(0);

  // Resolved without a user route first, because the result names the slot to look up.
  auto r = resolve_gain_input(state.selected, source, blocks, std::nullopt);
  if (const auto* need = std::get_if<NeedsUserRoute>(&r)) {
    if (const auto found = state.user_routes.find(need->slot); found != state.user_routes.end()) {
      r = resolve_gain_input(state.selected, source, blocks, found->second);
    }
  }
  if (const auto* need = std::get_if<NeedsUserRoute>(&r)) {
    // The query for this slot is already out; asking again at every reply would only repeat it.
    if (state.pending_user_route == need->slot) return {};
    state.pending_user_route = need->slot;
    return {OscOut{"/config/userrout/in/" + two_digits(need->slot), std::nullopt, std::nullopt}};
  }
  auto* target = std::get_if<GainTarget>(&r);
  if (target == nullptr) return {};
  state.rereading = false;  // the desk has said which input feeds the channel now
  if (state.gain_query_address != target->address) {
    state.gain_query_address = target->address;
    // Copies the address and compares it before the move below empties the target.
    std::vector<OscOut> out{OscOut{target->address, std::nullopt, std::nullopt}};
    // Another input: its gain is unknown until the desk reports it.
    if (!state.input || state.input->address != target->address) state.gain_db.reset();
    state.input = std::move(*target);
    return out;
  }
  // The address can be the same while the label differs, as USB Card Trim and Digital Trim share
  // one, so the input is replaced but its gain is kept.
  state.input = std::move(*target);
  return {};
}

float gain_from_console(const GainTarget& target, float value) {
  // NaN compares false both ways and would pass a clamp: it counts as the bottom of the range.
  const float v = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
  const float span = target.max_db - target.min_db;
  // Steps per dB: 4 gives 0.25 dB and 2 gives 0.5 dB.
  const float per_db = target.trim ? 4.0f : 2.0f;
  return std::round((v * span + target.min_db) * per_db) / per_db;
}

// Rounds first and derives the sent value from the rounded one, so the panel and the desk agree.
// Trim at 10.1 dB: 10.1 * 4 = 40.4 rounds to 40, so 10 dB is stored and 28 / 36 = 0.7777778 is
// sent. Values beyond the range end at its limits.
GainSend gain_to_console(const GainTarget& target, float db) {
  const float span = target.max_db - target.min_db;
  const float stored = gain_from_console(target, (db - target.min_db) / span);
  const float sent = std::clamp((stored - target.min_db) / span, 0.0f, 1.0f);
  return GainSend{stored, sent};
}

}  // namespace zx::mixer
