#include "app/window/background_requests.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/window/control_client.h"
#include "app/window/control_ids.h"
#include "app/window/control_table.h"
#include "core/thread.h"

namespace zx::window {
namespace {

// The background result slot: what to show of each finished request, by the window it is posted
// to, and each open window's generation (a result of a request started under a window that has
// closed since is dropped, also when a new window takes its address). Each window shows only the
// results of its own requests, so two windows in one process never take each other's.
struct ResultSlot {
  std::mutex mutex;
  // The finished requests by number, in the order they finished; none is ever replaced.
  std::map<QWidget*, std::deque<std::pair<std::uint64_t, ShowResult>>> results;
  std::map<QWidget*, std::uint64_t> generations;
  std::uint64_t last_generation = 0;
  std::uint64_t last_number = 0;
};
ResultSlot& result_slot() {
  static ResultSlot slot;
  return slot;
}

}  // namespace

void request_in_background(ControlWindowState& state, std::string waiting, std::function<Outcome(const ControlEndpoint&)> request,
                           ShowOutcome show, bool holds_service) {
  run_in_background(
      state, std::move(waiting),
      [request = std::move(request), show = std::move(show)](const ControlEndpoint& api) -> ShowResult {
        auto outcome = std::make_shared<const Outcome>(request(api));
        return [outcome, show](ControlWindowState& state) { show(state, *outcome); };
      },
      holds_service);
}

void post_in_background(ControlWindowState& state, std::string waiting, std::string path, std::string body,
                        ShowOutcome show) {
  request_in_background(
      state, std::move(waiting),
      [path = std::move(path), body = std::move(body)](const ControlEndpoint& api) {
        return control_json(api, "POST", path, body);
      },
      std::move(show));
}

void upload_in_background(ControlWindowState& state, std::string path, std::string name, std::string bytes,
                          ShowOutcome show, bool holds_service) {
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  request_in_background(
      state, "skickar " + name + " …",
      [path = std::move(path), name, shared](const ControlEndpoint& api) { return control_upload(api, path, name, *shared); },
      std::move(show), holds_service);
}

// A download saved in the background; the status label gets where it went or why not.
void download_in_background(ControlWindowState& state, std::string path, std::string default_name) {
  run_in_background(state, "hämtar " + default_name + " …",
                    [path = std::move(path), default_name, folder = state.download_folder](const ControlEndpoint& api) -> ShowResult {
                      auto text = save_download(api, path, default_name, folder);
                      return [text = std::move(text)](ControlWindowState& state) { set_status(state, text); };
                    });
}

void register_result_window(QWidget* window) {
  auto& slot = result_slot();
  std::lock_guard lock(slot.mutex);
  slot.generations[window] = ++slot.last_generation;
  slot.results.erase(window);
}

void unregister_result_window(QWidget* window) {
  auto& slot = result_slot();
  std::lock_guard lock(slot.mutex);
  slot.generations.erase(window);
  slot.results.erase(window);
}

void run_in_background(ControlWindowState& state, std::string waiting,
                       std::function<ShowResult(const ControlEndpoint&)> work, bool holds_service) {
  std::uint64_t generation = 0;
  std::uint64_t number = 0;
  QWidget* const window = state.window;
  {
    auto& slot = result_slot();
    std::lock_guard lock(slot.mutex);
    const auto open = slot.generations.find(window);
    generation = open == slot.generations.end() ? 0 : open->second;
    number = ++slot.last_number;
  }
  state.running.push_back({number, state.command_now, waiting, state.current_tab, holds_service});
  set_status(state, waiting);
  auto started = spawn_named("fönsterbegäran", [api = state.api, work = std::move(work), window, generation, number] {
    ShowResult show = work(api);
    auto& slot = result_slot();
    std::lock_guard lock(slot.mutex);
    const auto open = slot.generations.find(window);
    if (window == nullptr || open == slot.generations.end() || open->second != generation) return;
    slot.results[window].emplace_back(number, std::move(show));
    post_result_ready(window);
  });
  if (!started) {
    std::erase_if(state.running, [number](const auto& request) { return request.number == number; });
    set_status(state, display_text(started.error()));
  }
}

const ControlWindowState::RunningRequest* blocking_request(const ControlWindowState& state, std::int32_t id) {
  if (state.running.empty()) return nullptr;
  for (const auto& request : state.running) {
    if (request.command != 0 && request.command == id) return &request;
  }
  for (const auto& request : state.running) {
    if (request.holds_service) return &request;
  }
  const auto* record = find_control_record(id);
  const bool service_tab =
      id == kRefreshButton ? state.current_tab == kServiceTab : record != nullptr && record->tab == kServiceTab;
  return service_tab ? nullptr : &state.running.front();
}

bool command_allowed(const ControlWindowState& state, std::int32_t id) { return blocking_request(state, id) == nullptr; }

bool tab_waits_for_request(const ControlWindowState& state) { return !command_allowed(state, kRefreshButton); }

void show_background_result(ControlWindowState& state) {
  std::deque<std::pair<std::uint64_t, ShowResult>> results;
  {
    auto& slot = result_slot();
    std::lock_guard lock(slot.mutex);
    if (const auto own = slot.results.find(state.window); own != slot.results.end()) results.swap(own->second);
  }
  if (results.empty()) return;
  // Each finished request leaves the running ones, then shows its result; what each wrote into
  // the status label is shown together, and stays until the operator acts.
  std::vector<unsigned> finished_tabs;
  std::string shown;
  for (auto& [number, show] : results) {
    const auto request = std::find_if(state.running.begin(), state.running.end(),
                                      [number = number](const auto& r) { return r.number == number; });
    if (request != state.running.end()) {
      finished_tabs.push_back(request->tab);
      state.running.erase(request);
    }
    state.status_capture = std::string();
    if (show) show(state);
    const std::string text = std::move(*state.status_capture);
    state.status_capture.reset();
    if (text.empty()) continue;
    shown += (shown.empty() ? "" : "  ·  ") + text;
  }
  if (!shown.empty()) {
    if (state.status_held && !state.held_status.empty()) shown += "  ·  " + state.held_status;
    write_status(state, shown);
    state.status_held = true;
    state.held_status = std::move(shown);
  } else if (state.status_held) {
    write_status(state, state.held_status);
  }
  // A request's own tab shows its result; another tab shown meanwhile is read again once it no
  // longer waits for a request.
  if (state.refresh_after_request && !tab_waits_for_request(state)) {
    state.refresh_after_request = false;
    const bool own_tab =
        std::find(finished_tabs.begin(), finished_tabs.end(), state.current_tab) != finished_tabs.end();
    if (!own_tab && state.window) post_refresh(state.window);
  }
}

}  // namespace zx::window
