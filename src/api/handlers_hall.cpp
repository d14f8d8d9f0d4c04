#include "api/handlers_hall.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/adjusted_values.h"
#include "api/request_errors.h"
#include "api/translation_calls.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "presenter/media_owners.h"
#include "presenter/theme.h"
#include "translation/translate_settings.h"

namespace zx::api {
namespace {

using http::ApiResponse;

constexpr std::int64_t kTransposeLimit = 12;

// The theme's numbers are unsigned 8-bit values; each is clamped into its range, never refused.
constexpr NumberBound kThemeNumbers[] = {{"background_dim", 0, 255}, {"margin_x", 0, 255},      {"margin_y", 0, 255},
                                         {"text_shadow", 0, 255},    {"lines_per_slide", 0, 255}, {"wrap_chars", 0, 255}};
// The theme's fields as the operator's "Tema" form names them.
constexpr FieldLabel kThemeLabels[] = {
    {"background", "bakgrund"},          {"text", "textfärg"},          {"accent", "accent"},
    {"font", "typsnitt"},                {"background_image_url", "bakgrundsbild"}, {"background_dim", "dämpning"},
    {"margin_x", "marginal sida"},       {"margin_y", "marginal topp"}, {"text_shadow", "skugga"},
    {"lines_per_slide", "rader per slide"}, {"wrap_chars", "radbrytning"}};

// What the hall pages read: the keys in ascending order, as every object of this API; the theme
// as its own record has it.
struct HallView {
  std::string alert;
  std::string projector = "/projector";
  zx::translation::HallTranslation sermon;
  std::string stage = "/stage";
  presenter::SlideTheme theme;
  std::int32_t transpose = 0;
};

auto json_record(json::Tag<HallView>) {
  using V = HallView;
  return json::record<V>(json::required("alert", &V::alert), json::required("projector", &V::projector),
                         json::required("sermon", &V::sermon), json::required("stage", &V::stage),
                         json::required("theme", &V::theme), json::required("transpose", &V::transpose));
}

// The current sermon line; without a data folder (no translation state) the empty line.
zx::translation::HallTranslation sermon_line(const BroadcastContext& context) {
  const auto state = current_translation_state(context.translate);
  return state ? hall_sermon_line(*state) : zx::translation::HallTranslation{};
}

}  // namespace

std::int32_t next_transposition(std::int32_t stored, const TransposeIn& change) {
  const std::int64_t wanted = change.semitones ? std::int64_t{*change.semitones}
                                               : std::int64_t{stored} + std::int64_t{change.delta.value_or(0)};
  return static_cast<std::int32_t>(std::clamp(wanted, -kTransposeLimit, kTransposeLimit));
}

ApiResponse handle_hall(const BroadcastContext& context) {
  HallView view;
  view.sermon = sermon_line(context);
  view.theme = context.theme.copy();
  view.alert = context.alert.copy();
  view.transpose = context.transpose.copy();
  return ApiResponse{200, http::kJsonContentType, json::write_record(view), std::nullopt, std::nullopt};
}

ApiResponse handle_theme(const BroadcastContext& context, std::string_view posted, const SharedPresenter* live) {
  const std::string body = numbers_within_types(posted, kThemeNumbers);
  auto read = presenter::read_slide_theme_request(body);
  if (!read) return request_refusal(body, read.error());
  presenter::SlideTheme theme = presenter::normalize_slide_theme(std::move(*read));
  // A picture given by media id is kept as the name of its file: a later running order's file of
  // that id never becomes the hall's picture. Without a running order an id names nothing.
  if (presenter::media_id_from_url(theme.background_image_url)) {
    theme.background_image_url =
        live != nullptr ? presenter::picture_by_file_name(*live->read(), theme.background_image_url) : std::string();
    theme = presenter::normalize_slide_theme(std::move(theme));
  }
  // What the operator asked for and what is kept, compared field by field.
  const auto asked = json::parse_value(posted);
  const auto kept = json::parse_value(presenter::write_slide_theme(theme));
  const auto notes = asked && kept ? adjusted_values(*asked, *kept, kThemeLabels) : std::vector<std::string>{};
  {
    // The file is written under the paths' lock, so two theme posts land on disk in the order
    // they take the shared theme below.
    auto paths = context.paths.lock();
    if (paths->data_dir) {
      if (auto saved = presenter::save_theme(theme, *paths->data_dir); !saved) {
        return http::error_response(400, saved.error());
      }
    }
  }
  context.theme.replace(std::move(theme));
  return with_adjusted(handle_hall(context), notes);
}

ApiResponse handle_alert(const BroadcastContext& context, std::string_view body) {
  auto read = read_alert_request(body);
  if (!read) return request_refusal(body, read.error());
  context.alert.replace(presenter::clean_alert_text(read->text.value_or("")));
  return handle_hall(context);
}

ApiResponse handle_transpose(const BroadcastContext& context, std::string_view body) {
  auto read = read_transpose_request(body);
  if (!read) return request_refusal(body, read.error());
  std::vector<std::string> notes;
  {
    auto transpose = context.transpose.lock();
    const std::int64_t wanted = read->semitones ? std::int64_t{*read->semitones}
                                                : std::int64_t{*transpose} + std::int64_t{read->delta.value_or(0)};
    *transpose = next_transposition(*transpose, *read);
    // At the end of the range the step is not taken: said so.
    if (wanted != *transpose) {
      notes.push_back("transponering " + std::to_string(wanted) + " sparades som " + std::to_string(*transpose) + " (" +
                      std::to_string(-kTransposeLimit) + " till " + std::to_string(kTransposeLimit) + ")");
    }
  }
  return with_adjusted(handle_hall(context), notes);
}

ApiResponse hall_route(RouteCall& call) { return handle_hall(call.context); }
ApiResponse theme_route(BodyCall& call) { return handle_theme(call.context, call.body, &call.presenter); }
ApiResponse alert_route(BodyCall& call) { return handle_alert(call.context, call.body); }
ApiResponse transpose_route(BodyCall& call) { return handle_transpose(call.context, call.body); }

}  // namespace zx::api
