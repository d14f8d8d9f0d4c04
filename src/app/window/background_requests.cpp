#include "app/window/background_requests.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
  struct Finished {
    std::uint64_t number = 0;
    ShowResult show;
    RequestLane lane = RequestLane::Own;
  };
  std::map<QWidget*, std::deque<Finished>> results;
  std::map<QWidget*, std::uint64_t> generations;
  std::uint64_t last_generation = 0;
  std::uint64_t last_number = 0;
  // The line of each open window's requests to the program's API, by generation: the ticket the
  // next one takes, and the ticket whose turn it is. A request waits for its turn.
  struct Line {
    std::uint64_t next = 0;
    std::uint64_t turn = 0;
    // Tickets whose request never started: their turn is passed over.
    std::set<std::uint64_t> given_up;
  };
  std::map<std::uint64_t, Line> lines;
  std::condition_variable turn_changed;
  // The requests in line started and not yet shown or dropped, in every window.
  std::size_t in_line_on_way = 0;
};
// Ends the turn of `ticket` (now, or when it comes, for a request that never started).
void end_turn(ResultSlot::Line& line, std::uint64_t ticket) {
  if (line.turn != ticket) {
    if (ticket > line.turn) line.given_up.insert(ticket);
    return;
  }
  ++line.turn;
  while (line.given_up.erase(line.turn) > 0) ++line.turn;
}

ResultSlot& result_slot() {
  static ResultSlot slot;
  return slot;
}

bool generation_open(const ResultSlot& slot, QWidget* window, std::uint64_t generation) {
  const auto open = slot.generations.find(window);
  return window != nullptr && open != slot.generations.end() && open->second == generation;
}

// A request in line holds its turn until it has finished, also when its work throws.
class Turn {
 public:
  Turn(QWidget* window, std::uint64_t generation, std::uint64_t ticket)
      : window_(window), generation_(generation), ticket_(ticket) {}
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  // Waits for the turn; false when the window has closed meanwhile.
  bool wait() {
    auto& slot = result_slot();
    std::unique_lock lock(slot.mutex);
    slot.turn_changed.wait(lock, [&] {
      if (!generation_open(slot, window_, generation_)) return true;
      return slot.lines[generation_].turn == ticket_;
    });
    return generation_open(slot, window_, generation_);
  }
  ~Turn() {
    auto& slot = result_slot();
    {
      std::lock_guard lock(slot.mutex);
      if (const auto line = slot.lines.find(generation_); line != slot.lines.end()) end_turn(line->second, ticket_);
    }
    slot.turn_changed.notify_all();
  }

 private:
  QWidget* window_;
  std::uint64_t generation_;
  std::uint64_t ticket_;
};

// Whether requests in line (reads, commands) wait on the server now.
bool line_waits(const ControlWindowState& state) {
  return !state.reads_on_way.empty() ||
         std::any_of(state.running.begin(), state.running.end(), [](const auto& request) { return request.in_line; });
}

// A request in line starts: when none waited, the wait starts now.
void note_line_start(ControlWindowState& state) {
  if (!line_waits(state)) state.server_wait.since = state.clock();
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
  {
    std::lock_guard lock(slot.mutex);
    if (const auto open = slot.generations.find(window); open != slot.generations.end()) {
      slot.lines.erase(open->second);
      slot.generations.erase(open);
    }
    if (const auto own = slot.results.find(window); own != slot.results.end()) {
      for (const auto& finished : own->second) {
        if (finished.lane != RequestLane::Own) --slot.in_line_on_way;
      }
      slot.results.erase(own);
    }
  }
  // The requests still waiting for their turn end without running.
  slot.turn_changed.notify_all();
}

void run_in_background(ControlWindowState& state, std::string waiting,
                       std::function<ShowResult(const ControlEndpoint&)> work, bool holds_service, RequestLane lane) {
  std::uint64_t generation = 0;
  std::uint64_t number = 0;
  std::uint64_t ticket = 0;
  QWidget* const window = state.window;
  {
    auto& slot = result_slot();
    std::lock_guard lock(slot.mutex);
    const auto open = slot.generations.find(window);
    generation = open == slot.generations.end() ? 0 : open->second;
    number = ++slot.last_number;
    if (lane != RequestLane::Own) {
      ticket = slot.lines[generation].next++;
      ++slot.in_line_on_way;
    }
  }
  if (lane == RequestLane::InLine) note_line_start(state);
  if (lane != RequestLane::Read) {
    state.running.push_back(
        {number, state.command_now, waiting, state.current_tab, holds_service, lane == RequestLane::InLine});
  }
  if (lane == RequestLane::Own) {
    set_status(state, waiting);
  } else if (lane == RequestLane::InLine) {
    write_status(state, state.status_base);
  }
  auto body = [api = state.api, work = std::move(work), window, generation, number, lane, ticket] {
    auto& slot = result_slot();
    const auto dropped = [&slot, lane] {
      if (lane == RequestLane::Own) return;
      std::lock_guard lock(slot.mutex);
      --slot.in_line_on_way;
    };
    std::optional<Turn> turn;
    if (lane != RequestLane::Own) {
      turn.emplace(window, generation, ticket);
      if (!turn->wait()) return dropped();
    }
    ShowResult show = work(api);
    {
      std::lock_guard lock(slot.mutex);
      if (!generation_open(slot, window, generation)) {
        if (lane != RequestLane::Own) --slot.in_line_on_way;
      } else {
        slot.results[window].push_back({number, std::move(show), lane});
        post_result_ready(window);
      }
    }
    // The next in line starts only once this one's answer is in the slot: the answers of the
    // line are shown in the order they were asked, so an older view never follows a newer one.
    turn.reset();
  };
  auto started = spawn_named("fönsterbegäran", std::move(body));
  if (!started) {
    if (lane != RequestLane::Own) {
      // Its turn is passed over, so the line does not stop here.
      auto& slot = result_slot();
      {
        std::lock_guard lock(slot.mutex);
        --slot.in_line_on_way;
        if (const auto line = slot.lines.find(generation); line != slot.lines.end()) end_turn(line->second, ticket);
      }
      slot.turn_changed.notify_all();
    }
    if (lane == RequestLane::Read) state.reads_on_way.clear();
    std::erase_if(state.running, [number](const auto& request) { return request.number == number; });
    set_status(state, display_text(started.error()));
  }
}

namespace {

// The label of the command a request in line was started by, as the status names what waits.
std::string waiting_text(const ControlWindowState& state) {
  const auto* record = find_control_record(state.command_now);
  if (record == nullptr || record->label.empty()) return "väntar på kontrollservern …";
  return std::string(record->label) + " …";
}

}  // namespace

void request_in_line(ControlWindowState& state, std::function<Outcome(const ControlEndpoint&)> request,
                     ShowOutcome show) {
  run_in_background(
      state, waiting_text(state),
      [request = std::move(request), show = std::move(show)](const ControlEndpoint& api) -> ShowResult {
        auto outcome = std::make_shared<const Outcome>(request(api));
        return [outcome, show](ControlWindowState& state) { show(state, *outcome); };
      },
      false, RequestLane::InLine);
}

void post_in_line(ControlWindowState& state, std::string path, std::string body, ShowOutcome show) {
  request_in_line(
      state,
      [path = std::move(path), body = std::move(body)](const ControlEndpoint& api) {
        return control_json(api, "POST", path, body);
      },
      std::move(show));
}

bool read_in_background(ControlWindowState& state, unsigned tab, std::function<ShowResult(const ControlEndpoint&)> work,
                        bool poll) {
  if (poll && state.reads_on_way.contains(tab)) return false;
  note_line_start(state);
  state.reads_on_way.emplace(tab, state.clock());
  run_in_background(
      state, std::string(),
      [tab, work = std::move(work)](const ControlEndpoint& api) -> ShowResult {
        ShowResult show = work(api);
        return [tab, show = std::move(show)](ControlWindowState& state) {
          if (const auto on_way = state.reads_on_way.find(tab); on_way != state.reads_on_way.end()) {
            state.reads_on_way.erase(on_way);
          }
          // A read of a tab no longer shown is not shown: the tab is read again when it is.
          if (state.current_tab != tab || !show) return;
          state.read_failed_now = false;
          show(state);
          if (state.read_failed_now) return;
          // The read succeeded: a failure reported before (by a read, or a command that could not
          // reach the server) is no longer true.
          const bool unreachable = state.status_base.find("kontrollservern") != std::string::npos;
          if (unreachable || (!state.status_held && !state.read_failure.empty() &&
                              state.status_base == state.read_failure)) {
            release_status(state);
            write_status(state, "");
          }
          state.read_failure.clear();
        };
      },
      false, RequestLane::Read);
  return true;
}

std::size_t requests_in_line_on_way() {
  auto& slot = result_slot();
  std::lock_guard lock(slot.mutex);
  return slot.in_line_on_way;
}

void judge_server_wait(ControlWindowState& state) {
  auto& wait = state.server_wait;
  const auto now = state.clock();
  if (const auto& traffic = state.api.traffic) {
    const std::uint64_t replies = traffic->replies.load();
    const std::uint64_t bytes = traffic->bytes.load();
    if (replies != wait.replies_seen) {
      wait.replies_seen = replies;
      wait.last_reply = now;
      wait.last_byte = now;
    }
    if (bytes != wait.bytes_seen) {
      wait.bytes_seen = bytes;
      wait.last_byte = now;
    }
  }
  std::string text;
  if (line_waits(state) && wait.since) {
    const auto waited = now - std::max(*wait.since, wait.last_reply);
    const auto heard = now - std::max(*wait.since, wait.last_byte);
    const std::string seconds = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(waited).count());
    if (heard >= kServerSilentAfter) {
      text = "kontrollservern svarar inte (väntat " + seconds + " s) …";
    } else if (waited >= kServerSlowAfter) {
      text = "kontrollservern svarar långsamt (väntat " + seconds + " s) …";
    }
  }
  if (!text.empty()) {
    show_read_failure(state, text);
    wait.told = std::move(text);
    return;
  }
  if (wait.told.empty()) return;
  if (state.read_failure == wait.told) {
    state.read_failure.clear();
    if (!state.status_held && state.status_base == wait.told) write_status(state, "");
  }
  wait.told.clear();
}

const ControlWindowState::RunningRequest* blocking_request(const ControlWindowState& state, std::int32_t id) {
  if (state.running.empty()) return nullptr;
  const auto* record = find_control_record(id);
  const bool service_tab =
      id == kRefreshButton ? state.current_tab == kServiceTab : record != nullptr && record->tab == kServiceTab;
  // The service tab's commands in line are never refused for their own: a key pressed again while
  // the last press waits runs after it, in order.
  for (const auto& request : state.running) {
    if (request.command != 0 && request.command == id && !(request.in_line && service_tab)) return &request;
  }
  for (const auto& request : state.running) {
    if (request.holds_service) return &request;
  }
  if (service_tab) return nullptr;
  // A command in line waits behind the others in line; a request of a device holds the commands
  // of every tab but the service tab's.
  for (const auto& request : state.running) {
    if (!request.in_line) return &request;
  }
  return nullptr;
}

bool command_allowed(const ControlWindowState& state, std::int32_t id) { return blocking_request(state, id) == nullptr; }

bool tab_waits_for_request(const ControlWindowState& state) { return !command_allowed(state, kRefreshButton); }

void show_background_result(ControlWindowState& state) {
  std::deque<ResultSlot::Finished> results;
  {
    auto& slot = result_slot();
    std::lock_guard lock(slot.mutex);
    if (const auto own = slot.results.find(state.window); own != slot.results.end()) results.swap(own->second);
    for (const auto& finished : results) {
      if (finished.lane != RequestLane::Own) --slot.in_line_on_way;
    }
  }
  if (results.empty()) return;
  // Each finished request leaves the running ones, then shows its result; what each wrote into
  // the status label is shown together, and stays until the operator acts. A tab's read writes
  // its status as a refresh does.
  std::vector<unsigned> finished_tabs;
  std::string shown;
  for (auto& finished : results) {
    const auto request = std::find_if(state.running.begin(), state.running.end(),
                                      [number = finished.number](const auto& r) { return r.number == number; });
    std::optional<unsigned> tab;
    if (request != state.running.end()) {
      tab = request->tab;
      if (!request->in_line) finished_tabs.push_back(request->tab);
      state.running.erase(request);
    }
    if (tab) {
      // A command's result is its tab's newest truth: a warning its device shows after it is news.
      state.polled_rank.erase(*tab);
      if (*tab != state.current_tab) {
        // A tab's message is shown on that tab only: kept until the tab is shown again.
        state.status_capture = std::string();
        if (finished.show) finished.show(state);
        std::string text = std::move(*state.status_capture);
        state.status_capture.reset();
        if (text.empty()) continue;
        auto& kept = state.tab_messages[*tab];
        kept.text = kept.held && !kept.text.empty() ? text + "  ·  " + kept.text : text;
        kept.held = true;
        continue;
      }
    }
    // A read writes its status as a refresh does, a command in line as a command on the window's
    // thread did: neither is held.
    if (finished.lane != RequestLane::Own) {
      if (finished.show) finished.show(state);
      continue;
    }
    state.status_capture = std::string();
    if (finished.show) finished.show(state);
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
  } else {
    write_status(state, state.status_base);
  }
  // What has come back is judged now, not only at the next poll.
  judge_server_wait(state);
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
