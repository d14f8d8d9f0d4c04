#pragma once
// The client of a Whisper-compatible speech-to-text service: one recording sent as a multipart
// form, the recognised text back.
//
//   auto text = transcribe_speech(service.endpoint, service.key, wav_bytes, "sv");
//   if (!text) show(text.error());   // "Whisper: …", "Whisper-svar: …", "Whisper hörde ingen röst"
//
// The key travels only in the "Authorization" header; no error text carries the address, a header
// or the body.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zx::translation {

// Where recordings go, taken from the translation settings.
struct SpeechService {
  std::string endpoint;
  std::string key;
  friend bool operator==(const SpeechService&, const SpeechService&) = default;
};

// The public service's transcription address, used when none is stored.
inline constexpr std::string_view kDefaultWhisperEndpoint = "https://api.openai.com/v1/audio/transcriptions";
inline constexpr std::string_view kWhisperBoundary = "----zintra-whisper";
inline constexpr std::chrono::milliseconds kWhisperTimeout{25000};
// Replies larger than this are refused (a recognised line is far smaller).
inline constexpr std::size_t kWhisperReplyLimit = 1024 * 1024;

// The form: model "whisper-1", the language code, and the recording as "tal.wav" (audio/wav).
std::string whisper_multipart_body(std::string_view wav, std::string_view language);

// Posts the recording. A reply with any status is read: not UTF-8 gives "Whisper: …", not JSON
// "Whisper-svar: " and the reader's message, an "error" member its "message" (else "Whisper
// avvisade ljudet"), a blank "text" "Whisper hörde ingen röst"; else the text trimmed.
Result<std::string, std::string> transcribe_speech(std::string_view endpoint, std::string_view key, std::string_view wav,
                                                   std::string_view language,
                                                   std::chrono::milliseconds timeout = kWhisperTimeout);

}  // namespace zx::translation
