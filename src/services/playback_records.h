#pragma once
// How the playback state takes part in a record that holds it (the state snapshot's "playback"):
// written only, as film_status_json writes it, the rate as a number of hundreds.
#include "core/json/record.h"
#include "services/playback_state.h"

namespace zx::json {

template <>
struct Codec<services::PlaybackState> {
  static void write(JsonWriter& w, const services::PlaybackState& state) { services::film_status_json(w, state); }
};

}  // namespace zx::json
