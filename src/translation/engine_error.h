#pragma once
// The live engine's two failure kinds and their Swedish texts. A recogniser or the building of a
// session's parts fails with an EngineError, a frame source with an AudioError; the engine keeps
// the first failure as text.
#include <cstdint>
#include <string>
#include <variant>

namespace zx::translation {

struct EngineError {
  enum class Kind { Config, MissingKey, Model, Recognition, Network, InvalidResponse, InvalidSegment };
  Kind kind;
  std::string text;
  friend bool operator==(const EngineError&, const EngineError&) = default;
};

struct AudioError {
  enum class Kind { Read, Ffmpeg, Device, NoData };
  Kind kind;
  std::string text;           // Read, Ffmpeg, Device
  std::uint64_t seconds = 0;  // NoData
  friend bool operator==(const AudioError&, const AudioError&) = default;
};

// "felaktig inställning: " + text, ... (one line per kind in engine_error.cpp).
std::string format_engine_error(const EngineError& error);
// "kunde inte läsa ljudet: " + text, ..., "ingen ljuddata på 5 s".
std::string format_audio_error(const AudioError& error);

}  // namespace zx::translation
