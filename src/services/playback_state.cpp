#include "services/playback_state.h"

#include "core/json/writer.h"

namespace zx::services {

void PlaybackState::reset() {
  playing = true;
  rate = 100;
  looping = false;
}

void film_status_json(json::JsonWriter& out, const PlaybackState& state) {
  out.begin_object();
  out.key("playing").value(state.playing);
  // Whole rates come out as 1.0 and 2.0: the writer gives every double a fraction.
  out.key("rate").value(static_cast<double>(state.rate) / 100.0);
  out.key("looping").value(state.looping);
  out.key("subtitles").value(state.subtitles);
  out.key("seek_total").value(state.seek_total);
  out.key("stop_count").value(state.stop_count);
  out.key("play_count").value(state.play_count);
  out.end_object();
}

std::string film_status_json(const PlaybackState& state) {
  json::JsonWriter out;
  film_status_json(out, state);
  return out.take();
}

}  // namespace zx::services
