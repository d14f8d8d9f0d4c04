#include "api/handlers_translate.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "api/records_translate.h"
#include "core/ascii.h"
#include "core/unicode.h"
#include "core/utc_time.h"
#include "presenter/editing.h"
#include "presenter/presenter.h"

namespace zx::api {
namespace {

using http::ApiResponse;

ApiResponse json_reply(std::string body) {
  return ApiResponse{200, http::kJsonContentType, std::move(body), std::nullopt, std::nullopt};
}

struct LanguageAlias {
  std::string_view code;
  std::string_view form;
};
constexpr LanguageAlias kAliases[] = {
    {"sv", "sv"},      {"sv", "swe"},     {"sv", "svenska"}, {"fa", "fa"},      {"fa", "fas"},
    {"fa", "per"},     {"fa", "farsi"},   {"fa", "persian"}, {"fa", "persiska"}, {"ar", "ar"},
    {"ar", "ara"},     {"ar", "arabic"},  {"ar", "arabiska"}, {"es", "es"},     {"es", "spa"},
    {"es", "spanish"}, {"es", "spanska"},
};

std::optional<std::string_view> language_code(std::string_view language) {
  const auto form = ascii_lower(trim_white_space(language));
  for (const auto& alias : kAliases) {
    if (alias.form == form) return alias.code;
  }
  return std::nullopt;
}

}  // namespace

ApiResponse handle_translate_get(const TranslationPart& part, const std::optional<std::string>& host) {
  return json_reply(zx::translation::translation_status_json(translation_status_view(part, host)));
}

ApiResponse handle_translate_settings(const TranslationPart& part, std::string_view body,
                                      const std::optional<std::string>& host) {
  const auto state = current_translation_state(part);
  if (!state) return http::error_response(400, "starta med --data ./voved-data så kan API-nycklarna sparas");
  if (body.empty()) return http::error_response(400, "tom inställning");
  auto posted = zx::translation::read_translate_settings_request(body);
  if (!posted) return http::error_response(400, posted.error().message);
  if (posted->public_base && !trim_white_space(*posted->public_base).empty() &&
      !is_public_base_address(*posted->public_base)) {
    return http::error_response(400, kBadPublicBaseText);
  }
  if (auto updated = update_translation_settings(*state, *posted); !updated) {
    return http::error_response(500, updated.error());
  }
  return json_reply(zx::translation::translation_status_json(build_translation_status(clone_translation_config(*state), host, true)));
}

PairTranslation translate_pair(TranslationState& state, const std::string& text, const LanguagePair& pair,
                               ServiceWait wait) {
  using State = PairTranslation::State;
  const std::string target = std::string(pair.from) + "|" + std::string(pair.to);
  const std::string key = target + "|" + text;
  const auto deadline = std::chrono::steady_clock::now() + state.call_timeout;
  std::unique_lock lock(state.mutex);
  std::optional<zx::translation::TranslationService> service;
  for (;;) {
    if (auto hit = state.cache.get(text, target)) return {std::move(*hit), State::Done, std::nullopt};
    service = zx::translation::configured_translator(state.settings);
    if (!service) {
      // Nothing to call: the text itself is the answer until a service is saved.
      state.cache.put(text, target, text);
      return {text, State::Done, std::nullopt};
    }
    if (state.failure && state.now() < state.failure->until) return {text, State::Failed, state.failure->text};
    if (auto found = state.pending.find(key); found != state.pending.end()) {
      if (wait == ServiceWait::Never) return {text, State::Pending, std::nullopt};
      const auto pending = found->second;
      ++pending->waiters;
      pending->done_signal.wait(lock, [&] { return pending->done; });
      --pending->waiters;
      if (pending->error) return {text, State::Failed, pending->error};
      return {pending->result, State::Done, std::nullopt};
    }
    if (state.calls_in_flight < state.max_calls) break;
    if (wait == ServiceWait::Never) return {text, State::Pending, std::nullopt};
    if (state.call_ended.wait_until(lock, deadline) == std::cv_status::timeout) {
      return {text, State::Failed, std::string("översättningstjänsten hinner inte med fler anrop just nu")};
    }
  }
  auto pending = std::make_shared<TranslationState::Pending>();
  state.pending.emplace(key, pending);
  ++state.calls_in_flight;
  const auto generation = state.generation;
  const auto timeout = state.call_timeout;
  lock.unlock();

  PairTranslation outcome{text, State::Done, std::nullopt};
  auto reply = zx::translation::translate_text(*service, text, pair.from, pair.to, timeout);
  if (!reply) {
    outcome = {text, State::Failed, zx::translation::display_text(reply.error())};
  } else if (trim_white_space(*reply).empty()) {
    // A blank answer to a line with words is no translation.
    outcome = {text, State::Failed, zx::translation::display_text(zx::translation::FetchError{zx::translation::FetchError::Kind::BadResponse,
                                                                                  "tom översättning"})};
  } else {
    outcome.text = std::move(*reply);
  }

  lock.lock();
  --state.calls_in_flight;
  // Only a translation is cached; a failure keeps the service alone for a moment. Neither counts
  // when the settings changed during the call.
  if (generation == state.generation) {
    if (outcome.state == State::Done) {
      state.cache.put(text, target, outcome.text);
      state.failure.reset();
    } else {
      state.failure = TranslationState::Failure{state.now() + state.backoff, *outcome.error};
    }
  }
  state.pending.erase(key);
  pending->result = outcome.text;
  pending->error = outcome.error;
  pending->done = true;
  lock.unlock();
  pending->done_signal.notify_all();
  state.call_ended.notify_all();
  return outcome;
}

std::string translate_for_pair(TranslationState& state, const std::string& text, const LanguagePair& pair) {
  return translate_pair(state, text, pair, ServiceWait::ForTheAnswer).text;
}

Result<zx::translation::CaptionRecord, std::string> translate_to_targets(TranslationState& state, std::string_view language,
                                                              std::string_view text) {
  const auto code = language_code(language);
  if (!code) return fail(std::string("okänt källspråk"));
  const std::string line(trim_white_space(text));
  if (line.empty()) return fail(std::string("tom text"));
  zx::translation::CaptionRecord record;
  record.source = line;
  record.source_lang = std::string(*code);
  std::string failed_codes;
  std::optional<std::string> reason;
  for (const auto& pair : language_pairs()) {
    if (pair.from != *code) continue;
    auto translation = translate_pair(state, line, pair, ServiceWait::ForTheAnswer);
    if (translation.state != PairTranslation::State::Done) {
      failed_codes += (failed_codes.empty() ? "" : ", ") + std::string(pair.to);
      if (!reason) reason = translation.error.value_or("ingen översättning");
    }
    record.translations[std::string(pair.to)] = std::move(translation.text);
  }
  record.unix = static_cast<std::uint64_t>(read_unix_seconds());
  {
    std::lock_guard lock(state.mutex);
    state.caption = record;
  }
  if (reason) return fail("översättningen misslyckades (" + failed_codes + "): " + *reason + "; raden visas oöversatt");
  return record;
}

zx::translation::CaptionRecord latest_caption_record(TranslationState& state) {
  std::lock_guard lock(state.mutex);
  return state.caption;
}

zx::translation::HallTranslation latest_sermon_translation(TranslationState& state) {
  const auto record = latest_caption_record(state);
  zx::translation::HallTranslation hall{.source = record.source, .source_lang = record.source_lang, .lines = {}};
  const auto source = trim_white_space(record.source);
  for (const auto& [code, translation] : record.translations) {  // the map keeps byte order
    const auto text = trim_white_space(translation);
    if (text.empty() || text == source) continue;
    hall.lines.push_back(zx::translation::TranslatedLine{.lang = code, .text = std::string(text), .rtl = is_rtl_language(code)});
  }
  return hall;
}

Result<zx::translation::TranslationService, std::string> require_translation_endpoint(TranslationState& state) {
  if (auto service = zx::translation::configured_translator(clone_translation_config(state))) return std::move(*service);
  return fail(std::string("fyll i översättnings-API (LibreTranslate-URL) och spara"));
}

ApiResponse handle_translate_caption(const TranslationPart& part, std::string_view body) {
  const auto state = current_translation_state(part);
  if (!state) return http::error_response(400, "starta med --data ./voved-data så kan predikanraden skickas");
  if (body.empty()) return http::error_response(400, "tom rad");
  auto in = read_caption_request(body);
  if (!in) return http::error_response(400, in.error().message);
  const std::string language = in->source_lang ? *in->source_lang : in->lang ? *in->lang : std::string("sv");
  const std::string text = in->text ? *in->text : in->source ? *in->source : std::string();
  auto record = translate_to_targets(*state, language, text);
  if (!record) return http::error_response(400, record.error());
  return json_reply(zx::translation::write_caption_record_json(*record));
}

ApiResponse handle_translate_slides(const SharedPresenter& running_order, const TranslationPart& part,
                                    std::string_view body) {
  std::string source = "sv";
  std::string target = "fa";
  if (!body.empty()) {
    auto in = read_slides_request(body);
    if (!in) return http::error_response(400, in.error().message);
    source = trim_or_default(in->source.value_or(""), source);
    target = trim_or_default(in->target.value_or(""), target);
  }
  if (source == target) return http::error_response(400, "välj ett annat målspråk");
  const auto state = current_translation_state(part);
  if (!state) return http::error_response(400, "starta med --data ./voved-data så kan slides översättas");
  auto service = require_translation_endpoint(*state);
  if (!service) return http::error_response(400, service.error());

  // The slides are copied under the presenter lock and translated with no lock held, so every page
  // and output keeps running during the calls.
  auto work = presenter::new_presenter_in("", {});
  {
    auto p = running_order.lock();
    work.slides = p->slides;
    work.slide_items = p->slide_items;
  }
  auto translated = presenter::translate_running_order(work, [&](std::string_view line) -> Result<std::string, std::string> {
    auto text = zx::translation::translate_text(*service, line, source, target);
    if (!text) return fail(zx::translation::display_text(text.error()));
    return std::move(*text);
  });
  if (!translated) return http::error_response(400, translated.error());
  std::size_t slides = 0;
  {
    auto p = running_order.lock();
    if (p->slides != work.slides || p->slide_items != work.slide_items) {
      return http::error_response(409, "spellistan ändrades under översättningen — översätt igen");
    }
    p->translations = std::move(work.translations);
    slides = p->slides.size();
  }
  nlohmann::json reply = {{"ok", true}, {"slides", slides}, {"source", source}, {"target", target}};
  return json_reply(http::value_to_text(reply));
}

ApiResponse translate_get_route(RouteCall& call) { return handle_translate_get(call.context.translate, call.host); }
ApiResponse translate_settings_route(RouteCall& call) {
  return handle_translate_settings(call.context.translate, call.body, call.host);
}
ApiResponse translate_caption_route(RouteCall& call) { return handle_translate_caption(call.context.translate, call.body); }
ApiResponse translate_slides_route(RouteCall& call) {
  return handle_translate_slides(call.presenter, call.context.translate, call.body);
}

}  // namespace zx::api
