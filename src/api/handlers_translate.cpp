#include "api/handlers_translate.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "api/records_translate.h"
#include "api/request_errors.h"
#include "api/translation_calls.h"
#include "core/json/record.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "presenter/editing.h"
#include "presenter/presenter.h"

namespace zx::api {
namespace {

using http::ApiResponse;

// A typed caption line, in characters.
constexpr std::size_t kLongestCaption = 2000;

ApiResponse translate_json_reply(std::string body) {
  return ApiResponse{200, http::kJsonContentType, std::move(body), std::nullopt, std::nullopt};
}

// The reply to the running order translated, keys written in byte order.
struct SlidesTranslatedReply {
  bool ok = true;
  std::uint64_t slides = 0;
  std::string_view source;
  std::string_view target;
};

auto json_record(json::Tag<SlidesTranslatedReply>) {
  using R = SlidesTranslatedReply;
  return json::sorted_record<R>(json::required("ok", &R::ok), json::required("slides", &R::slides),
                                json::required("source", &R::source), json::required("target", &R::target));
}

}  // namespace

ApiResponse handle_translate_get(const TranslationPart& part, const std::optional<std::string>& host) {
  return translate_json_reply(zx::translation::translation_status_json(translation_status_view(part, host)));
}

ApiResponse handle_translate_settings(const TranslationPart& part, std::string_view body,
                                      const std::optional<std::string>& host) {
  const auto state = current_translation_state(part);
  if (!state) return http::error_response(400, "starta med --data ./voved-data så kan API-nycklarna sparas");
  if (body.empty()) return http::error_response(400, "tom inställning");
  auto posted = zx::translation::read_translate_settings_request(body);
  if (!posted) return request_refusal(body, posted.error());
  if (auto refused = zx::translation::translate_settings_refusal(*posted)) return http::error_response(400, *refused);
  if (posted->public_base && !trim_white_space(*posted->public_base).empty() &&
      !is_public_base_address(*posted->public_base)) {
    return http::error_response(400, kBadPublicBaseText);
  }
  if (auto updated = update_translation_settings(*state, *posted); !updated) {
    return http::error_response(500, updated.error());
  }
  return translate_json_reply(
      zx::translation::translation_status_json(build_translation_status(clone_translation_config(*state), host, true)));
}

ApiResponse handle_translate_caption(const TranslationPart& part, std::string_view body) {
  const auto state = current_translation_state(part);
  if (!state) return http::error_response(400, "starta med --data ./voved-data så kan predikanraden skickas");
  if (body.empty()) return http::error_response(400, "tom rad");
  auto in = read_caption_request(body);
  if (!in) return request_refusal(body, in.error());
  const std::string language = in->source_lang ? *in->source_lang : in->lang ? *in->lang : std::string("sv");
  const std::string text = in->text ? *in->text : in->source ? *in->source : std::string();
  if (auto refused = stored_text_refusal(text, "raden", kLongestCaption)) return http::error_response(400, *refused);
  auto record = translate_to_targets(*state, language, text);
  if (!record) return http::error_response(400, record.error());
  return translate_json_reply(
      zx::translation::write_caption_record_json(record->record, record->pending, record->superseded));
}

ApiResponse handle_translate_slides(const SharedPresenter& running_order, const TranslationPart& part,
                                    std::string_view body, const std::function<bool()>& client_gone) {
  std::string source = "sv";
  std::string target = "fa";
  if (!body.empty()) {
    auto in = read_slides_request(body);
    if (!in) return request_refusal(body, in.error());
    source = trim_or_default(in->source.value_or(""), source);
    target = trim_or_default(in->target.value_or(""), target);
  }
  if (source == target) return http::error_response(400, "välj ett annat målspråk");
  const auto state = current_translation_state(part);
  if (!state) return http::error_response(400, "starta med --data ./voved-data så kan slides översättas");
  auto service = require_translation_endpoint(*state);
  if (!service) return http::error_response(400, service.error());

  // One run at a time: a second request is refused at once instead of holding a thread of the
  // server for as long as the first.
  {
    std::lock_guard lock(state->mutex);
    if (state->slides_running) return http::error_response(409, kSlidesRunningText);
    state->slides_running = true;
  }
  struct RunEnd {
    TranslationState& state;
    ~RunEnd() {
      std::lock_guard lock(state.mutex);
      state.slides_running = false;
    }
  } run_end{*state};
  const std::uint64_t generation = [&] {
    std::lock_guard lock(state->mutex);
    return state->generation;
  }();

  // The slides are copied under the presenter lock and translated with no lock held, so every page
  // and output keeps running during the calls. Each distinct line is translated once, through the
  // shared cache, bound of calls and back-off; new settings stop the run.
  auto work = presenter::new_presenter_in("", {});
  {
    auto p = running_order.lock();
    work.slides = p->slides;
    work.slide_items = p->slide_items;
  }
  const LanguagePair pair{source, target, "", ""};
  std::map<std::string, std::string, std::less<>> done;
  bool settings_changed = false;
  auto translated = presenter::translate_running_order(work, [&](std::string_view line) -> Result<std::string, std::string> {
    if (auto found = done.find(line); found != done.end()) return found->second;
    {
      std::lock_guard lock(state->mutex);
      settings_changed = state->generation != generation;
    }
    if (settings_changed) return fail(std::string(kSlidesSettingsChangedText));
    // Nobody waits for the answer any more: no further calls.
    if (client_gone && client_gone()) return fail(std::string(kSlidesClientGoneText));
    auto translation = translate_pair(*state, std::string(line), pair, ServiceWait::ForTheAnswer);
    if (translation.state != PairTranslation::State::Done) {
      return fail("översättningen av bildspelet misslyckades — " + translation.error.value_or("ingen översättning"));
    }
    {
      std::lock_guard lock(state->mutex);
      settings_changed = state->generation != generation;
    }
    if (settings_changed) return fail(std::string(kSlidesSettingsChangedText));
    return done.emplace(std::string(line), std::move(translation.text)).first->second;
  });
  if (!translated) return http::error_response(settings_changed ? 409 : 400, translated.error());
  std::size_t slides = 0;
  {
    auto p = running_order.lock();
    if (p->slides != work.slides || p->slide_items != work.slide_items) {
      return http::error_response(409, "spellistan ändrades under översättningen — översätt igen");
    }
    p->translations = std::move(work.translations);
    slides = p->slides.size();
  }
  return translate_json_reply(json::write_record(SlidesTranslatedReply{true, slides, source, target}));
}

ApiResponse translate_get_route(RouteCall& call) { return handle_translate_get(call.context.translate, call.host); }
ApiResponse translate_settings_route(BodyCall& call) {
  return handle_translate_settings(call.context.translate, call.body, call.host);
}
ApiResponse translate_caption_route(BodyCall& call) { return handle_translate_caption(call.context.translate, call.body); }
ApiResponse translate_slides_route(BodyCall& call) {
  return handle_translate_slides(call.presenter, call.context.translate, call.body, call.client_gone);
}

}  // namespace zx::api
