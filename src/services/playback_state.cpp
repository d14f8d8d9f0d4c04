#include "services/playback_state.h"

#include <string_view>

namespace zx::services {

void PlaybackState::reset() {
  playing = true;
  rate = 100;
  looping = false;
}

namespace {

std::string_view boolean(bool value) { return value ? "true" : "false"; }

// rate / 100 as the shortest decimal, with at least one digit after the point.
std::string rate_text(std::uint16_t rate) {
  std::string text = std::to_string(rate / 100) + ".";
  unsigned hundredths = rate % 100;
  text += static_cast<char>('0' + hundredths / 10);
  if (hundredths % 10 != 0) text += static_cast<char>('0' + hundredths % 10);
  return text;
}

}  // namespace

std::string film_status_json(const PlaybackState& state) {
  std::string out = "{\"playing\":";
  out += boolean(state.playing);
  out += ",\"rate\":" + rate_text(state.rate);
  out += ",\"looping\":";
  out += boolean(state.looping);
  out += ",\"subtitles\":";
  out += boolean(state.subtitles);
  out += ",\"seek_total\":" + std::to_string(state.seek_total);
  out += ",\"stop_count\":" + std::to_string(state.stop_count);
  out += ",\"play_count\":" + std::to_string(state.play_count);
  out += "}";
  return out;
}

}  // namespace zx::services
