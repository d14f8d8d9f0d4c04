/*
 * Makes the shared mixer record and turns it into the rows shown to the operator. The state holds
 * two sources for a channel's name, the console's table and the operator's map; build_mixer_status
 * joins them by channel number on a plain state, and mixer_status runs it under the lock. Names
 * set here pass through normalize_mixer_names first.
 */
#include "mixer/mixer_state.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/unicode.h"

namespace zx::mixer {

MixerState new_mixer_state() { return MixerState{}; }

MixerState new_live_mixer_state(std::string host) {
  MixerState state;
  state.host = std::move(host);
  state.mode = MixerMode::Live;
  return state;
}

X32Client share_mixer_state(MixerState state) {
  return X32Client{Shared<MixerState>(std::move(state)), Shared<Worker>()};
}

MixerStatus build_mixer_status(const MixerState& state) {
  MixerStatus status;
  status.host = state.host;
  status.model = state.model;
  status.firmware = state.firmware;
  status.connected = state.connected;
  // The count may be set past normalisation, so 0 gives one row and 200 gives 32.
  const int count = std::clamp<int>(state.names.count, 1, 32);
  status.channels.reserve(static_cast<std::size_t>(count));
  for (int n = 1; n <= count; ++n) {
    const auto number = static_cast<std::uint8_t>(n);
    const auto entry = std::find_if(state.channels.begin(), state.channels.end(),
                                    [&](const MixerChannel& c) { return c.n == number; });
    const bool has_entry = entry != state.channels.end();
    const std::string default_name = "Ch " + std::to_string(n);
    MixerChannel row;
    row.n = number;
    if (has_entry) {
      const auto console = trim_white_space(entry->name);
      // A name like CH 4 on channel 4 says nothing new and stays unreported; Ch 04 differs as text
      // and is reported.
      if (!console.empty() && !equal_ignoring_ascii_case(console, default_name)) row.console = std::string(console);
      row.on = entry->on;
      row.fader = entry->fader;
    }
    if (const auto label = state.names.names.find(number); label != state.names.names.end()) {
      const auto trimmed = trim_white_space(label->second);
      if (!trimmed.empty()) row.label = std::string(trimmed);
    }
    // With label Predikstol and console name Pult the row shows Predikstol but still carries Pult
    // in console.
    row.name = row.label ? *row.label : row.console ? *row.console : default_name;
    status.channels.push_back(std::move(row));
  }
  return status;
}

// The temporary lock lives to the end of the expression, so the whole build sees one state.
MixerStatus mixer_status(const X32Client& client) { return build_mixer_status(*client.state.lock()); }

std::vector<MixerChannel> collect_mixer_channels(const MixerStatus& status) {
  std::vector<MixerChannel> on;
  for (const auto& channel : status.channels) {
    if (channel.on) on.push_back(channel);
  }
  return on;
}

void sort_x32_entries(std::vector<MixerChannel>& channels) {
  std::stable_sort(channels.begin(), channels.end(),
                   [](const MixerChannel& a, const MixerChannel& b) { return a.n < b.n; });
}

MixerNames get_mixer_names(const X32Client& client) { return client.state.lock()->names; }

void set_mixer_names(const X32Client& client, MixerNames names) {
  // Normalised before the lock is taken, which is then held just for the move.
  auto normalized = normalize_mixer_names(std::move(names));
  client.state.lock()->names = std::move(normalized);
}

}  // namespace zx::mixer
