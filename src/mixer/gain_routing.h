#pragma once
// Which input's gain the gain panel adjusts, and the gain law between the console's 0..1 values
// and dB. A channel fed by a local or AES50 input has a head amplifier (-12..+60 dB in 0.5 dB
// steps); any other input is adjusted by the channel's digital trim (-18..+18 dB in 0.25 dB
// steps). The console's routing blocks and, for user routing, one more slot decide which.
//
//   auto r = resolve_gain_input(5, 5, {0, 4, 10, 16}, std::nullopt);   // head amplifier 004
//   auto [stored, sent] = gain_to_console(*target, 10.1f);              // trim: 10 dB, 0.7777778
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "mixer/mixer_state.h"
#include "mixer/osc.h"

namespace zx::mixer {

struct Unresolved {
  friend bool operator==(const Unresolved&, const Unresolved&) = default;
};
struct NeedsUserRoute {
  std::uint8_t slot = 0;  // 1..32
  friend bool operator==(const NeedsUserRoute&, const NeedsUserRoute&) = default;
};
using GainResolution = std::variant<Unresolved, NeedsUserRoute, GainTarget>;

// "/headamp/NNN/gain", labelled "Local XLR n", "AES50-A n" or "AES50-B n" and " (-12..+60 dB)".
GainTarget headamp_target(std::uint8_t index);
// "/ch/NN/preamp/trim", labelled `kind` ("USB Card Trim" or "Digital Trim") and " (-18..+18 dB)".
GainTarget trim_target(std::uint8_t channel, std::string_view kind);

GainResolution resolve_gain_input(int channel, std::int32_t source, const std::array<std::int32_t, 4>& blocks,
                                  std::optional<std::int32_t> user);

// Called with the state locked after a reply changed the source, the routing blocks or the user
// routes: updates `input`, `gain_query_address` and `pending_user_route` and gives the queries
// to send (a user-routing slot, or the new gain address so the console reports its gain). A
// resolved input ends a re-read; the gain of another input is unknown until the desk reports it.
std::vector<OscOut> update_gain_input(MixerState& state);

// The console's value (clamped to 0..1) in dB, rounded half away from zero to the target's step.
float gain_from_console(const GainTarget& target, float value);

struct GainSend {
  float stored_db = 0;  // dB rounded to the step, as the panel shows it
  float sent = 0;       // 0..1, as the console takes it
  friend bool operator==(const GainSend&, const GainSend&) = default;
};
GainSend gain_to_console(const GainTarget& target, float db);

}  // namespace zx::mixer
