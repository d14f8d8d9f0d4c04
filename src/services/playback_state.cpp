#include "services/playback_state.h"

#include "core/json/record.h"
#include "core/json/writer.h"

namespace zx::services {

void PlaybackState::reset() {
  playing = true;
  rate = 100;
  looping = false;
}

namespace {

// The written form: the state with its rate as a number of hundreds. Whole rates come out as 1.0
// and 2.0: the writer gives every double a fraction.
struct FilmStatus {
  bool playing;
  double rate;
  bool looping;
  bool subtitles;
  std::int64_t seek_total;
  std::uint64_t stop_count;
  std::uint64_t play_count;
};

auto json_record(json::Tag<FilmStatus>) {
  using F = FilmStatus;
  return json::record<F>(json::required("playing", &F::playing), json::required("rate", &F::rate),
                         json::required("looping", &F::looping), json::required("subtitles", &F::subtitles),
                         json::required("seek_total", &F::seek_total), json::required("stop_count", &F::stop_count),
                         json::required("play_count", &F::play_count));
}

FilmStatus film_status(const PlaybackState& state) {
  return {state.playing,    static_cast<double>(state.rate) / 100.0,
          state.looping,    state.subtitles,
          state.seek_total, state.stop_count,
          state.play_count};
}

}  // namespace

void film_status_json(json::JsonWriter& out, const PlaybackState& state) {
  json::write_record(out, film_status(state));
}

std::string film_status_json(const PlaybackState& state) { return json::write_record(film_status(state)); }

}  // namespace zx::services
