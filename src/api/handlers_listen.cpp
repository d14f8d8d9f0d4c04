/*
 * Builds what a listener sees for one language pair and wraps it as HTML, JSON or an SVG QR code.
 * Page and feed share one path: the query gives the pair, the presenter gives the live slide's
 * text, and the result is a view or a refusal text that each handler turns into its own kind of
 * 400. A current sermon line in the pair's source language is tried first, then the slide. In both
 * cases an earlier translation stands in while the current one is pending or failed, and the
 * source text is the last resort. The shared translation state is read under its mutex in one
 * short block, and everything after that works on copies.
 */
#include "api/handlers_listen.h"

#include <algorithm>
#include <utility>

#include "api/request_reading.h"
#include "api/translation_calls.h"
#include "core/unicode.h"
#include "presenter/presenter.h"

namespace zx::api {
namespace {

using http::ApiResponse;

constexpr std::string_view kSvgContentType = "image/svg+xml; charset=utf-8";

// Direction follows the target language: sv to fa gives rtl true, fa to sv gives false. Source,
// translation and hint are left for the caller to fill.
ListenView view_of(const LanguagePair& pair) {
  ListenView view;
  view.from = std::string(pair.from);
  view.to = std::string(pair.to);
  view.label = std::string(pair.label);
  view.rtl = is_rtl_language(pair.to);
  return view;
}

// The live slide's lines joined with "\n"; nothing while the output is blanked.
std::string live_slide_text(const SharedPresenter& presenter) {
  // Held for the whole function, so the position checked and the slide read come from the same
  // presenter state.
  const auto p = presenter.read();
  // The range check also covers an empty running order, where position 0 is already past the end.
  if (p->blank || p->position >= p->slides.size()) return {};
  std::string text;
  for (const auto& line : p->slides[p->position].body) {
    // Compares addresses, not contents, so a first line that is empty or repeated later still gets
    // its separator: "" and "Amen" give "\nAmen".
    if (&line != &p->slides[p->position].body.front()) text += '\n';
    text += line;
  }
  return text;
}

}  // namespace

std::string listen_lag_hint(std::uint64_t lines, std::chrono::steady_clock::duration age) {
  // Rounds up and never goes below 1: 2100 ms reads as 3 s, and a zero or negative age as 1 s.
  const auto seconds = std::max<std::int64_t>(std::chrono::ceil<std::chrono::seconds>(age).count(), 1);
  const std::string behind = lines == 1 ? std::string("1 rad") : std::to_string(lines) + " rader";
  return "Översättningen släpar: den ligger " + behind + " efter talet (" + std::to_string(seconds) + " s).";
}

std::string listen_slide_lag_hint(std::uint64_t slides, std::chrono::steady_clock::duration age) {
  const auto seconds = std::max<std::int64_t>(std::chrono::ceil<std::chrono::seconds>(age).count(), 1);
  const std::string behind = slides == 1 ? std::string("1 slide") : std::to_string(slides) + " slides";
  return "Översättningen släpar: den visar en tidigare slide, " + behind + " efter (" + std::to_string(seconds) +
         " s).";
}

// Used when there is no translation state. The pair is still checked, so an unsupported one is
// refused here just as it is with a state.
Result<ListenView, std::string> untranslated_listen_view(std::string_view from, std::string_view to,
                                                         std::string_view presenter_text) {
  const auto* pair = find_language_pair(from, to);
  if (!pair) return fail(std::string(kUnsupportedPairText));
  auto view = view_of(*pair);
  view.source = std::string(trim_white_space(presenter_text));
  view.translated = view.source;
  return view;
}

Result<ListenView, std::string> translated_listen_view(TranslationState& state, std::string_view from,
                                                       std::string_view to, std::string_view presenter_text,
                                                       ServiceWait wait) {
  const auto* pair = find_language_pair(from, to);
  if (!pair) return fail(std::string(kUnsupportedPairText));
  auto view = view_of(*pair);
  zx::translation::CaptionRecord line;
  std::optional<FailureKind> line_failure;
  bool line_pending = false;
  std::optional<TranslationState::ShownTranslation> newest;
  std::uint64_t line_number = 0;
  std::uint64_t line_of_language = 0;
  {
    // One lock for all the copies, so the line, its numbers and its failure or pending marks
    // belong to the same moment. It ends before the translation calls below, which may take
    // longer.
    std::lock_guard lock(state.mutex);
    line = state.caption;
    line_number = state.caption_number;
    line_of_language = state.caption_of_language;
    if (const auto failed = state.caption_failures.find(pair->to); failed != state.caption_failures.end()) {
      line_failure = failed->second;
    }
    line_pending = state.caption_pending.contains(pair->to);
    // Keyed by direction, such as "sv|fa", while failures and pending marks are keyed by target
    // alone. Those two are therefore used only after the line's source language has been matched
    // to the pair.
    const auto found = state.newest_translations.find(std::string(pair->from) + "|" + std::string(pair->to));
    if (found != state.newest_translations.end()) newest = found->second;
  }
  // A line in another language does not count: with a Swedish sermon line, a fa to sv listener
  // still gets the slide. If the slide text is empty too, source and translation stay empty and no
  // hint is set.
  if (line.source_lang == pair->from && !line.source.empty()) {
    // When the newest translation is of the current line itself, the else branch shows it from the
    // line's own translations.
    if (newest && newest->number != line_number && (line_pending || line_failure)) {
      // The current line's translation is on its way or failed: the newest translated line of the
      // language stays, with its own source and how far it lies behind.
      view.source = newest->source;
      view.translated = newest->text;
      // Counts lines of this source language: current 5 and newest 3 give 2 behind. The fallback
      // of 1 keeps the unsigned subtraction from wrapping and the hint from saying 0.
      const std::uint64_t behind = line_of_language > newest->of_language ? line_of_language - newest->of_language : 1;
      view.hint = listen_lag_hint(behind, state.now() - newest->arrived);
      if (line_failure) {
        *view.hint += " " + listen_failure_hint(state, *pair, *line_failure, ShownInstead::EarlierTranslation);
      }
    } else {
      view.source = line.source;
      const auto found = line.translations.find(std::string(pair->to));
      // Without a translation for this target, the source stands in, so both fields hold the same
      // text.
      view.translated = found != line.translations.end() ? found->second : line.source;
      // A sermon line whose translation is on its way, or failed, shows its source, and says so.
      if (line_pending) view.hint = std::string(kListenHintPending);
      // Comes after the pending check so that a failure replaces the pending hint if both are set.
      if (line_failure) view.hint = listen_failure_hint(state, *pair, *line_failure);
    }
  } else if (const auto text = trim_white_space(presenter_text); !text.empty()) {
    view.source = std::string(text);
    note_live_slide(state, *pair, view.source);
    // A poll never waits for the service: a call its text needs runs in the background.
    auto translation = translate_pair(state, view.source, *pair, wait);
    const bool failed = translation.state == PairTranslation::State::Failed;
    // A finished translation is never replaced by an earlier one. The lookup needs the live
    // slide's text, so it must run before view.source is overwritten below.
    const auto earlier = translation.state == PairTranslation::State::Done
                             ? std::nullopt
                             : earlier_slide_translation(state, *pair, view.source);
    if (earlier) {
      // The slide's translation is on its way or failed: the newest translated slide before it
      // shows, with its own text and how far it lies behind (a service slower than the slides).
      view.source = earlier->source;
      view.translated = earlier->text;
      view.hint = listen_slide_lag_hint(earlier->behind, earlier->age);
      if (failed) {
        *view.hint +=
            " " + listen_failure_hint(state, *pair, translation.failure_kind, ShownInstead::EarlierTranslation);
      }
    } else {
      view.translated = std::move(translation.text);
      if (translation.state == PairTranslation::State::Pending) view.hint = std::string(kListenHintPending);
      if (failed) view.hint = listen_failure_hint(state, *pair, translation.failure_kind);
    }
  }
  view.api_key_set = translation_api_key_set(state);
  view.service_set = require_translation_endpoint(state).has_value();
  return view;
}

Result<ListenView, std::string> build_listen_view(const SharedPresenter& presenter, const BroadcastContext& context,
                                                  std::string_view query, ServiceWait wait) {
  // A missing parameter becomes an empty string, which matches no pair and so ends in the ordinary
  // refusal.
  const auto from = query_param(query, "from").value_or("");
  const auto to = query_param(query, "to").value_or("");
  const auto text = live_slide_text(presenter);
  const auto state = current_translation_state(context.translate);
  if (!state) return untranslated_listen_view(from, to, text);
  return translated_listen_view(*state, from, to, text, wait);
}

ApiResponse handle_listen_page(const SharedPresenter& presenter, const BroadcastContext& context,
                               std::string_view query) {
  // The page shows what is known; its polls bring the translation.
  auto view = build_listen_view(presenter, context, query, ServiceWait::NoCall);
  if (!view) return ApiResponse{400, http::kHtmlContentType, render_listen_refusal_page(view.error()), std::nullopt, std::nullopt};
  return ApiResponse{200, http::kHtmlContentType, render_listen_page(*view), std::nullopt, std::nullopt};
}

ApiResponse handle_listen_feed(const SharedPresenter& presenter, const BroadcastContext& context,
                               std::string_view query) {
  auto view = build_listen_view(presenter, context, query, ServiceWait::Never);
  if (!view) return http::error_response(400, view.error());
  return ApiResponse{200, http::kJsonContentType, zx::translation::write_listen_record_json(*view), std::nullopt,
                     std::nullopt};
}

// Works without a translation state by using default settings. A pair or address that cannot be
// formed is the request's error, 400; an address that cannot be drawn, for example one too long
// for a QR code, is 500.
ApiResponse handle_translate_qr(const TranslationPart& part, std::string_view query,
                                const std::optional<std::string>& host) {
  const auto state = current_translation_state(part);
  const auto settings = state ? clone_translation_config(*state) : zx::translation::TranslateSettings{};
  const auto url = listen_url(settings, host, query_param(query, "from").value_or(""),
                              query_param(query, "to").value_or(""));
  if (!url) return http::error_response(400, url.error());
  auto svg = render_qr_svg(*url);
  if (!svg) return http::error_response(500, svg.error());
  return ApiResponse{200, kSvgContentType, std::move(*svg), std::nullopt, std::nullopt};
}

ApiResponse handle_install_page(const TranslationPart& part, const std::optional<std::string>& host) {
  return ApiResponse{200, http::kHtmlContentType, render_install_page(translation_status_view(part, host)),
                     std::nullopt, std::nullopt};
}

// The route functions only unpack the call, which leaves the handlers usable directly with a
// presenter, a context and a query.
ApiResponse listen_page_route(RouteCall& call) { return handle_listen_page(call.presenter, call.context, call.query); }
ApiResponse listen_feed_route(RouteCall& call) { return handle_listen_feed(call.presenter, call.context, call.query); }
ApiResponse translate_qr_route(RouteCall& call) {
  return handle_translate_qr(call.context.translate, call.query, call.host);
}
ApiResponse install_page_route(RouteCall& call) { return handle_install_page(call.context.translate, call.host); }

}  // namespace zx::api
