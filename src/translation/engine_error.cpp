/*
 * Turns the engine's two error types into the one-line Swedish messages kept as a session's
 * failure text. A fixed prefix chosen by kind is followed by the error's own detail, passed
 * through unchanged.
 */
#include "translation/engine_error.h"

namespace zx::translation {

std::string format_engine_error(const EngineError& error) {
  using K = EngineError::Kind;
  switch (error.kind) {
    case K::Config: return "felaktig inställning: " + error.text;
    // Here the text is the name of the environment variable, not a description.
    case K::MissingKey: return "nyckeln saknas: sätt miljövariabeln " + error.text;
    case K::Model: return "modellen kunde inte laddas: " + error.text;
    case K::Recognition: return "taligenkänningen misslyckades: " + error.text;
    case K::Network: return "nätverk: " + error.text;
    case K::InvalidResponse: return "ogiltigt svar: " + error.text;
    case K::InvalidSegment: return "ogiltigt segment: " + error.text;
  }
  // Reached only when `kind` holds a value outside its enumerators.
  return error.text;
}

std::string format_audio_error(const AudioError& error) {
  using K = AudioError::Kind;
  switch (error.kind) {
    case K::Read: return "kunde inte läsa ljudet: " + error.text;
    case K::Ffmpeg: return "ffmpeg: " + error.text;
    case K::Device: return "ljudenhet: " + error.text;
    // The only kind that ignores `text` and is built from `seconds`.
    case K::NoData: return "ingen ljuddata på " + std::to_string(error.seconds) + " s";
  }
  return error.text;
}

}  // namespace zx::translation
