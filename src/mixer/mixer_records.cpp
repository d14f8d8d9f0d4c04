#include "mixer/mixer_records.h"

#include <cmath>

namespace zx::mixer {
namespace {

std::optional<double> widened(std::optional<float> value) {
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return static_cast<double>(*value);
}

}  // namespace

MixerChannelValue mixer_channel_value(const MixerChannel& channel) {
  MixerChannelValue value;
  value.console = channel.console;
  if (channel.fader) value.fader = static_cast<double>(*channel.fader);
  value.label = channel.label;
  value.n = channel.n;
  value.name = channel.name;
  value.on = channel.on;
  return value;
}

MixerGainValue mixer_gain_value(const MixerGainStatus& status) {
  MixerGainValue value;
  value.address = status.address;
  value.channel = status.channel;
  value.comp_gr_db = widened(status.comp_gr_db);
  value.connected = status.connected;
  value.console = status.console;
  value.db = widened(status.db);
  value.firmware = status.firmware;
  value.gate_gr_db = widened(status.gate_gr_db);
  value.host = status.host;
  value.kind = status.kind;
  value.max_db = widened(status.max_db);
  value.min_db = widened(status.min_db);
  value.mixbus = status.mixbus;
  value.model = status.model;
  value.name = status.name;
  value.pending_db = widened(status.pending_db);
  value.routing = status.routing;
  value.step = widened(status.step);
  value.target_db = widened(status.target_db);
  value.voice = status.voice;
  value.vu_db = widened(status.vu_db);
  return value;
}

}  // namespace zx::mixer
