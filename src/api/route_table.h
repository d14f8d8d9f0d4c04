#pragma once
// Every API and page route the dispatcher serves, as one table: methods, path, action, what the
// body is, and whether the route changes state. The gateway's state-changing GETs come from
// here; tests walk the rows (and check that every row has its action).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/route_call.h"
#include "http/gateway.h"
#include "http/server.h"

namespace zx::api {

enum class Methods : std::uint8_t { Get = 1, Post = 2, GetPost = 3, Put = 4 };

// How a row's path is compared with the request's.
enum class Match : std::uint8_t {
  Exact,   // byte for byte
  SongId,      // "/api/songs/" and a signed 64-bit number (is_song_id_path)
  SongDigits,  // "/api/songs/", one optional sign and digits of any length; the action answers
               // a number past 64 bits itself
};

enum class BodyKind : std::uint8_t {
  None,          // input from the query alone; the gateway reads no body
  Json,          // a JSON record (or an empty body, where its reader allows one)
  FreeJson,      // any JSON value, read leniently by the action
  Raw,           // bytes taken as they come (a camera frame)
  Upload,        // a file: read_upload with the row's default name
  UploadNoName,  // a file without a name (X-Filename is not looked at)
  Unused,        // read by the gateway, never looked at
};

// The body limit of a row that names none: a command or a settings record. Only rows where a file
// is the point name a larger one.
inline constexpr std::uint64_t kDefaultBodyLimit = 64 * 1024;
// An edited slide picture is read into memory whole, so its bound is a picture's, not a film's.
inline constexpr std::uint64_t kPictureBodyLimit = 32 * 1024 * 1024;
inline constexpr std::string_view kPictureTooLargeMessage = "bilden är för stor (max 32 MB)";
// The 413 texts of the rows that take the default limit, and of a camera frame: each names its
// row's own limit.
inline constexpr std::string_view kRequestTooLargeMessage = "förfrågan är för stor (max 64 KB)";
inline constexpr std::uint64_t kFrameBodyLimit = 4 * 1024 * 1024;
inline constexpr std::string_view kFrameTooLargeMessage = "bildrutan är för stor (max 4 MB)";

// What a row's body is, and how large it may be: the server reads the body of exactly the rows
// that have one, up to the limit, and answers a larger one 413 with the row's text.
struct RouteBody {
  BodyKind kind = BodyKind::None;
  std::uint64_t limit = kDefaultBodyLimit;  // bytes, inclusive
  std::string_view too_large_message = kRequestTooLargeMessage;  // names `limit`

  constexpr bool operator==(BodyKind other) const { return kind == other; }
};

// A row's action: of a call without a body (rows that take none, and rows whose body is never
// looked at), or of a call with one.
struct RouteHandler {
  constexpr RouteHandler(RouteAction a) : plain(a) {}                         // NOLINT: the rows name the function
  constexpr RouteHandler(BodyAction a) : with_body(a), takes_body(true) {}    // NOLINT
  RouteAction plain = nullptr;
  BodyAction with_body = nullptr;
  // Which of the two it is, known at compile time (a function's address is not, under the
  // sanitizers).
  bool takes_body = false;
};

// Whether a row's action fits its body: an action that reads a body only where the server reads
// one, and every row that has a body to look at gets it.
constexpr bool action_fits_body(const RouteHandler& action, BodyKind body) {
  return action.takes_body == (body != BodyKind::None && body != BodyKind::Unused);
}

struct Route {
  Methods methods;
  std::string_view path;
  RouteHandler action;
  RouteBody body;
  bool changes_state = false;
  std::string_view default_name = {};  // of an Upload row
  Match match = Match::Exact;
  // The action reads a large upload from the server's file itself (Upload::spooled); for every
  // other row the dispatcher reads it into memory first.
  bool takes_spooled_body = false;
  // What the row needs of the query, checked before anything else: by the server before it reads
  // a byte of the body, and by the dispatcher before the action. None: the query is never refused.
  QueryCheck check_query = nullptr;
  // Set: the row does not block, and its request is answered where it arrives, on the server's
  // I/O thread, whenever this answers (answer_at_once in dispatcher.h). Only for GET rows
  // without a body. Rows are marked with `answered_at_once` in the table.
  QuickAction quick = nullptr;
  // Set beside `quick`: a request `quick` cannot answer yet because its answer is being made
  // elsewhere waits for it on no thread instead of taking a blocking one (held_poll in
  // dispatcher.h).
  HeldPollAction held_poll = nullptr;
};

// A row answered on the I/O thread when `quick` answers (Route::quick), its poll held by
// `held_poll` while that answer is being made.
constexpr Route answered_at_once(Route route, QuickAction quick, HeldPollAction held_poll = nullptr) {
  route.quick = quick;
  route.held_poll = held_poll;
  return route;
}

std::span<const Route> route_table();

// A request's method as the rows name it: ASCII letters upper-cased.
std::string method_key_of(std::string_view method);

// The row for an upper-cased method and a path, or none.
const Route* find_route(std::string_view method_key, std::string_view path);

// The server's body rule (HttpServerConfig::body_rule): the body limit and 413 text of the row
// for a method (any ASCII case) and target (path and query), when that row takes a body, with the
// refusal of a query the row cannot take; none for every other request, whose body the server
// does not read.
std::optional<http::BodyRule> body_rule_for(std::string_view method, std::string_view target);

// A GET path whose route changes state: it needs the token like a write and is refused cross-site.
bool changes_state_on_get(std::string_view path);

}  // namespace zx::api
