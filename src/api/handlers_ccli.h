#pragma once
// The CCLI endpoints: the usage log's status, the report as CSV, the church's CCLI settings and
// the report's submission to the configured address.
//
// The CCLI part holds a handle on the store; the store locks itself. Each handler copies the
// handle and works on the store without holding the part, so a slow report server never stalls
// the presenter view, which logs the live song through the same store.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "api/context.h"
#include "api/route_call.h"
#include "http/api_response.h"
#include "songs/ccli.h"
#include "songs/ccli_submit.h"

namespace zx::api {

// The user information of a report address (its "user:password@") as shown to the pages.
inline constexpr std::string_view kMaskedUserInfo = "********";
// The report address with its user information, when it has any, replaced by kMaskedUserInfo.
std::string masked_report_url(std::string_view url);

// GET "/api/ccli": the store's status (the report address masked), or the empty status without
// a store.
http::ApiResponse handle_ccli_get(const std::shared_ptr<songs::CcliStore>& store);
// GET "/api/ccli/report.csv": the CSV as a download named after the licence.
http::ApiResponse handle_ccli_report_csv(const std::shared_ptr<songs::CcliStore>& store);
// POST "/api/ccli/settings": the posted settings replace the stored ones as a whole; a report
// address posted back in its masked form keeps the stored one.
http::ApiResponse handle_ccli_settings(const std::shared_ptr<songs::CcliStore>& store, std::string_view body);
// POST "/api/ccli/submit": 200 {"message","ok":true} or 400 with the reason.
http::ApiResponse handle_ccli_submit(const std::shared_ptr<songs::CcliStore>& store,
                                     std::chrono::milliseconds timeout = songs::kCcliSubmitTimeout);

http::ApiResponse ccli_status_route(RouteCall& call);
http::ApiResponse ccli_report_route(RouteCall& call);
http::ApiResponse ccli_settings_route(BodyCall& call);
http::ApiResponse ccli_submit_route(RouteCall& call);

}  // namespace zx::api
