/*
 * Ties each method and path to its action, body rule and state flag, and answers look-ups in that
 * table. body_rule_for and changes_state_on_get both go through find_route, so they agree on which
 * row a request belongs to. Exact paths come from a map built once and pattern paths from a walk
 * of the table, and the earliest row in table order wins. The table is constant and the map is not
 * changed once built, so threads share them without a lock. find_route needs an upper-case method
 * key and a path without its query; body_rule_for prepares both itself.
 */
#include "api/route_table.h"

#include <array>
#include <unordered_map>
#include <vector>

#include "api/handlers_backup.h"
#include "api/handlers_bible.h"
#include "api/handlers_bible_store.h"
#include "api/handlers_ccli.h"
#include "api/handlers_hall.h"
#include "api/handlers_library.h"
#include "api/handlers_listen.h"
#include "api/handlers_mixer.h"
#include "api/handlers_ndi.h"
#include "api/handlers_obs.h"
#include "api/handlers_pages.h"
#include "api/handlers_program.h"
#include "api/handlers_record.h"
#include "api/handlers_running_order.h"
#include "api/handlers_speech.h"
#include "api/handlers_state.h"
#include "api/handlers_stream.h"
#include "api/handlers_translate.h"
#include "api/handlers_zintra.h"
#include "http/query.h"

namespace zx::api {
namespace {

constexpr Methods kGet = Methods::Get;
constexpr Methods kPost = Methods::Post;
// allows tests one bit per method, so this value must hold both the GET and the POST bit. The rows
// that use it are marked kChanges, which makes their paths answer true in changes_state_on_get.
constexpr Methods kGetPost = Methods::GetPost;
constexpr Methods kPut = Methods::Put;
// Settings, commands, notices and bible choices take the default limit (kDefaultBodyLimit); only
// the rows where a file is the point name a larger one.
constexpr std::uint64_t kFileLimit = 256 * 1024 * 1024;
constexpr RouteBody kNone{};
constexpr RouteBody kJson{BodyKind::Json};
constexpr RouteBody kFreeJson{BodyKind::FreeJson};
// Differs from kNone in that its kind is not None: body_rule_for still returns a rule for these
// rows, so a body sent to "/api/stream/start", for example, has a limit.
constexpr RouteBody kUnused{BodyKind::Unused};
constexpr RouteBody kFrame{BodyKind::Raw, kFrameBodyLimit, kFrameTooLargeMessage};
// kFileLimit is 268435456 bytes, the same number as kUploadLimit, which read_upload applies. They
// are written separately, so change them together: with a larger limit here alone, read_upload
// would still refuse the bigger file.
constexpr RouteBody kUpload{BodyKind::Upload, kFileLimit, http::kTooLargeMessage};
// The rows with this body leave the upload name empty, whereas the kUpload rows give a default
// such as "bibel.xml".
constexpr RouteBody kUploadNoName{BodyKind::UploadNoName, kFileLimit, http::kTooLargeMessage};
constexpr RouteBody kSubtitleUpload{BodyKind::Upload, 2 * 1024 * 1024, http::kSubtitleTooLargeMessage};
constexpr RouteBody kPictureUpload{BodyKind::Upload, kPictureBodyLimit, kPictureTooLargeMessage};
// Becomes the row's changes_state. The flag is set row by row and not derived from the method:
// "/api/bible/inspect" is a POST marked kReads, and "/api/goto" takes GET but is marked kChanges.
constexpr bool kChanges = true;
constexpr bool kReads = false;

// The prefixes "/live/", "/subtitle/" and "/media/" and the front-end files are the dispatcher's
// own GET steps, in that order after the rows.
// One row a line, its columns aligned (the layout tool leaves the table as written).
// clang-format off
constexpr Route kRoutes[] = {
    // methods path                          action                      body             state     then: upload name, match, spooled, query check
    // Pages and front-end.
    answered_at_once({kGet,     "/",                          start_page_route,           kNone,           kReads}, start_page_at_once),
    answered_at_once({kGet,     "/control",                   start_page_route,           kNone,           kReads}, start_page_at_once),
    answered_at_once({kGet,     "/index.html",                start_page_route,           kNone,           kReads}, start_page_at_once),
    answered_at_once({kGet,     "/health",                    health_route,               kNone,           kReads}, health_at_once),
    answered_at_once({kGet,     "/api/health",                health_route,               kNone,           kReads}, health_at_once),
    {kGet,     "/stage",                     stage_page_route,           kNone,           kReads},
    {kGet,     "/projector",                 projector_page_route,       kNone,           kReads},
    {kGet,     "/overlay",                   overlay_page_route,         kNone,           kReads},
    {kGet,     "/overlay/lower-third",       lower_third_page_route,     kNone,           kReads},
    {kGet,     "/overlay/lower-thirds",      lower_third_page_route,     kNone,           kReads},
    {kGet,     "/install",                   install_page_route,         kNone,           kReads},
    {kGet,     "/listen",                    listen_page_route,          kNone,           kReads},
    {kGet,     "/tv",                        tv_page_route,              kNone,           kReads},
    {kGet,     "/camera",                    camera_page_route,          kNone,           kReads},
    {kGet,     "/obs/zintrax.lua",           obs_script_route,           kNone,           kReads},
    {kGet,     "/obs/zintrax-obs.lua",       obs_script_route,           kNone,           kReads},
    {kGet,     "/live/preview.bmp",          stream_preview_route,       kNone,           kReads},

    // The running order.
    answered_at_once({kGet,     "/api/state",                 state_route,                kNone,           kReads}, state_at_once, state_held_poll),
    {kGet,     "/api/playlist",              playlist_route,             kNone,           kReads},
    {kGet,     "/api/captions.srt",          captions_srt_route,         kNone,           kReads},
    {kGet,     "/api/package",               package_download_route,     kNone,           kReads},
    {kPost,    "/api/package",               package_import_route,       kUploadNoName,   kChanges, {}, Match::Exact, true},
    {kPost,    "/api/next",                  next_route,                 kNone,           kChanges},
    {kPost,    "/api/prev",                  previous_route,             kNone,           kChanges},
    {kPost,    "/api/blank",                 blank_route,                kNone,           kChanges},
    {kPost,    "/api/live",                  live_route,                 kNone,           kChanges},
    {kGetPost, "/api/goto",                  goto_route,                 kNone,           kChanges},
    {kGetPost, "/api/title",                 title_route,                kNone,           kChanges},
    {kGetPost, "/api/clip",                  clip_route,                 kNone,           kChanges},
    {kGetPost, "/api/media/control",         media_control_route,        kNone,           kChanges},
    {kPost,    "/api/media/subtitle",        attach_subtitles_route,     kSubtitleUpload, kChanges, "undertext.srt"},
    {kPost,    "/api/media/subtitle/remove", remove_subtitles_route,     kNone,           kChanges},
    {kPost,    "/api/slide/image",           slide_image_route,          kPictureUpload,  kChanges, "redigerad.png", Match::Exact, false, slide_image_query},
    {kPost,    "/api/import",                dropped_file_route,         kUpload,         kChanges, "fil.bin", Match::Exact, true},
    {kPost,    "/api/remove",                remove_route,               kNone,           kChanges},

    // Library and songs.
    {kGet,     "/api/library",               library_route,              kNone,           kReads},
    {kGet,     "/api/library/search",        library_search_route,       kNone,           kReads},
    {kGet,     "/api/library/media",         library_media_search_route, kNone,           kReads},
    {kPost,    "/api/library/media",         library_media_route,        kNone,           kChanges},
    {kGetPost, "/api/library/song",          library_song_route,         kNone,           kChanges},
    {kPost,    "/api/library/file",          library_file_route,         kUpload,         kChanges, "fil.bin", Match::Exact, true},
    {kPost,    "/api/library/bible",         import_bible_upload,        kUpload,         kChanges, "bibel.xml", Match::Exact, true},
    {kPost,    "/api/library/zintra",        library_zintra_route,       kUpload,         kChanges, "songs.sqlite", Match::Exact, true},
    {kGet,     "/api/songs/{id}",            song_get_route,             kNone,           kReads,   {}, Match::SongDigits},
    {kPut,     "/api/songs/{id}",            song_update_route,          kJson,           kChanges, {}, Match::SongId},
    {kPost,    "/api/songs",                 song_create_route,          kJson,           kChanges},

    // Bibles.
    {kGetPost, "/api/bible",                 bible_route,                kNone,           kChanges},
    {kPost,    "/api/bible/step",            bible_step_route,           kNone,           kChanges},
    {kGet,     "/api/bible/search",          bible_search_route,         kNone,           kReads},
    {kPost,    "/api/bible/select",          bible_select_route,         kFreeJson,       kChanges},
    {kPost,    "/api/bible/inspect",         bible_inspect_route,        kUpload,         kReads,   "bibel.xml", Match::Exact, true},
    {kPost,    "/api/bible/import",          bible_import_route,         kUpload,         kChanges, "bibel.xml", Match::Exact, true},
    {kPost,    "/api/bible/update",          bible_update_route,         kNone,           kChanges},
    {kPost,    "/api/bible/delete",          bible_delete_route,         kNone,           kChanges},
    {kGet,     "/api/bible/backups",         bible_backups_route,        kNone,           kReads},
    {kPost,    "/api/bible/restore",         bible_restore_route,        kNone,           kChanges},

    // Hall and stage.
    {kGet,     "/api/hall",                  hall_route,                 kNone,           kReads},
    {kPost,    "/api/theme",                 theme_route,                kJson,           kChanges},
    {kPost,    "/api/alert",                 alert_route,                kJson,           kChanges},
    {kPost,    "/api/transpose",             transpose_route,            kJson,           kChanges},

    // Broadcast: NDI, program encoder, hardware, stream, rooms, cameras, OBS.
    {kGet,     "/api/ndi",                   ndi_get_route,              kNone,           kReads},
    {kPost,    "/api/ndi",                   ndi_post_route,             kJson,           kChanges},
    {kGet,     "/api/ndi/preview.bmp",       ndi_preview_route,          kNone,           kReads},
    {kGet,     "/api/program",               program_get_route,          kNone,           kReads},
    {kPost,    "/api/program",               program_post_route,         kJson,           kChanges},
    {kGet,     "/api/program/file",          program_file_route,         kNone,           kReads},
    {kGet,     "/api/hardware",              hardware_get_route,         kNone,           kReads},
    {kPost,    "/api/hardware",              hardware_post_route,        kJson,           kChanges},
    answered_at_once({kGet,     "/api/stream/status",         stream_status_route,        kNone,           kReads}, stream_status_at_once),
    {kPost,    "/api/stream/config",         stream_config_route,        kJson,           kChanges},
    {kPost,    "/api/stream/start",          stream_start_route,         kUnused,         kChanges},
    {kPost,    "/api/stream/stop",           stream_stop_route,          kUnused,         kChanges},
    {kPost,    "/api/stream/cut",            stream_cut_route,           kJson,           kChanges},
    {kGet,     "/api/rooms/notices",         room_notices_get_route,     kNone,           kReads},
    {kPost,    "/api/rooms/notices",         room_notices_post_route,    kJson,           kChanges},
    {kPost,    "/api/camera/frame",          camera_frame_route,         kFrame,          kChanges, {}, Match::Exact, false, camera_frame_query},
    {kGet,     "/api/obs",                   obs_get_route,              kNone,           kReads},
    {kPost,    "/api/obs",                   obs_post_route,             kJson,           kChanges},
    {kPost,    "/api/obs/configure",         obs_configure_route,        kJson,           kChanges},

    // Mixer.
    {kGet,     "/api/mixer",                 mixer_route,                kNone,           kReads},
    {kGet,     "/api/mixer/gain",            mixer_gain_get_route,       kNone,           kReads},
    {kPost,    "/api/mixer/gain",            mixer_gain_post_route,      kJson,           kChanges},
    {kPost,    "/api/mixer/settings",        mixer_settings_route,       kJson,           kChanges},

    // Recording.
    {kGet,     "/api/record",                record_status_route,        kNone,           kReads},
    {kPost,    "/api/record/start",          record_start_route,         kNone,           kChanges},
    {kPost,    "/api/record/stop",           record_stop_route,          kNone,           kChanges},
    {kGet,     "/api/record/file",           record_file_route,          kNone,           kReads},

    // CCLI.
    {kGet,     "/api/ccli",                  ccli_status_route,          kNone,           kReads},
    {kGet,     "/api/ccli/report.csv",       ccli_report_route,          kNone,           kReads},
    {kPost,    "/api/ccli/settings",         ccli_settings_route,        kJson,           kChanges},
    {kPost,    "/api/ccli/submit",           ccli_submit_route,          kUnused,         kChanges},

    // Translation.
    {kGet,     "/api/translate",             translate_get_route,        kNone,           kReads},
    {kPost,    "/api/translate/settings",    translate_settings_route,   kJson,           kChanges},
    {kPost,    "/api/translate/caption",     translate_caption_route,    kJson,           kChanges},
    {kPost,    "/api/translate/slides",      translate_slides_route,     kJson,           kChanges},
    {kPost,    "/api/translate/listen",      translate_listen_route,     kJson,           kChanges},
    {kGet,     "/api/translate/qr",          translate_qr_route,         kNone,           kReads},
    {kGet,     "/api/listen",                listen_feed_route,          kNone,           kReads},

    // Backup.
    {kGet,     "/api/backup",                backup_download_route,      kNone,           kReads},
    {kPost,    "/api/backup",                backup_restore_route,       kUploadNoName,   kChanges, {}, Match::Exact, true},
};
// clang-format on

constexpr bool every_action_fits_its_body() {
  for (const auto& route : kRoutes) {
    if (!action_fits_body(route.action, route.body.kind)) return false;
  }
  return true;
}
// Turns a mismatch into a build error. Giving "/api/next" the body kJson while next_route still
// takes a RouteCall, for example, would stop the build here.
static_assert(every_action_fits_its_body(), "a row without a body has an action that reads one, or the reverse");

// Expects the key in upper case, as method_key_of makes it; "get" would match nothing. A method
// other than the three below, such as "HEAD" or "DELETE", fails for each row, so find_route gives
// null for it.
bool allows(Methods methods, std::string_view method_key) {
  const auto bits = static_cast<std::uint8_t>(methods);
  if (method_key == "GET") return bits & static_cast<std::uint8_t>(Methods::Get);
  if (method_key == "POST") return bits & static_cast<std::uint8_t>(Methods::Post);
  if (method_key == "PUT") return bits & static_cast<std::uint8_t>(Methods::Put);
  return false;
}

// Pattern rows are matched by the path readers of request_reading.h and not by their own path
// text, so the "{id}" in "/api/songs/{id}" plays no part here.
bool matches(const Route& route, std::string_view path) {
  switch (route.match) {
    case Match::Exact: return route.path == path;
    case Match::SongId: return is_song_id_path(path);
    // Wider than SongId: 99999999999999999999 is all digits but overflows a signed 64-bit number.
    // A GET for it finds its row, so song_get_route must expect a path without a readable id,
    // while a PUT finds no row.
    case Match::SongDigits: return is_song_digits_path(path);
  }
  return false;
}

}  // namespace

std::span<const Route> route_table() { return kRoutes; }

// The plain range check folds a-z alone and does not depend on the locale; other bytes pass
// through. "get" gives "GET", the form allows compares with.
std::string method_key_of(std::string_view method) {
  std::string key(method);
  for (auto& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// The rows of each exact path, in table order, for a look-up that does not walk the table (it
// runs several times for every request, on the I/O threads too).
const std::unordered_map<std::string_view, std::vector<const Route*>>& exact_rows() {
  // A function's static is built once, at the first call, and C++ makes other threads wait until
  // it is ready. Nothing changes the map afterwards, so look-ups need no lock.
  static const auto rows = [] {
    std::unordered_map<std::string_view, std::vector<const Route*>> by_path;
    for (const auto& route : kRoutes) {
      // The pointers refer to the rows of kRoutes and not to copies, so they stay valid and
      // find_route can compare them for order. push_back keeps table order within a path:
      // "/api/ndi" gets its GET row first, then its POST row.
      if (route.match == Match::Exact) by_path[route.path].push_back(&route);
    }
    return by_path;
  }();
  return rows;
}

// Returns null both for an unknown path and for a known path whose rows do not take the method, so
// the caller cannot tell the two apart. The path must come without its query, because
// "/api/state?x=1" would equal no row. The pointer refers to the static table and must not be
// freed.
const Route* find_route(std::string_view method_key, std::string_view path) {
  // The first row in table order that takes the method and the path: the exact rows of the path
  // and the rows that match by pattern, whichever comes first.
  const Route* found = nullptr;
  if (const auto rows = exact_rows().find(path); rows != exact_rows().end()) {
    for (const auto* route : rows->second) {
      // A path can be present and still give nothing: for GET "/api/next" the one row is POST, so
      // found stays null and the pattern rows get their turn.
      if (allows(route->methods, method_key)) {
        found = route;
        break;
      }
    }
  }
  for (const auto& route : kRoutes) {
    // Both pointers are into kRoutes, so comparing them compares table positions: a pattern row
    // placed after the exact hit cannot win. No exact path here begins with "/api/songs/", so the
    // two kinds do not meet yet, but a new row could make the order count.
    if (found && &route >= found) break;
    // Exact rows are passed over because the map has already settled them. For GET "/api/songs/12"
    // found is null, so the walk goes on until the SongDigits row returns.
    if (route.match != Match::Exact && allows(route.methods, method_key) && matches(route, path)) return &route;
  }
  return found;
}

std::optional<http::BodyRule> body_rule_for(std::string_view method, std::string_view target) {
  // The target may still carry its query and the method may be in lower case, so both are brought
  // to the forms find_route compares: "post" and "/api/theme?x=1" become "POST" and "/api/theme".
  const auto* route = find_route(method_key_of(method), http::target_path(target));
  // No row and a row without a body give the same nullopt, so an empty result does not tell
  // whether the path exists.
  if (!route || route->body == BodyKind::None) return std::nullopt;
  http::BodyRule rule{route->body.limit, route->body.too_large_message};
  // Just the rows for "/api/slide/image" and "/api/camera/frame" have a check; for the others
  // refusal stays as BodyRule starts it. The check is given the query text alone, so it cannot
  // depend on the body.
  if (route->check_query) rule.refusal = route->check_query(http::target_query(target));
  return rule;
}

bool changes_state_on_get(std::string_view path) {
  // Asks about GET alone: "/api/goto" gives true, "/api/ndi" gives false because its GET row is
  // marked kReads although its POST row is marked kChanges, and "/api/next" gives false because it
  // has no GET row.
  const auto* route = find_route("GET", path);
  return route && route->changes_state;
}

}  // namespace zx::api
