/*
 * Translates sermon lines and slides through the configured service and reports or changes its
 * settings. A sermon line is resolved to a language code, translated once per target through a
 * shared cache, and stored as the current caption, from which the hall view is built. Slides take
 * another path: they are copied, translated without the cache, and put back if the running order
 * is unchanged. The mutex of the translation state guards the cache, the pending calls, the
 * settings and the caption, and it is released before a service is called.
 */
#include "broadcast/api/handlers_translate.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "broadcast/api/records_translate.h"
#include "broadcast/presenter/editing.h"
#include "broadcast/presenter/presenter.h"
#include "core/ascii.h"
#include "core/unicode.h"
#include "core/utc_time.h"

namespace zx::broadcast::api {
namespace {

using http::ApiResponse;

ApiResponse json_reply(std::string body) {
  return ApiResponse{200, http::kJsonContentType, std::move(body), std::nullopt, std::nullopt};
}

struct LanguageAlias {
  std::string_view code;
  std::string_view form;
};
// Forms must be written in lower case, since language_code lowers its input before comparing; a
// form with a capital letter would never match.
constexpr LanguageAlias kAliases[] = {
    {"sv", "sv"},      {"sv", "swe"},     {"sv", "svenska"}, {"fa", "fa"},      {"fa", "fas"},
    {"fa", "per"},     {"fa", "farsi"},   {"fa", "persian"}, {"fa", "persiska"}, {"ar", "ar"},
    {"ar", "ara"},     {"ar", "arabic"},  {"ar", "arabiska"}, {"es", "es"},     {"es", "spa"},
    {"es", "spanish"}, {"es", "spanska"},
};

// Trims and lowers the name, then looks for an exact form: " Farsi " becomes "farsi" and gives
// "fa". The returned view points into the constant table, so it stays valid after the argument is
// gone.
std::optional<std::string_view> language_code(std::string_view language) {
  const auto form = ascii_lower(trim_white_space(language));
  for (const auto& alias : kAliases) {
    if (alias.form == form) return alias.code;
  }
  return std::nullopt;
}

}  // namespace

ApiResponse handle_translate_get(const TranslationPart& part, const std::optional<std::string>& host) {
  return json_reply(zx::live::translation_status_json(translation_status_view(part, host)));
}

// Bad input gives 400, while a failed update of the settings gives 500. The reply is built from a
// new copy of the settings taken after the update, so it shows what is now in force.
ApiResponse handle_translate_settings(const TranslationPart& part, std::string_view body,
                                      const std::optional<std::string>& host) {
  const auto state = current_translation_state(part);
  if (!state) return http::error_response(400, "starta med --data ./voved-data så kan API-nycklarna sparas");
  if (body.empty()) return http::error_response(400, "tom inställning");
  auto posted = zx::live::read_translate_settings_request(body);
  if (!posted) return http::error_response(400, posted.error().message);
  if (auto updated = update_translation_settings(*state, *posted); !updated) {
    return http::error_response(500, updated.error());
  }
  return json_reply(zx::live::translation_status_json(build_translation_status(clone_translation_config(*state), host, true)));
}

// Looks in the cache first, then among the calls under way, and only then calls the service
// itself. For "Guds nåd" from sv to fa, the cache target is "sv|fa" and the pending key is
// "sv|fa|Guds nåd", so the same line in another language pair is a separate call. The caller must
// not hold the state's mutex, because it is taken here.
std::string translate_for_pair(TranslationState& state, const std::string& text, const LanguagePair& pair) {
  const std::string target = std::string(pair.from) + "|" + std::string(pair.to);
  const std::string key = target + "|" + text;
  std::unique_lock lock(state.mutex);
  if (auto hit = state.cache.get(text, target)) return std::move(*hit);
  if (auto found = state.pending.find(key); found != state.pending.end()) {
    // A copy of the shared pointer, not a reference into the map: the calling thread erases the
    // map entry before this one wakes up.
    const auto pending = found->second;
    ++pending->waiters;
    // The wait releases the mutex, which lets the calling thread store its result. The condition
    // is checked again on each wake-up, so a spurious one does no harm.
    pending->done_signal.wait(lock, [&] { return pending->done; });
    return pending->result;
  }
  auto pending = std::make_shared<TranslationState::Pending>();
  state.pending.emplace(key, pending);
  // Settings and generation are read under the same lock, so the generation compared after the
  // call belongs to the settings the call used.
  const auto settings = state.settings;
  const auto generation = state.generation;
  lock.unlock();

  // The untranslated line is the fallback, so a failed call still gives the caller something to
  // show.
  std::string result = text;
  bool translated = false;
  if (const auto service = zx::live::configured_translator(settings)) {
    // A blank answer to a line with words is no translation: it is treated like a failure.
    auto reply = zx::live::translate_text(*service, text, pair.from, pair.to);
    if (reply && !trim_white_space(*reply).empty()) {
      result = std::move(*reply);
      translated = true;
    }
  } else {
    translated = true;  // nothing to call: the text itself is the answer until a service is saved
  }

  lock.lock();
  // A failed call is not kept (the next request tries again), nor one begun under older settings.
  if (translated && generation == state.generation) state.cache.put(text, target, result);
  // Erased under the same lock that fills the cache, so a later request finds either the pending
  // call or the cached text. After a failure it finds neither and starts a new call.
  state.pending.erase(key);
  pending->result = result;
  pending->done = true;
  lock.unlock();
  // The mutex is already free, so woken threads need not block on it again. The local pointer
  // keeps the signal alive though the map entry is gone.
  pending->done_signal.notify_all();
  return result;
}

Result<zx::live::CaptionRecord, std::string> translate_to_targets(TranslationState& state, std::string_view language,
                                                              std::string_view text) {
  const auto code = language_code(language);
  if (!code) return fail(std::string("okänt källspråk"));
  const std::string line(trim_white_space(text));
  if (line.empty()) return fail(std::string("tom text"));
  zx::live::CaptionRecord record;
  record.source = line;
  record.source_lang = std::string(*code);
  // The targets are translated one after another, so their waiting times add up. A failing service
  // does not fail the record, since translate_for_pair then returns the line itself.
  for (const auto& pair : language_pairs()) {
    if (pair.from == *code) record.translations[std::string(pair.to)] = translate_for_pair(state, line, pair);
  }
  record.unix = static_cast<std::uint64_t>(read_unix_seconds());
  // Taken only after the loop, because translate_for_pair locks the same mutex. When two lines are
  // translated at once, the one that finishes last becomes the current caption.
  std::lock_guard lock(state.mutex);
  state.caption = record;
  return record;
}

// Returns a copy made under the lock, so callers can read it while a new caption is being stored.
zx::live::CaptionRecord latest_caption_record(TranslationState& state) {
  std::lock_guard lock(state.mutex);
  return state.caption;
}

zx::live::HallTranslation latest_sermon_translation(TranslationState& state) {
  const auto record = latest_caption_record(state);
  zx::live::HallTranslation hall{.source = record.source, .source_lang = record.source_lang, .lines = {}};
  const auto source = trim_white_space(record.source);
  for (const auto& [code, translation] : record.translations) {  // the map keeps byte order
    const auto text = trim_white_space(translation);
    // A failed translation is stored as the source text, so this check also keeps the hall from
    // showing the same line twice: with source "Amen" and fa "Amen", no fa line is added.
    if (text.empty() || text == source) continue;
    hall.lines.push_back(zx::live::TranslatedLine{.lang = code, .text = std::string(text), .rtl = is_rtl_language(code)});
  }
  return hall;
}

Result<zx::live::TranslationService, std::string> require_translation_endpoint(TranslationState& state) {
  if (auto service = zx::live::configured_translator(clone_translation_config(state))) return std::move(*service);
  return fail(std::string("fyll i översättnings-API (LibreTranslate-URL) och spara"));
}

ApiResponse handle_translate_caption(const TranslationPart& part, std::string_view body) {
  const auto state = current_translation_state(part);
  if (!state) return http::error_response(400, "starta med --data ./voved-data så kan predikanraden skickas");
  if (body.empty()) return http::error_response(400, "tom rad");
  auto in = read_caption_request(body);
  if (!in) return http::error_response(400, in.error().message);
  // "source_lang" wins over "lang", and Swedish is used when neither is given. A "source_lang"
  // that is present but blank is still chosen, and is then refused as an unknown language.
  const std::string language = in->source_lang ? *in->source_lang : in->lang ? *in->lang : std::string("sv");
  // With neither field given the text is empty, which translate_to_targets turns into an error.
  const std::string text = in->text ? *in->text : in->source ? *in->source : std::string();
  auto record = translate_to_targets(*state, language, text);
  if (!record) return http::error_response(400, record.error());
  return json_reply(zx::live::write_caption_record_json(*record));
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
  // Fetched once and used for every line, so settings saved during the run do not mix two services
  // in one set of translations.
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
    auto text = zx::live::translate_text(*service, line, source, target);
    if (!text) return fail(zx::live::display_text(text.error()));
    return std::move(*text);
  });
  if (!translated) return http::error_response(400, translated.error());
  std::size_t slides = 0;
  {
    auto p = running_order.lock();
    // The comparison and the store happen under one lock, so no edit can slip in between.
    // Translations made for other slides would no longer fit the running order, hence the 409 with
    // nothing stored.
    if (p->slides != work.slides || p->slide_items != work.slide_items) {
      return http::error_response(409, "spellistan ändrades under översättningen — översätt igen");
    }
    p->translations = std::move(work.translations);
    slides = p->slides.size();
  }
  nlohmann::json reply = {{"ok", true}, {"slides", slides}, {"source", source}, {"target", target}};
  return json_reply(http::value_to_text(reply));
}

// These adapters pick the parts each handler needs out of the call, which gives all the rows of
// the route table one signature.
ApiResponse translate_get_route(RouteCall& call) { return handle_translate_get(call.context.translate, call.host); }
ApiResponse translate_settings_route(RouteCall& call) {
  return handle_translate_settings(call.context.translate, call.body, call.host);
}
ApiResponse translate_caption_route(RouteCall& call) { return handle_translate_caption(call.context.translate, call.body); }
ApiResponse translate_slides_route(RouteCall& call) {
  return handle_translate_slides(call.presenter, call.context.translate, call.body);
}

}  // namespace zx::broadcast::api
