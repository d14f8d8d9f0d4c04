#pragma once
// The mixer as "/api/mixer" nests it: each channel row and the gain panel with their members in
// byte order, the console's 32-bit numbers widened to doubles (0.1f is written 0.10000000149011612).
//
//   std::string row = json::write_record(mixer_channel_value(channel));
//   // {"console":"Vox","fader":0.699999988079071,"label":"Sång","n":7,"name":"Sång","on":true}
//
// "/api/mixer/gain" writes the panel in its own form (write_mixer_gain_json).
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.h"
#include "mixer/gain_panel.h"
#include "mixer/mixer_state.h"

namespace zx::mixer {

// Absent members are left out.
struct MixerChannelValue {
  std::optional<std::string> console;
  std::optional<double> fader;
  std::optional<std::string> label;
  std::uint8_t n = 0;
  std::string name;
  bool on = false;
};
inline auto json_record(json::Tag<MixerChannelValue>) {
  using V = MixerChannelValue;
  return json::record<V>("MixerChannelValue", json::optional_omitted("console", &V::console),
                         json::optional_omitted("fader", &V::fader), json::optional_omitted("label", &V::label),
                         json::required("n", &V::n), json::required("name", &V::name), json::required("on", &V::on));
}
MixerChannelValue mixer_channel_value(const MixerChannel& channel);

// Every member written; absent values and numbers that are not finite as null.
struct MixerGainValue {
  std::string address;
  std::uint8_t channel = 0;
  std::optional<double> comp_gr_db;
  bool connected = false;
  std::optional<std::string> console;
  std::optional<double> db;
  std::optional<std::string> firmware;
  std::optional<double> gate_gr_db;
  std::optional<std::string> host;
  std::string kind;
  std::optional<double> max_db;
  std::optional<double> min_db;
  std::optional<std::uint8_t> mixbus;
  std::optional<std::string> model;
  std::string name;
  std::optional<double> pending_db;
  std::string routing;
  std::optional<double> step;
  std::optional<double> target_db;
  bool voice = false;
  std::optional<double> vu_db;
};
inline auto json_record(json::Tag<MixerGainValue>) {
  using V = MixerGainValue;
  return json::record<V>(
      "MixerGainValue", json::required("address", &V::address), json::required("channel", &V::channel),
      json::optional("comp_gr_db", &V::comp_gr_db), json::required("connected", &V::connected),
      json::optional("console", &V::console), json::optional("db", &V::db), json::optional("firmware", &V::firmware),
      json::optional("gate_gr_db", &V::gate_gr_db), json::optional("host", &V::host), json::required("kind", &V::kind),
      json::optional("max_db", &V::max_db), json::optional("min_db", &V::min_db), json::optional("mixbus", &V::mixbus),
      json::optional("model", &V::model), json::required("name", &V::name),
      json::optional("pending_db", &V::pending_db), json::required("routing", &V::routing),
      json::optional("step", &V::step), json::optional("target_db", &V::target_db), json::required("voice", &V::voice),
      json::optional("vu_db", &V::vu_db));
}
MixerGainValue mixer_gain_value(const MixerGainStatus& status);

}  // namespace zx::mixer
