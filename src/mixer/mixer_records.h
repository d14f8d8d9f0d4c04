#pragma once
// The mixer's JSON forms. "/api/mixer/gain" writes the panel in record order:
//
//   std::string body = write_mixer_gain_json(mixer_gain_status(mixer));
//   // {"channel":3,"name":"Predikan","console":null,...,"voice":true,"pending_db":null}
//
// "/api/mixer" nests the channel rows and the panel in a reply written with keys in byte order
// (json::KeyOrder::Sorted). The console's 32-bit numbers are written in their shortest 32-bit
// form (0.1f is 0.1); absent values and numbers that are not finite as null.
#include <string>

#include "core/json/record.h"
#include "mixer/gain_panel.h"
#include "mixer/mixer_state.h"

namespace zx::mixer {

// A channel row: console, label and fader are left out when absent.
inline auto json_record(json::Tag<MixerChannel>) {
  using C = MixerChannel;
  return json::record<C>(json::required("n", &C::n), json::required("name", &C::name),
                         json::optional_omitted("console", &C::console), json::optional_omitted("label", &C::label),
                         json::required("on", &C::on), json::optional_omitted("fader", &C::fader));
}

// Twenty-one keys, every one written; the last, "pending_db", is the gain awaiting the desk's
// confirmation.
inline auto json_record(json::Tag<MixerGainStatus>) {
  using S = MixerGainStatus;
  return json::record<S>(
      json::required("channel", &S::channel), json::required("name", &S::name), json::optional("console", &S::console),
      json::required("connected", &S::connected), json::optional("host", &S::host), json::optional("model", &S::model),
      json::optional("firmware", &S::firmware), json::required("routing", &S::routing),
      json::required("kind", &S::kind), json::required("address", &S::address), json::optional("db", &S::db),
      json::required("min_db", &S::min_db), json::required("max_db", &S::max_db), json::required("step", &S::step),
      json::required("vu_db", &S::vu_db), json::required("gate_gr_db", &S::gate_gr_db),
      json::required("comp_gr_db", &S::comp_gr_db), json::optional("mixbus", &S::mixbus),
      json::required("target_db", &S::target_db), json::required("voice", &S::voice),
      json::optional("pending_db", &S::pending_db));
}

// Compact JSON of the panel, in record order.
std::string write_mixer_gain_json(const MixerGainStatus& status);

}  // namespace zx::mixer
