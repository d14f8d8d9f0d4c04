#include "api/dispatcher.h"

#include <shared_mutex>

#include "api/handlers_stream.h"
#include "api/media.h"
#include "api/route_table.h"
#include "api/state_view.h"
#include "api/stored_versions.h"
#include "api/translation_state.h"
#include "core/thread.h"
#include "http/gateway.h"
#include "http/query.h"
#include "http/spooled_body.h"
#include "http/ui_assets.h"

namespace zx::api {
namespace {

using http::ApiResponse;

ApiResponse run_route(const Route& route, RouteCall& call, std::string body,
                      std::shared_ptr<http::SpooledBody> spooled) {
  if (route.check_query) {
    if (auto refused = route.check_query(call.query)) return std::move(*refused);
  }
  // A row without a body to look at never sees one.
  if (!route.action.with_body) return route.action.plain(call);
  BodyCall with_body(call, std::move(body), std::move(spooled));
  // The spooled file stays until the action is done: it holds the upload's place.
  if (with_body.spooled && !route.takes_spooled_body) {
    auto bytes = with_body.spooled->read_all(kUploadLimit);
    if (!bytes) return http::error_response(500, bytes.error());
    with_body.body = std::move(*bytes);
    with_body.spooled = nullptr;
  }
  if (route.body == BodyKind::Upload || route.body == BodyKind::UploadNoName) {
    const bool named = route.body == BodyKind::Upload;
    auto upload = read_upload(std::move(with_body.body), named ? call.x_filename : std::nullopt, route.default_name,
                              std::move(with_body.spooled));
    if (!upload) return std::move(upload.error());
    with_body.upload = std::move(*upload);
  }
  return route.action.with_body(with_body);
}

// The routes that write what a restore of a backup replaces, besides the saves of the stored
// settings (versioned_settings): the bibles, the song library and the media folder.
constexpr std::string_view kRestoredFileWriters[] = {
    "/api/bible/import",   "/api/bible/update", "/api/bible/delete", "/api/bible/restore", "/api/library/bible",
    "/api/library/zintra", "/api/library/file", "/api/import",       "/api/package",       "/api/songs",
};

bool writes_restored_files(std::string_view path) {
  if (setting_saved_at(path)) return true;
  for (const auto writer : kRestoredFileWriters) {
    if (path == writer || (path.starts_with(writer) && path.size() > writer.size() && path[writer.size()] == '/')) {
      return true;
    }
  }
  return false;
}

// POST "/api/backup": a restore of a backup into the data folder.
bool is_restore_request(std::string_view method, std::string_view target) {
  return method_key_of(method) == "POST" && http::target_path(target) == "/api/backup";
}

constexpr std::string_view kRestoreUnderWay =
    "en säkerhetskopia återställs just nu, så inget sparades — försök igen när återställningen är klar";

// A route of a setting that carries versions: a read shows them, a save is checked against them.
ApiResponse run_route_with_versions(const Route& route, RouteCall& call, std::string body,
                                    std::shared_ptr<http::SpooledBody> spooled) {
  const auto run = [&] { return run_route(route, call, std::move(body), std::move(spooled)); };
  if (route.changes_state && call.method != "GET") {
    // A restore replaces what this writes: it is refused while one runs, never answered and then
    // replaced; one that begins waits for this to end.
    StoreGate::SavePass pass;
    if (writes_restored_files(call.path)) {
      pass = call.context.gate->save_pass();
      if (pass.restoring) return http::error_response(503, kRestoreUnderWay);
    }
    if (const auto* setting = setting_saved_at(call.path)) {
      const auto* read = find_route("GET", setting->read_path);
      if (read && read->action.plain) return run_versioned_save(*setting, call, read->action.plain, run);
    }
    return run();
  }
  auto reply = run();
  if (const auto* setting = setting_read_at(call.path)) {
    return with_versions(*setting, std::move(reply), call.context.gate->restores());
  }
  return reply;
}

// "/live/" names: the stream's preview picture and its HLS files.
ApiResponse broadcast_file_route(RouteCall& call) {
  auto name = call.path;
  while (name.starts_with("/live/")) name.remove_prefix(6);
  if (name == "preview.bmp") return run_route(*find_route("GET", "/live/preview.bmp"), call, {}, nullptr);
  return hls_file_response(call.context, name);
}

// Whether `host` is the host of the configured public base address (the audience's address).
bool names_public_base(const BroadcastContext& context, std::string_view host) {
  const auto translation = current_translation_state(context.translate);
  if (!translation) return false;
  std::optional<std::string> base;
  {
    std::lock_guard lock(translation->mutex);
    base = translation->settings.public_base;
  }
  if (!base) return false;
  std::string_view authority = *base;
  if (const auto scheme = authority.find("://"); scheme != std::string_view::npos) authority.remove_prefix(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return !authority.empty() && http::host_of_header(authority) == host;
}

}  // namespace

ApiResponse handle_request(const ServerState& state, http::ApiRequest request) {
  const std::string_view target = request.target;
  const auto path = http::target_path(target);
  const auto query = http::target_query(target);
  const auto method = method_key_of(request.method);
  RouteCall call{state.presenter, state.context, method,       path,
                 query,           request.x_filename, request.host, state.ui_dir,
                 std::move(request.client_gone)};

  if (method == "OPTIONS") return ApiResponse{200, http::kTextContentType, "", std::nullopt, std::nullopt};
  // Every request but a backup's own passes the store gate, which a restore closes for its swap.
  std::shared_lock<std::shared_mutex> pass;
  if (path != "/api/backup") pass = state.context.gate->pass();
  if (method == "POST" || method == "PUT") {
    const auto* route = find_route(method, path);
    return route ? run_route_with_versions(*route, call, std::move(request.body), std::move(request.spooled))
                 : http::not_found_response();
  }
  if (method != "GET") return http::not_found_response();

  if (path.size() >= 6 && path.starts_with("/live/")) return broadcast_file_route(call);
  if (const auto* route = find_route(method, path)) {
    return run_route_with_versions(*route, call, std::move(request.body), std::move(request.spooled));
  }
  if (path.starts_with("/subtitle/")) return serve_subtitle(state.presenter, path);
  if (path.starts_with("/media/")) return serve_media(state.presenter, path);
  auto name = path;
  while (name.starts_with('/')) name.remove_prefix(1);
  if (auto asset = http::serve_ui_asset(state.ui_dir, name)) return std::move(*asset);
  return http::not_found_response();
}

std::optional<ApiResponse> answer_at_once(const ServerState& state, const http::ApiRequest& request) {
  if (method_key_of(request.method) != "GET") return std::nullopt;
  const std::string_view target = request.target;
  const auto path = http::target_path(target);
  if (path.starts_with("/live/")) return std::nullopt;
  if (const auto* route = find_route("GET", path)) {
    if (!route->quick) return std::nullopt;
    RouteCall call{state.presenter, state.context, "GET",        path,
                   http::target_query(target), request.x_filename, request.host, state.ui_dir};
    auto reply = route->quick(call);
    const auto* setting = reply ? setting_read_at(path) : nullptr;
    if (setting) return with_versions(*setting, std::move(*reply), state.context.gate->restores());
    return reply;
  }
  // Subtitles and media files are read on a blocking thread; a front-end file is answered here
  // (a path that is none goes on, and gets its 404 there).
  if (path.starts_with("/subtitle/") || path.starts_with("/media/")) return std::nullopt;
  auto name = path;
  while (name.starts_with('/')) name.remove_prefix(1);
  return http::serve_ui_asset(state.ui_dir, name);
}

bool held_poll(const ServerState& state, const http::ApiRequest& request, std::function<void()> wake) {
  if (method_key_of(request.method) != "GET") return false;
  const auto* route = find_route("GET", http::target_path(request.target));
  if (!route || !route->held_poll) return false;
  return route->held_poll(state.context, std::move(wake));
}

http::Dispatcher make_dispatcher(std::shared_ptr<const ServerState> state) {
  return [state = std::move(state)](http::ApiRequest request) { return handle_request(*state, std::move(request)); };
}

http::MediaHandler make_media_handler(std::shared_ptr<const ServerState> state) {
  return [state = std::move(state)](http::MediaRequest request) { return serve_media_blocking(request, *state); };
}

void attach_to_server(http::HttpServerConfig& config, std::shared_ptr<const ServerState> state) {
  const auto gate = state->context.gate;
  // The state view is built as the server starts, on a thread of its own, so the screens and
  // phones that reconnect at once after a restart find it published instead of each waiting for
  // it on the blocking pool. It is what the first polls would build (a live song's use logged);
  // a view that stored credits the running order lacked is a change, so it is built again.
  // The polls that come meanwhile wait for it without a thread each.
  config.before_start = [state] {
    claim_view_build_for_start(state->context);
    const auto started = spawn_named(
        "state-view",
        [state] {
          for (int built = 0; built < 3 && !published_state_response(state->presenter, state->context); ++built) {
            (void)state_response(state->presenter, state->context);
          }
        },
        [state] { release_view_build_claim(state->context); });
    if (!started) release_view_build_claim(state->context);
  };
  config.dispatcher = make_dispatcher(state);
  config.answer_at_once = [state](const http::ApiRequest& request) { return answer_at_once(*state, request); };
  config.hold_for_answer = [state](const http::ApiRequest& request, std::function<void()> wake) {
    return held_poll(*state, request, std::move(wake));
  };
  config.accepts_host_name = [state](std::string_view host) { return names_public_base(state->context, host); };
  config.media = make_media_handler(std::move(state));
  config.changes_state_on_get = [](std::string_view path) { return changes_state_on_get(path); };
  // A restore is known from its head: saves are refused from the moment it arrives, not only
  // once its archive has been read, and again let through when its request ends unanswered.
  config.body_rule = [gate](std::string_view method, std::string_view target) {
    auto rule = body_rule_for(method, target);
    if (gate && rule && !rule->refusal && is_restore_request(method, target)) rule->held = gate->announce_restore();
    return rule;
  };
}

}  // namespace zx::api
