#pragma once
// The bible store: bible files inspected and imported into module files of "<data>/bibles",
// renamed, deleted with a copy in "<data>/bibles/backup", and brought back from that copy.
//
// Ids become file names only through module_file_path; a backup name from a request passes
// is_safe_backup_name and safe_component. The context's bible-store lock is held from the
// duplicate or id check to the change of the loaded list, so two identical imports never both
// pass; it is taken with no other lock held and never around the presenter (the overview of each
// reply is built after it is let go).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/context.h"
#include "api/route_call.h"
#include "bibles/bible_error.h"
#include "bibles/import_report.h"
#include "bibles/module.h"
#include "core/result.h"
#include "http/api_response.h"

namespace zx::api {

// "<data>/bibles", or the 400 reply that asks for a data folder.
Result<std::filesystem::path, http::ApiResponse> require_bibles_dir(const BroadcastContext& context);
// "<data>/bibles/backup", or none without a data folder.
std::optional<std::filesystem::path> bible_backup_dir(const BroadcastContext& context);

// The user's text for an upload that cannot be read as a bible.
std::string bible_upload_error_text(const bibles::BibleError& error);

// A loaded module has exactly this id, or "<id>.json" exists in the folder.
bool bible_id_taken(const BroadcastContext& context, const std::filesystem::path& bibles_dir, std::string_view id);
// The base id when free, else the first free of "<base>-2", "<base>-3", ...
std::string unique_bible_id(const BroadcastContext& context, const std::filesystem::path& bibles_dir,
                            std::string_view base);

// "<id>-<YYYYMMDDTHHMMSS>.json" by `now` (Unix seconds); while that name exists in the folder,
// "<id>-<stamp>-2.json", "-3", ... each with a fresh stamp.
std::string bible_backup_name(const std::filesystem::path& folder, std::string_view id,
                              const std::function<std::int64_t()>& now);
// Writes a copy of the module into the backup folder; gives its file name or the error text.
Result<std::string, std::string> back_up_bible_file(const BroadcastContext& context, const bibles::BibleModule& module);

// The reply of POST "/api/bible/inspect": the report's members and "duplicate" ({"id", "name"} of
// the loaded bible the file repeats, or null), in byte order; absent texts as null.
std::string write_bible_inspect_reply(const bibles::BibleImportReport& report, const bibles::BibleModule* duplicate);

// POST "/api/bible/inspect": what the upload holds and the loaded bible it repeats, if any.
http::ApiResponse handle_bible_inspect(const BroadcastContext& context, const Upload& upload);
// POST "/api/bible/import" ("name", "lang", "copyright", "visa_upphovsratt", "show_copyright",
// "replace"). A zip holding a database goes to the Zintra import's route.
http::ApiResponse handle_bible_import(BodyCall& call);
// POST "/api/bible/delete?id=": a backup copy first, then the module file and the list entry.
http::ApiResponse handle_bible_delete(const SharedPresenter& presenter, const BroadcastContext& context,
                                      std::string_view query);
// GET "/api/bible/backups": {"backups": [...]}, greatest name first.
http::ApiResponse handle_bible_backups(const BroadcastContext& context);
// POST "/api/bible/restore" ("file", else the greatest backup name).
http::ApiResponse handle_bible_restore(const SharedPresenter& presenter, const BroadcastContext& context,
                                       std::string_view query);
// POST "/api/bible/update?id=" ("name", "lang", "copyright", "visa_upphovsratt").
http::ApiResponse handle_bible_update(const SharedPresenter& presenter, const BroadcastContext& context,
                                      std::string_view query);

// The route-table actions.
http::ApiResponse bible_inspect_route(BodyCall& call);
http::ApiResponse bible_import_route(BodyCall& call);
// POST "/api/library/bible": to the Zintra import or the bible import (is_zintra_upload).
http::ApiResponse import_bible_upload(BodyCall& call);
http::ApiResponse bible_delete_route(RouteCall& call);
http::ApiResponse bible_backups_route(RouteCall& call);
http::ApiResponse bible_restore_route(RouteCall& call);
http::ApiResponse bible_update_route(RouteCall& call);

}  // namespace zx::api
