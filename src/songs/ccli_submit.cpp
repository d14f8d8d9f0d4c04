#include "songs/ccli_submit.h"

#include <nlohmann/json.hpp>

#include "core/http_client.h"
#include "core/json/writer.h"
#include "core/settings.h"
#include "songs/ccli_report.h"

namespace zx::songs {
namespace {

nlohmann::json event_value(const UsageEvent& event) {
  nlohmann::json value = nlohmann::json::object();
  value["unix"] = event.unix;
  value["date"] = event.date;
  value["service"] = event.service;
  value["title"] = event.title;
  value["authors"] = event.authors;
  if (event.copyright) value["copyright"] = *event.copyright;
  if (event.ccli) value["ccli"] = *event.ccli;
  value["times"] = event.times;
  return value;
}

}  // namespace

std::string ccli_submission_json(const CcliSettings& settings, const std::string& csv,
                                 const std::vector<UsageEvent>& events) {
  nlohmann::json body = nlohmann::json::object();
  body["church"] = settings.church ? nlohmann::json(*settings.church) : nlohmann::json(nullptr);
  body["csv"] = csv;
  body["license"] = settings.license.value_or("");
  nlohmann::json songs = nlohmann::json::array();
  for (const auto& event : events) songs.push_back(event_value(event));
  body["songs"] = std::move(songs);
  return json::write_json(body);
}

Result<std::string, SongError> submit_ccli_report(const CcliStore& store, std::chrono::milliseconds timeout) {
  const CcliSettings settings = snapshot_ccli_settings(store);
  if (!settings.license || settings.license->empty()) {
    return fail(message_error("ange CCLI-licensnummer först"));
  }
  if (!settings.report_url || settings.report_url->empty()) {
    return fail(message_error("ingen rapport-URL — sätt ZINTRA_CCLI_REPORT_URL eller spara en URL i CCLI-panelen"));
  }
  const std::string& url = *settings.report_url;
  if (is_placeholder_url(url)) return fail(message_error("rapport-URL:n är en placeholder"));

  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = url;
  request.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"X-CCLI-License", *settings.license}};
  request.body = ccli_submission_json(settings, write_ccli_report(store), snapshot_usage_events(store));
  request.timeout = timeout;
  // The reply body is not used; a small cap keeps a talkative server from filling memory.
  request.max_response_bytes = 1024 * 1024;
  auto reply = http_request(request);
  if (!reply) return fail(message_error("nätverk: " + display_text(reply.error())));
  if (!is_success_status(reply->status)) {
    return fail(message_error("rapport-servern svarade " + std::to_string(reply->status)));
  }
  return "skickade CCLI-rapport till " + url;
}

}  // namespace zx::songs
