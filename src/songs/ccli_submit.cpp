/*
 * Sends the usage report in one POST and turns the outcome into a message for the user.
 * submit_ccli_report copies the settings, stops at the first one that is missing or unusable, and
 * only then builds the body and contacts the server. The body carries the log twice, as CSV text
 * and as a list of song objects. Nothing is recorded as sent, so a later call submits the whole
 * log again.
 */
#include "songs/ccli_submit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_client.h"
#include "core/json/record.h"
#include "core/settings.h"
#include "songs/ccli_report.h"

namespace zx::songs {
namespace {

// One song use as the report server reads it: keys written in byte order, texts borrowed from the event.
struct SubmittedUse {
  // The views point into a UsageEvent, which must stay alive and unchanged until the JSON is
  // written. An absent optional leaves its key out, while an empty text is still written as "".
  std::string_view authors;
  std::optional<std::string_view> ccli;
  std::optional<std::string_view> copyright;
  std::string_view date;
  std::string_view service;
  std::uint32_t times = 1;
  std::string_view title;
  std::uint64_t unix = 0;
};

auto json_record(json::Tag<SubmittedUse>) {
  using U = SubmittedUse;
  return json::sorted_record<U>(json::required("authors", &U::authors), json::optional_omitted("ccli", &U::ccli),
                                json::optional_omitted("copyright", &U::copyright), json::required("date", &U::date),
                                json::required("service", &U::service), json::required("times", &U::times),
                                json::required("title", &U::title), json::required("unix", &U::unix));
}

// The submission body, keys written in byte order; no church is written as null.
struct Submission {
  std::optional<std::string_view> church;
  std::string_view csv;
  std::string_view license;
  std::vector<SubmittedUse> songs;
};

auto json_record(json::Tag<Submission>) {
  using S = Submission;
  return json::sorted_record<S>(json::optional("church", &S::church), json::required("csv", &S::csv),
                                json::required("license", &S::license), json::required("songs", &S::songs));
}

std::optional<std::string_view> borrowed(const std::optional<std::string>& text) {
  // The result points into `text`, so the argument must be an optional that outlives it, not a
  // temporary.
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

std::string ccli_submission_json(const CcliSettings& settings, const std::string& csv,
                                 const std::vector<UsageEvent>& events) {
  // An absent licence is written as "", unlike an absent church, which becomes null.
  Submission body{borrowed(settings.church), csv, settings.license ? std::string_view(*settings.license) : "", {}};
  body.songs.reserve(events.size());
  for (const auto& event : events) {
    // The values are matched by position to SubmittedUse, whose order differs from UsageEvent.
    // Several neighbours are texts, so a swapped pair would still compile and put values under the
    // wrong keys.
    body.songs.push_back({event.authors, borrowed(event.ccli), borrowed(event.copyright), event.date, event.service,
                          event.times, event.title, event.unix});
  }
  return json::write_record(body);
}

Result<std::string, SongError> submit_ccli_report(const CcliStore& store, std::chrono::milliseconds timeout) {
  const CcliSettings settings = snapshot_ccli_settings(store);
  // Absent and empty count alike here; a licence of spaces becomes absent when the settings are
  // saved.
  if (!settings.license || settings.license->empty()) {
    return fail(message_error("ange CCLI-licensnummer först"));
  }
  if (!settings.report_url || settings.report_url->empty()) {
    return fail(message_error("ingen rapport-URL — sätt ZINTRA_CCLI_REPORT_URL eller spara en URL i CCLI-panelen"));
  }
  // This refers into the local copy, so a save during the request cannot change the address.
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
  // A reply such as 302 or 403 is a completed request, so the status needs its own check.
  if (!is_success_status(reply->status)) {
    return fail(message_error("rapport-servern svarade " + std::to_string(reply->status)));
  }
  return "skickade CCLI-rapport till " + url;
}

}  // namespace zx::songs
