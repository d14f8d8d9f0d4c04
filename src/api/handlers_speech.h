#pragma once
// POST "/api/translate/listen": a few seconds from the microphone, recognised by the speech-to-text
// service and translated like a typed sermon line, which it becomes.
//
//   auto reply = handle_translate_listen(context, R"({"source_lang":"fa","seconds":8})");
//
// No lock is held while recording or while the service works.
#include <optional>
#include <string>
#include <string_view>

#include "api/context.h"
#include "api/route_call.h"
#include "http/api_response.h"
#include "translation/speech_client.h"

namespace zx::api {

inline constexpr std::uint32_t kListenDefaultSeconds = 6;
inline constexpr std::uint32_t kListenMinSeconds = 3;
inline constexpr std::uint32_t kListenMaxSeconds = 12;

// The stored Whisper key (not blank, not the mask) and address (the public service's when none),
// else "fyll i Whisper-nyckeln och spara".
Result<zx::translation::SpeechService, std::string> require_whisper_settings(TranslationState& state);

// The sermon recorder's device when one is set, else the requested device; an empty name, "demo"
// and "silence" are silence.
ListenSource choose_listen_source(const BroadcastContext& context, const std::optional<std::string>& requested);

http::ApiResponse handle_translate_listen(const BroadcastContext& context, std::string_view body);

http::ApiResponse translate_listen_route(BodyCall& call);

}  // namespace zx::api
