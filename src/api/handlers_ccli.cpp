#include "api/handlers_ccli.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "api/reply_writing.h"
#include "api/request_errors.h"
#include "core/ascii.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "songs/ccli_report.h"
#include "songs/song_error.h"

namespace zx::api {
namespace {

using http::ApiResponse;

ApiResponse json_reply(std::string body) {
  return ApiResponse{200, http::kJsonContentType, std::move(body), std::nullopt, std::nullopt};
}

// The submit reply, keys written in byte order; the message is borrowed.
struct SubmitReply {
  std::string_view message;
  bool ok = true;
};

auto json_record(json::Tag<SubmitReply>) {
  using R = SubmitReply;
  return json::sorted_record<R>(json::required("message", &R::message), json::required("ok", &R::ok));
}

ApiResponse status_reply(songs::CcliStatus status) {
  if (status.report_url) status.report_url = masked_report_url(*status.report_url);
  std::string body;
  songs::serialize_ccli_status(status, body);
  return json_reply(std::move(body));
}

// A CCLI licence number is digits only ("1234567"); a sign, a point or an exponent is a typing
// slip, refused before anything is stored.
std::optional<std::string> licence_refusal(const std::optional<std::string>& license) {
  if (!license) return std::nullopt;
  const std::string_view number = trim_white_space(*license);
  if (number.empty()) return std::nullopt;
  if (number.size() > 20 || !std::all_of(number.begin(), number.end(), is_ascii_digit)) {
    return "licensnumret ska bara vara siffror (som 1234567) – rätta det och spara igen";
  }
  return std::nullopt;
}

// The report is posted to this address with the licence number: only a web address will do.
std::optional<std::string> report_url_refusal(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  const std::string lower = ascii_lower(trim_white_space(*url));
  if (lower.empty() || lower.starts_with("http://") || lower.starts_with("https://")) return std::nullopt;
  return "rapport-URL:en ska börja med https:// (eller http://) – rätta den och spara igen";
}

}  // namespace

std::string masked_report_url(std::string_view url) {
  const auto scheme = url.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const auto authority_end = url.find_first_of("/?#", start);
  const auto authority = url.substr(start, authority_end == std::string_view::npos ? url.npos : authority_end - start);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string masked(url.substr(0, start));
  masked += kMaskedUserInfo;
  masked += url.substr(start + at);
  return masked;
}

ApiResponse handle_ccli_get(const std::shared_ptr<songs::CcliStore>& store) {
  return status_reply(store ? songs::summarize_ccli_status(*store) : songs::CcliStatus{});
}

ApiResponse handle_ccli_report_csv(const std::shared_ptr<songs::CcliStore>& store) {
  if (!store) return http::error_response(400, "starta med --data så loggas CCLI-användning");
  // The name keeps only letters, digits, ".", "_" and "-", so it is safe inside the header.
  return ApiResponse{200, "text/csv; charset=utf-8", songs::write_ccli_report(*store), std::nullopt,
                     "attachment; filename=\"" + songs::make_ccli_report_name(*store) + "\""};
}

// The most characters of a CCLI field the operator gives.
constexpr std::size_t kLongestCcliField = 200;

ApiResponse handle_ccli_settings(const std::shared_ptr<songs::CcliStore>& store, std::string_view body) {
  if (!store) return http::error_response(400, "starta med --data så kan CCLI-licensen sparas");
  if (body.empty()) return http::error_response(400, "tom inställning");
  auto settings = songs::read_ccli_settings(body);
  if (!settings) return request_refusal(body, settings.error());
  // The licence and the church's name are shown and reported: the one rule of stored texts, then
  // what a licence number and a report address must be.
  const std::pair<const std::optional<std::string>*, std::string_view> fields[] = {
      {&settings->license, "licensnumret"}, {&settings->church, "kyrkans namn"}};
  for (const auto& [field, what] : fields) {
    if (!*field) continue;
    if (auto refused = stored_text_refusal(**field, what, kLongestCcliField)) {
      return http::error_response(400, *refused);
    }
  }
  if (auto refused = licence_refusal(settings->license)) return http::error_response(400, *refused);
  if (auto refused = report_url_refusal(settings->report_url)) return http::error_response(400, *refused);
  // A member the request leaves out keeps its stored value; one sent empty is cleared. A form
  // that leaves out a field it did not show never clears what another operator saved.
  const auto present = json::parse_value(body);
  const auto stored_now = songs::snapshot_ccli_settings(*store);
  if (present && present->is_object()) {
    if (!present->contains("license")) settings->license = stored_now.license;
    if (!present->contains("church")) settings->church = stored_now.church;
    if (!present->contains("report_url")) settings->report_url = stored_now.report_url;
  }
  // A form that sends back the address as it was shown keeps the stored credentials.
  if (settings->report_url) {
    const auto stored = songs::snapshot_ccli_settings(*store).report_url;
    if (stored && *stored != *settings->report_url && masked_report_url(*stored) == *settings->report_url) {
      settings->report_url = stored;
    }
  }
  if (auto saved = songs::save_ccli_settings(*store, std::move(*settings)); !saved) {
    return http::error_response(500, songs::display_text(saved.error()));
  }
  return status_reply(songs::summarize_ccli_status(*store));
}

ApiResponse handle_ccli_submit(const std::shared_ptr<songs::CcliStore>& store, std::chrono::milliseconds timeout) {
  if (!store) return http::error_response(400, "starta med --data så kan CCLI-rapporten skickas");
  auto sent = songs::submit_ccli_report(*store, timeout);
  if (!sent) return http::error_response(400, songs::display_text(sent.error()));
  return json_reply(json::write_record(SubmitReply{*sent, true}));
}

ApiResponse ccli_status_route(RouteCall& call) { return handle_ccli_get(call.context.ccli.copy()); }
ApiResponse ccli_report_route(RouteCall& call) { return handle_ccli_report_csv(call.context.ccli.copy()); }
ApiResponse ccli_settings_route(BodyCall& call) { return handle_ccli_settings(call.context.ccli.copy(), call.body); }
ApiResponse ccli_submit_route(RouteCall& call) { return handle_ccli_submit(call.context.ccli.copy()); }

}  // namespace zx::api
