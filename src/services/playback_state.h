#pragma once
// The film playback state that the presenter keeps and every state snapshot carries as
// "playback". The pages play films themselves and follow it; commands that must act once
// travel as counters that only grow.
#include <cstdint>
#include <string>

namespace zx::json {
class JsonWriter;
}

namespace zx::services {

struct PlaybackState {
  bool playing = true;          // false: paused
  std::uint16_t rate = 100;     // speed in percent: 50, 100, 150 or 200
  bool looping = false;         // start again at the range start at the end
  bool subtitles = true;        // show the film's subtitle track when it has one
  std::int64_t seek_total = 0;  // sum in seconds of every jump ever made
  std::uint64_t stop_count = 0;
  std::uint64_t play_count = 0;  // play commands plus toggles that started playback

  // The reset applied whenever the live slide or the blank state changes: playing, at normal
  // speed, no loop. The subtitle flag, the jump sum and the counters are kept.
  void reset();

  bool operator==(const PlaybackState&) const = default;
};

// The JSON object with "playing", "rate", "looping", "subtitles", "seek_total", "stop_count"
// and "play_count" in this order, written into `out` (the snapshot writes it compact); the rate
// as a number of hundreds, always with a fraction (1.0, 1.5).
void film_status_json(json::JsonWriter& out, const PlaybackState& state);
// The same object as compact text on its own.
std::string film_status_json(const PlaybackState& state);

}  // namespace zx::services
