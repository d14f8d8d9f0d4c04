/*
 * Turns a few seconds of microphone sound into a translated caption record. The request and the
 * stored settings are checked before the microphone opens; recording, transcription and
 * translation then run in that order, and the first failure ends the call with its own message.
 * The translation state is fetched twice, at the start for the service settings and at the end to
 * take the line.
 */
#include "api/handlers_speech.h"

#include <algorithm>
#include <utility>

#include "api/records_translate.h"
#include "api/request_errors.h"
#include "api/translation_calls.h"
#include "core/unicode.h"
#include "video/hardware.h"
#include "video/sermon_recorder.h"

namespace zx::api {
namespace {

using http::ApiResponse;

bool names_silence(std::string_view device) {
  const auto name = trim_white_space(device);
  return name.empty() || name == "demo" || name == "silence";
}

}  // namespace

Result<zx::translation::SpeechService, std::string> require_whisper_settings(TranslationState& state) {
  const auto settings = clone_translation_config(state);
  if (settings.whisper_key) {
    const auto key = trim_white_space(*settings.whisper_key);
    if (!key.empty() && key != zx::translation::kMaskedSecret) {
      zx::translation::SpeechService service;
      // The trimmed key is what gets sent, so a stored " w-nyckel " works as "w-nyckel".
      service.key = std::string(key);
      service.endpoint = trim_or_default(settings.whisper_endpoint.value_or(""), zx::translation::kDefaultWhisperEndpoint);
      return service;
    }
  }
  return fail(std::string("fyll i Whisper-nyckeln och spara"));
}

ListenSource choose_listen_source(const BroadcastContext& context, const std::optional<std::string>& requested) {
  std::string device;
  // A blank recorder device such as "  " falls through to the requested one, while "demo" here
  // wins over a requested "hw:X32" and gives silence.
  if (context.recorder->device && !trim_white_space(*context.recorder->device).empty()) {
    device = *context.recorder->device;
  } else if (requested) {
    device = *requested;
  }
  if (names_silence(device)) return ListenSource{.device = {}, .silent = true};
  return ListenSource{.device = std::string(trim_white_space(device)), .silent = false};
}

ApiResponse handle_translate_listen(const BroadcastContext& context, std::string_view body) {
  std::string language = "sv";
  std::uint32_t seconds = kListenDefaultSeconds;
  if (!body.empty()) {
    auto in = read_listen_request(body);
    if (!in) return request_refusal(body, in.error());
    if (in->source_lang) {
      language = *in->source_lang;
    } else if (in->lang) {
      language = *in->lang;
    }
    // Lengths outside the range move to the nearest bound and are not refused: 1 gives 3 and 60
    // gives 12.
    if (in->seconds) seconds = std::clamp(*in->seconds, kListenMinSeconds, kListenMaxSeconds);
  }
  language = std::string(trim_white_space(language));
  // The match is case-sensitive but follows the trim, so " fa " passes and "FA" is refused.
  if (language != "sv" && language != "fa" && language != "ar") {
    return http::error_response(400, "språket ska vara sv, fa eller ar");
  }

  auto state = current_translation_state(context.translate);
  if (!state) return http::error_response(400, "starta med --data ./voved-data så kan talet skickas");
  auto service = require_whisper_settings(*state);
  if (!service) return http::error_response(400, service.error());
  // The service details came from a clone, so the state can be let go before the slow steps.
  state.reset();

  std::optional<std::string> requested;
  // Without a folder or hardware settings the request stays empty, which means silence unless the
  // recorder names a device.
  if (const auto folder = configured_data_folder(context)) {
    if (const auto hardware = video::read_hardware(*folder)) requested = hardware->x32_audio;
  }
  const auto source = choose_listen_source(context, requested);
  const auto capture = context.microphone.copy();
  if (!capture) return http::error_response(400, "mikrofonen kan inte spelas in i den här versionen");
  auto wav = capture(source, seconds);
  if (!wav) return http::error_response(400, wav.error());
  auto text = zx::translation::transcribe_speech(service->endpoint, service->key, *wav, language);
  if (!text) return http::error_response(400, text.error());

  // The state may have been replaced or removed during the recording, so the line goes to the one
  // that is current now.
  state = current_translation_state(context.translate);
  if (!state) return http::error_response(400, "översättningen stängdes under lyssningen");
  auto record = translate_to_targets(*state, language, *text);
  if (!record) return http::error_response(400, record.error());
  return ApiResponse{200, http::kJsonContentType,
                     zx::translation::write_caption_record_json(record->record, record->pending, record->superseded),
                     std::nullopt, std::nullopt};
}

ApiResponse translate_listen_route(BodyCall& call) { return handle_translate_listen(call.context, call.body); }

}  // namespace zx::api
