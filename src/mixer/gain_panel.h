#pragma once
// The gain panel: one selected channel (usually the preacher's microphone), the gain of the input
// that feeds it, its level with peak hold, the gate and compressor gain reduction, and the speech
// preset with an optional mixbus send. In Live mode the operations queue work for the client
// thread; in Demo mode they act on the demo console at once; in Off mode there is no input.
//
//   auto panel = select_mixer_channel(mixer, 7);   // Result<MixerGainStatus, std::string>
//   MixerGainStatus now = mixer_gain_status(mixer);   // its JSON form: mixer_records.h
//
// Every operation holds the state lock from its first read to its last write; the status it
// answers with is a second, separate locked step.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "mixer/mixer_state.h"

namespace zx::mixer {

struct MixerGainStatus {
  std::uint8_t channel = 0;
  std::string name;
  std::optional<std::string> console;
  bool connected = false;
  std::optional<std::string> host;
  std::optional<std::string> model;
  std::optional<std::string> firmware;
  std::string routing;
  std::string kind;  // "trim" or "headamp"
  std::string address;
  std::optional<float> db;
  float min_db = 0;
  float max_db = 0;
  float step = 0;
  float vu_db = 0;  // the peak-held level
  float gate_gr_db = 0;
  float comp_gr_db = 0;
  std::optional<std::uint8_t> mixbus;
  float target_db = -18;
  bool voice = false;
  // Live: a gain sent and not yet reported by the desk (`db` stays the desk's value meanwhile).
  std::optional<float> pending_db;
  friend bool operator==(const MixerGainStatus&, const MixerGainStatus&) = default;
};

// A live console that has not answered within its silence (kMixerSilence) of `now` (or never): values meant for
// it are refused, since nothing would reach it. Demo and Off are never silent.
bool live_console_silent(const MixerState& state, MixerInstant now);
inline constexpr std::string_view kConsoleSilentText = "X32 svarar inte — inget skickades till mixern";

// The panel at `now`, on a locked state: the demo meter, the peak decay (24 dB/s, at most 1.5 s
// at a time) and the silence rule are applied to the state first.
MixerGainStatus gain_status_at(MixerState& state, MixerInstant now);
MixerGainStatus mixer_gain_status(const X32Client& client);

// On a locked state: forgets what was read of the selected channel's input (source, pending user
// route, gain address, user routes, input and gain).
void forget_selected_input(MixerState& state);
// Selects `channel` on a locked state and forgets what belonged to the previous one: its input as
// above and the speech preset.
void clear_channel_selection(MixerState& state, std::uint8_t channel);

// "kanalen ska vara 1–32" outside 1..32. The channel already selected keeps what was read of
// its input, so a gain sent with its own channel goes on to that input.
Result<MixerGainStatus, std::string> select_mixer_channel(const X32Client& client, int channel);
// The refusal of a gain while the selected channel's input is not read (yet).
inline constexpr std::string_view kInputNotReadyText = "ingången är inte klar";
// "ogiltig gain" for a value that is not finite, kConsoleSilentText while a live console is silent,
// kInputNotReadyText while there is no input. In Live mode the panel goes on showing the
// desk's value until the desk reports the new one (the client thread sends it and reads it back).
Result<MixerGainStatus, std::string> set_mixer_gain(const X32Client& client, float db);
// The speech preset: "mixbus ska vara 1–16", "kanalen ska vara 1–32", kConsoleSilentText.
Result<MixerGainStatus, std::string> set_mixer_mixbus(const X32Client& client, std::optional<int> mixbus);

}  // namespace zx::mixer
