#pragma once
// The backup routes of the live program: GET "/api/backup" hands out a backup archive of the data
// folder (a consistent copy of the song library, the bibles, the media and the settings files);
// POST "/api/backup" restores one into the data folder (data_folder_backup.h) and answers its
// report.
#include <string>

#include "api/context.h"
#include "api/route_call.h"
#include "http/api_response.h"
#include "services/backup_restore.h"

namespace zx::api {

// 200 application/zip streamed from a private temporary folder, or 400 with the reason.
http::ApiResponse handle_backup_download(const BroadcastContext& context);

// The restore reply: {"dest","files","left_out" (when any),"ok","restored","saved_previous"}.
std::string restore_report_json(const services::RestoreReport& report);

http::ApiResponse backup_download_route(RouteCall& call);
http::ApiResponse backup_restore_route(BodyCall& call);

}  // namespace zx::api
