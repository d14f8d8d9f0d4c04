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
  // The line of each open window's requests to the program's API, by generation. One request of
  // the line is on its way at a time; the next is the oldest command waiting, else the oldest read:
  // commands go before reads. A read of a tab the operator has left is dropped while it waits.
  struct Waiting {
    std::uint64_t ticket = 0;
    bool read = false;
    unsigned tab = 0;
    // A read that has had its turn and let a command go first: it ends by its own result.
    bool begun = false;
  };
  struct Line {
    std::uint64_t next = 0;
    // A request of the line is on its way (has its turn).
    bool busy = false;
    // The requests waiting for their turn, in the order they were asked.
    std::deque<Waiting> waiting;
    // Reads dropped while they waited; each ends without asking.
    std::set<std::uint64_t> dropped;
    // The tab the window shows, as its last request or tab change left it.
    std::optional<unsigned> shown_tab;
  };
  std::map<std::uint64_t, Line> lines;
  std::condition_variable turn_changed;
  // The requests in line started and not yet shown or dropped, in every window.
  std::size_t in_line_on_way = 0;
};

// The ticket whose turn comes next in `line`: the oldest command, else the oldest read.
std::optional<std::uint64_t> next_turn(const ResultSlot::Line& line) {
  if (line.busy || line.waiting.empty()) return std::nullopt;
  const auto command = std::find_if(line.waiting.begin(), line.waiting.end(), [](const auto& w) { return !w.read; });
  return command != line.waiting.end() ? command->ticket : line.waiting.front().ticket;
}

void leave_waiting(ResultSlot::Line& line, std::uint64_t ticket) {
  std::erase_if(line.waiting, [ticket](const auto& waiting) { return waiting.ticket == ticket; });
  line.dropped.erase(ticket);
}

ResultSlot& result_slot() {
  static ResultSlot slot;
  return slot;
}

bool generation_open(const ResultSlot& slot, QWidget* window, std::uint64_t generation) {
  const auto open = slot.generations.find(window);
  return window != nullptr && open != slot.generations.end() && open->second == generation;
}

// A request in line holds its turn while it is on its way, also when its work throws.
class Turn {
 public:
  Turn(QWidget* window, std::uint64_t generation, ResultSlot::Waiting asked)
      : window_(window), generation_(generation), asked_(asked) {}
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  // Waits for the turn; false when the window has closed or the read was dropped meanwhile.
  bool wait() {
    auto& slot = result_slot();
    std::unique_lock lock(slot.mutex);
    slot.turn_changed.wait(lock, [&] {
      if (gone(slot)) return true;
      return next_turn(slot.lines[generation_]) == asked_.ticket;
    });
    if (gone(slot)) {
      lost_ = true;
      return false;
    }
    auto& line = slot.lines[generation_];
    leave_waiting(line, asked_.ticket);
    line.busy = true;
    held_ = true;
    return true;
  }
  // Between two requests of a read: a command asked meanwhile goes first, and the read waits for
  // its turn again, ahead of the reads asked after it.
  LineTurn let_commands_go_first() {
    auto& slot = result_slot();
    {
      std::lock_guard lock(slot.mutex);
      const auto found = slot.lines.find(generation_);
      if (!held_ || found == slot.lines.end()) return LineTurn::Kept;
      auto& line = found->second;
      // The tab was left while the read was on its way: the rest would not be shown.
      const bool left = asked_.read && line.shown_tab && *line.shown_tab != asked_.tab;
      const bool command_waits =
          std::any_of(line.waiting.begin(), line.waiting.end(), [](const auto& waiting) { return !waiting.read; });
      if (!left && !command_waits) return LineTurn::Kept;
      line.busy = false;
      held_ = false;
      if (left) {
        lost_ = true;
      } else {
        asked_.begun = true;
        line.waiting.push_front(asked_);
      }
    }
    slot.turn_changed.notify_all();
    if (lost_) return LineTurn::Dropped;
    return wait() ? LineTurn::Yielded : LineTurn::Dropped;
  }
  ~Turn() {
    auto& slot = result_slot();
    {
      std::lock_guard lock(slot.mutex);
      if (const auto line = slot.lines.find(generation_); line != slot.lines.end()) {
        if (held_) line->second.busy = false;
        leave_waiting(line->second, asked_.ticket);
      }
    }
    slot.turn_changed.notify_all();
  }

 private:
  bool gone(ResultSlot& slot) const {
    if (!generation_open(slot, window_, generation_)) return true;
    return slot.lines[generation_].dropped.contains(asked_.ticket);
  }

  QWidget* window_;
  std::uint64_t generation_;
  ResultSlot::Waiting asked_;
  bool held_ = false;
  bool lost_ = false;
};

// The turn of the request in line that runs on this thread, if any.
thread_local Turn* current_turn = nullptr;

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

namespace {

void start_request(ControlWindowState& state, std::string waiting,
                   std::function<ShowResult(const ControlEndpoint&)> work, bool holds_service, RequestLane lane,
                   unsigned tab) {
  std::uint64_t generation = 0;
  std::uint64_t number = 0;
  ResultSlot::Waiting asked{0, lane == RequestLane::Read, tab};
  QWidget* const window = state.window;
  {
    auto& slot = result_slot();
    std::lock_guard lock(slot.mutex);
    const auto open = slot.generations.find(window);
    generation = open == slot.generations.end() ? 0 : open->second;
    number = ++slot.last_number;
    if (lane != RequestLane::Own) {
      auto& line = slot.lines[generation];
      line.shown_tab = state.current_tab;
      asked.ticket = line.next++;
      line.waiting.push_back(asked);
      ++slot.in_line_on_way;
    }
  }
  if (lane == RequestLane::InLine) note_line_start(state);
  if (lane != RequestLane::Read) {
    state.running.push_back({number, state.command_now, waiting, state.current_tab, holds_service,
                             lane == RequestLane::InLine, state.clock()});
  }
  if (lane == RequestLane::Own) {
    set_status(state, waiting);
  } else if (lane == RequestLane::InLine) {
    write_status(state, state.status_base);
  }
  auto body = [api = state.api, work = std::move(work), window, generation, number, lane, asked] {
    auto& slot = result_slot();
    const auto dropped = [&slot, lane] {
      if (lane == RequestLane::Own) return;
      std::lock_guard lock(slot.mutex);
      --slot.in_line_on_way;
    };
    std::optional<Turn> turn;
    if (lane != RequestLane::Own) {
      turn.emplace(window, generation, asked);
      if (!turn->wait()) return dropped();
    }
    current_turn = turn ? &*turn : nullptr;
    ShowResult show;
    try {
      show = work(api);
    } catch (...) {
      current_turn = nullptr;
      throw;
    }
    current_turn = nullptr;
    // A read dropped after its turn came hands back what it has (nothing, from read_tab): its
    // result still ends it on the window's thread.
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
    // line are shown in the order they went, so an older view never follows a newer one.
    turn.reset();
  };
  auto started = spawn_named("fönsterbegäran", std::move(body));
  if (!started) {
    if (lane != RequestLane::Own) {
      // It leaves the line, so the line does not stop here.
      auto& slot = result_slot();
      {
        std::lock_guard lock(slot.mutex);
        --slot.in_line_on_way;
        if (const auto line = slot.lines.find(generation); line != slot.lines.end()) {
          leave_waiting(line->second, asked.ticket);
        }
      }
      slot.turn_changed.notify_all();
    }
    if (lane == RequestLane::Read) state.reads_on_way.clear();
    std::erase_if(state.running, [number](const auto& request) { return request.number == number; });
    set_status(state, display_text(started.error()));
  }
}

}  // namespace

void run_in_background(ControlWindowState& state, std::string waiting,
                       std::function<ShowResult(const ControlEndpoint&)> work, bool holds_service, RequestLane lane) {
  start_request(state, std::move(waiting), std::move(work), holds_service, lane, state.current_tab);
}

LineTurn let_commands_go_first() { return current_turn ? current_turn->let_commands_go_first() : LineTurn::Kept; }

void drop_reads_of_tabs_left(ControlWindowState& state) {
  // The tabs of the reads dropped before their turn came: nothing of theirs comes back.
  std::vector<unsigned> dropped_tabs;
  {
    auto& slot = result_slot();
    std::lock_guard lock(slot.mutex);
    const auto open = slot.generations.find(state.window);
    if (open == slot.generations.end()) return;
    const auto line = slot.lines.find(open->second);
    if (line == slot.lines.end()) return;
    line->second.shown_tab = state.current_tab;
    std::erase_if(line->second.waiting, [&](const auto& waiting) {
      if (!waiting.read || waiting.tab == state.current_tab) return false;
      line->second.dropped.insert(waiting.ticket);
      if (!waiting.begun) dropped_tabs.push_back(waiting.tab);
      return true;
    });
  }
  if (dropped_tabs.empty()) return;
  result_slot().turn_changed.notify_all();
  // Each dropped read was on its way for its tab; a poll of that tab may start again.
  for (const unsigned tab : dropped_tabs) {
    if (const auto on_way = state.reads_on_way.find(tab); on_way != state.reads_on_way.end()) {
      state.reads_on_way.erase(on_way);
    }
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
  start_request(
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
      false, RequestLane::Read, tab);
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
    auto waited = now - std::max(*wait.since, wait.last_reply);
    // A command that waits is told by its own wait, also while other answers come meanwhile.
    for (const auto& request : state.running) {
      if (request.in_line) waited = std::max(waited, now - request.started);
    }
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
