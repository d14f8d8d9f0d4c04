#include "obs/obs_session.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "core/unicode.h"
#include "core/worker.h"
#include "obs/obs_lower_thirds.h"
#include "presenter/snapshot.h"

namespace zx::obs {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// obs-websocket's request status for a resource (a scene) that does not exist.
constexpr std::int64_t kResourceNotFound = 600;

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A request sent to OBS whose answer has not come: the session goes on meanwhile (OBS answers in
// its own time; a late answer is still taken in), so no request waits behind another.
struct InFlight {
  enum class Kind { Scene, Check, SceneList } kind = Kind::Check;
  std::string scene;                    // Scene: the scene asked for
  std::shared_ptr<ObsReplySlot> reply;  // Scene: the operator's, none for a followed scene
  Clock::time_point sent{};
  std::uint64_t number = 0;  // its request id: requests are numbered in the order they are sent
  // When a request sent later was answered first. That proves nothing: OBS may answer out of
  // order (its answer to a later request before this one's). Only when this answer has still not
  // come a long bound (`silent`) after being overtaken is the request taken as lost.
  std::optional<Clock::time_point> overtaken_at{};
};

// What a session remembers beside the state: scenes OBS said it lacks (with its words), until its
// scene list changes; the requests awaiting their answers; when OBS was heard.
struct SessionMemory {
  std::map<std::string, std::string> lacking;
  std::optional<std::string> failed_job;  // the text a failed job left as the hint
  std::map<std::string, InFlight> in_flight;  // by request id
  std::optional<std::string> pending_id;      // the operator's newest scene request
  // After a break: the operator's scene asked before it, until OBS has said which scene it shows.
  std::optional<std::string> unsettled;
  ObsHearing hearing;
  // The latest moment OBS is known to have been at work: the sending of a request it has answered
  // (it read that request after), or the arrival of an event. An answer to a request sent before
  // another says nothing of the later one: OBS may have stopped right after giving it.
  Clock::time_point working_at{};
  Clock::time_point last_set = Clock::now();     // a scene request went out
  Clock::time_point last_verify = Clock::now();  // a look at OBS's scene went out
  std::uint64_t last_number = 0;                 // of the newest request sent
  // What OBS has told of its program scene is known up to the answer to this request: an answer to
  // one sent before (overtaken by a later answer, or by a scene event that came after it was sent)
  // never sets the scene.
  std::uint64_t known_through = 0;

  // Remembers a request just sent for its answer.
  void sent(const std::string& id, InFlight request) {
    last_number = request.number;
    asked(request.sent);
    in_flight[id] = std::move(request);
  }

  void asked(Clock::time_point now) { hearing.asked(now); }
  void heard(Clock::time_point now) { hearing.heard(now, oldest_sent().has_value()); }

  // A scene request sent since `since` still awaits its answer.
  bool scene_in_flight(Clock::time_point since) const {
    return std::any_of(in_flight.begin(), in_flight.end(), [&](const auto& entry) {
      return entry.second.kind == InFlight::Kind::Scene && entry.second.sent >= since;
    });
  }
  std::optional<std::string> check_in_flight() const {
    for (const auto& [id, request] : in_flight) {
      if (request.kind == InFlight::Kind::Check) return id;
    }
    return std::nullopt;
  }
  std::optional<Clock::time_point> oldest_sent() const {
    std::optional<Clock::time_point> oldest;
    for (const auto& entry : in_flight) {
      if (!oldest || entry.second.sent < *oldest) oldest = entry.second.sent;
    }
    return oldest;
  }
};

void store_hint(ObsState& state, std::string text) {
  std::lock_guard lock(state.mutex);
  state.hint = std::move(text);
}

// The scene OBS names in a CurrentProgramSceneChanged event, if `message` is one.
std::optional<std::string> program_scene_event(const Json& message) {
  if (!is_obs_op(message, 5)) return std::nullopt;
  const auto* d = obs_member(message, "d");
  if (!d || obs_text_member(*d, "eventType") != "CurrentProgramSceneChanged") return std::nullopt;
  const auto* data = obs_member(*d, "eventData");
  const auto* name = data ? obs_member(*data, "sceneName") : nullptr;
  if (!name || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

// A scene OBS made, removed or renamed (its scene events): the list follows at once.
void apply_scene_list_event(ObsState& state, const Json& message) {
  if (!is_obs_op(message, 5)) return;
  const auto* d = obs_member(message, "d");
  const auto* data = d ? obs_member(*d, "eventData") : nullptr;
  if (!data) return;
  const auto type = obs_text_member(*d, "eventType");
  const auto name = obs_text_member(*data, "sceneName");
  if (name.empty()) return;
  std::lock_guard lock(state.mutex);
  auto& scenes = state.scenes;
  if (type == "SceneCreated") {
    if (!contains(scenes, name)) scenes.push_back(name);
  } else if (type == "SceneRemoved") {
    std::erase(scenes, name);
  } else if (type == "SceneNameChanged") {
    const auto old_name = obs_text_member(*data, "oldSceneName");
    const auto found = std::find(scenes.begin(), scenes.end(), old_name);
    if (found != scenes.end() && !contains(scenes, name)) {
      *found = name;
    } else if (!contains(scenes, name)) {
      scenes.push_back(name);
    }
    if (state.program_scene == old_name) state.program_scene = name;
  }
}

// Waits until OBS sends something or a job is queued (true: the socket has bytes), at most `limit`.
bool wait_for_obs_or_job(const ObsSocket& socket, ObsState& state, std::chrono::milliseconds limit) {
  pollfd fds[2] = {{socket.fd(), POLLIN, 0}, {state.job_wake_fd, POLLIN, 0}};
  const nfds_t count = state.job_wake_fd >= 0 ? 2 : 1;
  if (::poll(fds, count, static_cast<int>(limit.count())) <= 0) return false;
  if (count == 2 && (fds[1].revents & POLLIN) != 0) {
    std::uint64_t drained = 0;
    (void)!::read(state.job_wake_fd, &drained, sizeof drained);
  }
  return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void note_job_outcome(ObsState& state, SessionMemory& memory, const Result<void, std::string>& outcome) {
  if (!outcome) {
    store_hint(state, outcome.error());
    memory.failed_job = outcome.error();
  } else if (memory.failed_job) {
    // A job that went through: the last failure is over, unless the hint says something newer.
    std::lock_guard lock(state.mutex);
    if (state.hint == memory.failed_job) state.hint.reset();
    memory.failed_job.reset();
  }
}

// OBS has answered a request sent at `sent`: it is heard, and slow when the answer took longer
// than its short bound.
void note_answered(ObsState& state, SessionMemory& memory, Clock::time_point sent, const ObsSessionTimes& times) {
  const auto now = Clock::now();
  memory.heard(now);
  std::lock_guard lock(state.mutex);
  state.unanswered = false;
  state.unheard = false;
  state.slow = now - sent > times.answer;
}

// Sends one scene job without waiting for OBS's answer (false: the connection failed). A followed
// scene OBS said it lacks is not sent again (the hint says so again); an operator's change that its
// caller gave up on before it went out is withdrawn.
bool send_scene_job(ObsSocket& socket, ObsState& state, const SetScene& job, SessionMemory& memory,
                    Clock::time_point& last_set) {
  if (!job.reply) {
    if (const auto lacking = memory.lacking.find(job.name); lacking != memory.lacking.end()) {
      note_job_outcome(state, memory, fail(lacking->second));
      return true;
    }
  }
  const auto now = Clock::now();
  if (job.reply && !job.reply->mark_sent(now)) return true;  // withdrawn: its caller answered so
  const auto number = socket.take_request_id();
  const std::string id = std::to_string(number);
  if (auto sent = ws_send_text(socket, build_set_scene_request(id, job.name)); !sent) {
    // A message that could not be written whole is not one OBS can carry out.
    if (job.reply) job.reply->store_unless_abandoned("OBS bytte inte till scenen «" + job.name + "»: " + sent.error());
    return false;
  }
  last_set = now;
  memory.sent(id, InFlight{InFlight::Kind::Scene, job.name, job.reply, now, number});
  if (job.reply) {
    memory.pending_id = id;
    std::lock_guard lock(state.mutex);
    state.pending_scene = job.name;
    state.asked_scene = job.name;
    state.lost_scene.reset();
    state.lost_on.reset();
  }
  return true;
}

// OBS's answer to a scene request: what it did is recorded, and told to the operator who waits
// for it, or, once the operator was told that the answer is awaited, in the status.
void take_scene_answer(ObsState& state, SessionMemory& memory, const std::string& id, const InFlight& request,
                       const ObsResponse& response, bool overtaken) {
  const bool taken = response.result;
  std::string refusal;
  if (!taken) {
    refusal = scene_refusal_text(request.scene, response.code, response.comment);
    if (response.code == kResourceNotFound) memory.lacking[request.scene] = refusal;
  }
  const bool newest = memory.pending_id == id;
  {
    std::lock_guard lock(state.mutex);
    if (taken && !overtaken) {
      // OBS switches before it answers: its program scene is this one now (unless a later answer
      // or event has said what came after).
      record_program_scene(state, request.scene);
      if (request.reply) state.scene = request.scene;
    }
    if (newest) state.pending_scene.reset();
  }
  if (newest) memory.pending_id.reset();
  const Result<void, std::string> result = taken ? Result<void, std::string>() : fail(refusal);
  if (!request.reply) {
    note_job_outcome(state, memory, result);
    return;
  }
  if (taken) {
    // The hint a taken change makes untrue goes before the operator is answered.
    note_job_outcome(state, memory, result);
    request.reply->store_unless_abandoned(ObsReplySlot::Done{});
  } else if (!request.reply->store_unless_abandoned(refusal)) {
    // The operator was told "väntar på OBS": OBS's later refusal is said now.
    note_job_outcome(state, memory, result);
  }
}

void settle_after_reconnect(ObsState& state, SessionMemory& memory);

// OBS's scene list, read as a session opens: its scenes replace this program's list (when it
// names any), and the scene it shows is the one shown.
void take_scene_list(ObsState& state, SessionMemory& memory, const ObsResponse& response, bool overtaken) {
  if (!response.response_data || response.response_data->is_null()) return;
  const auto& data = *response.response_data;
  auto names = obs_names_in(&data, "scenes", "sceneName");
  const auto* current = obs_member(data, "currentProgramSceneName");
  std::lock_guard lock(state.mutex);
  if (!names.empty()) state.scenes = std::move(names);
  if (current && current->is_string() && !overtaken) record_program_scene(state, current->get<std::string>());
  settle_after_reconnect(state, memory);
}

// OBS's answer to GetCurrentProgramScene (an answer that names no scene changes nothing else).
void take_check_answer(ObsState& state, SessionMemory& memory, const ObsResponse& response) {
  if (!response.result || !response.response_data) return;
  auto name = obs_text_member(*response.response_data, "currentProgramSceneName");
  if (name.empty()) name = obs_text_member(*response.response_data, "sceneName");
  if (name.empty()) return;
  std::lock_guard lock(state.mutex);
  record_program_scene(state, std::move(name));
  settle_after_reconnect(state, memory);
}

// OBS's scene list changed (a scene made, removed or renamed): what it lacked may be there now.
bool scene_list_event(const Json& message) {
  if (!is_obs_op(message, 5)) return false;
  const auto* d = obs_member(message, "d");
  const auto type = d ? obs_text_member(*d, "eventType") : std::string();
  return type == "SceneCreated" || type == "SceneRemoved" || type == "SceneNameChanged" || type == "SceneListChanged";
}

// Every message OBS sends: the answer to a request in flight, or an event (a response nobody
// awaits any more is only a sign of life).
void take_message(ObsState& state, SessionMemory& memory, const ObsSessionTimes& times, const Json& message) {
  if (is_obs_op(message, 7)) {
    const auto response = parse_obs_response(message);
    if (!response) return;
    const auto found = memory.in_flight.find(response->request_id);
    if (found == memory.in_flight.end()) return;
    const auto request = found->second;
    memory.in_flight.erase(found);
    // Earlier requests still unanswered are overtaken, not lost: OBS may answer them next.
    const auto now = Clock::now();
    for (auto& [id, earlier] : memory.in_flight) {
      if (earlier.number < request.number && !earlier.overtaken_at) earlier.overtaken_at = now;
    }
    memory.working_at = std::max(memory.working_at, request.sent);
    note_answered(state, memory, request.sent, times);
    // An answer overtaken by a later one (OBS's answers came out of order) tells an older scene.
    const bool overtaken = request.number <= memory.known_through;
    if (!overtaken) memory.known_through = request.number;
    switch (request.kind) {
      case InFlight::Kind::Scene:
        take_scene_answer(state, memory, response->request_id, request, *response, overtaken);
        break;
      case InFlight::Kind::Check:
        if (!overtaken) take_check_answer(state, memory, *response);
        break;
      case InFlight::Kind::SceneList:
        take_scene_list(state, memory, *response, overtaken);
        break;
    }
    return;
  }
  memory.working_at = Clock::now();
  if (auto name = program_scene_event(message)) {
    // OBS's scene as it changed: newer than the answers still awaited to what was sent before.
    memory.known_through = std::max(memory.known_through, memory.last_number);
    std::lock_guard lock(state.mutex);
    record_program_scene(state, std::move(*name));
  }
  apply_scene_list_event(state, message);
  if (scene_list_event(message)) memory.lacking.clear();
}

// Asks OBS which scene it shows, unless a look is already on its way (one that OBS has left
// unanswered past its silence is given up, so a thawed OBS is asked again).
bool send_check(ObsSocket& socket, SessionMemory& memory, const ObsSessionTimes& times) {
  const auto now = Clock::now();
  if (const auto check = memory.check_in_flight()) {
    if (now - memory.in_flight[*check].sent <= times.silent) return true;
    memory.in_flight.erase(*check);
  }
  const auto number = socket.take_request_id();
  const std::string id = std::to_string(number);
  if (!ws_send_text(socket, build_obs_request("GetCurrentProgramScene", id))) return false;
  memory.sent(id, InFlight{InFlight::Kind::Check, {}, nullptr, now, number});
  return true;
}

// Requests overtaken by a later answer whose own answer has not come within the long bound since:
// lost (OBS's answers out of order are never that far apart). The operator's scene among them is
// settled by what OBS has reported since: said when OBS shows another scene.
void give_up_lost(ObsState& state, SessionMemory& memory, const ObsSessionTimes& times) {
  const auto now = Clock::now();
  bool dropped = false;
  for (auto entry = memory.in_flight.begin(); entry != memory.in_flight.end();) {
    const auto& request = entry->second;
    if (!request.overtaken_at || now - *request.overtaken_at <= times.silent) {
      ++entry;
      continue;
    }
    if (memory.pending_id == entry->first) {
      memory.pending_id.reset();
      std::lock_guard lock(state.mutex);
      state.pending_scene.reset();
      state.asked_scene.reset();
      if (state.program_scene && state.program_scene != request.scene) {
        state.lost_scene = request.scene;
        state.lost_on = state.program_scene;
      }
    }
    if (request.reply) request.reply->store_unless_abandoned("OBS bytte inte till scenen «" + request.scene + "»");
    entry = memory.in_flight.erase(entry);
    dropped = true;
  }
  // Nothing else awaited: OBS owes nothing, so its quiet from now on is no silence.
  if (dropped && !memory.oldest_sent()) memory.hearing.owed_since.reset();
}

// OBS with a request awaiting its answer past the short bound: slow when OBS has shown since that
// request went out that it is at work (an answer to it or to a later request, an event: it answers,
// late), unheard when it has not (it may be slow or gone: not yet known; an answer to an earlier
// request that came meanwhile is no such sign); not answering once it has been silent past its
// bound (ObsHearing).
void judge_liveness(ObsState& state, SessionMemory& memory, const ObsSessionTimes& times) {
  give_up_lost(state, memory, times);
  const auto oldest = memory.oldest_sent();
  const auto now = Clock::now();
  const bool silent = oldest && memory.hearing.silent(now, times);
  const bool past_short = oldest && now - *oldest > times.answer;
  const bool heard_since = oldest && memory.working_at >= *oldest;
  std::lock_guard lock(state.mutex);
  if (silent) state.unanswered = true;
  if (past_short && heard_since) state.slow = true;
  state.unheard = past_short && !heard_since;
}

// Runs the queued jobs in order: scene changes go out at once and are answered as OBS answers; a
// lower-third set-up runs its steps in turn (answers to what is in flight are taken in meanwhile).
bool run_jobs(ObsSocket& socket, ObsState& state, std::deque<ObsCommand>& jobs, const ObsSessionTimes& times,
              SessionMemory& memory, Clock::time_point& last_set) {
  while (!jobs.empty()) {
    const auto job = std::move(jobs.front());
    jobs.pop_front();
    if (const auto* scene = std::get_if<SetScene>(&job)) {
      if (!send_scene_job(socket, state, *scene, memory, last_set)) {
        // The connection failed: what was not sent waits for the next session.
        std::lock_guard lock(state.mutex);
        state.commands.insert(state.commands.begin(), jobs.begin(), jobs.end());
        return false;
      }
    } else {
      note_job_outcome(state, memory, obs_ensure_lower_thirds(socket, std::get<LowerThirds>(job), state, times.silent));
    }
  }
  return true;
}

// A session opened after a break, once OBS has said which scene it shows (the mutex held): the
// scene shown is the one OBS has now. The operator's scene asked before the break (awaiting OBS's
// answer, or the last one asked) is settled by it; one OBS does not show (it restarted, or came
// back on another scene) is said, while scenes are not followed (else the followed scene is set).
void settle_after_reconnect(ObsState& state, SessionMemory& memory) {
  if (!memory.unsettled || !state.program_scene) return;
  const auto asked = *memory.unsettled;
  memory.unsettled.reset();
  if (state.pending_scene == asked) state.pending_scene.reset();
  if (asked == *state.program_scene) {
    state.scene = asked;
    state.asked_scene = asked;
  } else if (!state.follow_scenes && !state.pending_scene) {
    state.lost_scene = asked;
    state.lost_on = state.program_scene;
  }
}

// One round of what the session sends by itself: the queued jobs (while a lower-third set-up awaits
// its answers, only the scene changes: a set-up queued meanwhile waits for the one running), the
// followed scene set again when OBS shows another, the look at OBS's scene when it is due; then
// OBS's liveness is judged. False: the connection failed.
bool tend_session(ObsSocket& socket, ObsState& state, SessionMemory& memory, const ObsSessionTimes& times,
                  bool setting_up) {
  std::deque<ObsCommand> jobs;
  {
    std::lock_guard lock(state.mutex);
    if (setting_up) {
      std::deque<ObsCommand> kept;
      for (auto& job : state.commands) (std::holds_alternative<SetScene>(job) ? jobs : kept).push_back(std::move(job));
      state.commands.swap(kept);
    } else {
      jobs.swap(state.commands);
    }
    // OBS shows another scene than the one followed, and nothing on its way would change that (a
    // scene request unanswered for a resend period may have been lost).
    const bool setting = memory.scene_in_flight(Clock::now() - times.resend) ||
                         std::any_of(jobs.begin(), jobs.end(),
                                     [](const ObsCommand& job) { return std::holds_alternative<SetScene>(job); });
    if (!setting && state.follow_scenes && state.program_scene && *state.program_scene != state.scene &&
        Clock::now() - memory.last_set >= times.resend && !memory.lacking.contains(state.scene)) {
      jobs.emplace_back(SetScene{state.scene});
    }
  }
  // The operator's jobs and followed scenes go out first; a look at OBS never holds them up.
  if (!run_jobs(socket, state, jobs, times, memory, memory.last_set)) return false;
  // OBS is asked now and then even while nothing changes, so a frozen OBS is seen.
  if (Clock::now() - memory.last_verify >= times.verify) {
    if (!send_check(socket, memory, times)) return false;
    memory.last_verify = Clock::now();
  }
  judge_liveness(state, memory, times);
  return true;
}

// One session on an open, identified socket; returns when a frame read fails or on stop.
void run_session(ObsSocket& socket, ObsState& state, const StopToken& stop, const ObsSessionTimes& times) {
  SessionMemory memory;
  socket.on_event = [&state, &memory, &times](const Json& message) {
    // What comes while a lower-third set-up waits for its own answers is heard as well.
    memory.heard(Clock::now());
    {
      std::lock_guard lock(state.mutex);
      state.unanswered = false;
      state.unheard = false;
    }
    take_message(state, memory, times, message);
  };
  {
    std::lock_guard lock(state.mutex);
    // The scene OBS shows now is read, not assumed: what was asked before the break is held apart
    // until OBS has said it (its scene list, or its next answer to a look).
    memory.unsettled = state.pending_scene ? state.pending_scene : state.asked_scene;
    state.asked_scene.reset();
    // A restarted OBS shows the scene this program has on air.
    if (state.follow_scenes) state.commands.emplace_back(SetScene{state.scene});
  }
  // Asked like every other request: a job queued meanwhile does not wait for the answer.
  const auto list_number = socket.take_request_id();
  const std::string list_id = std::to_string(list_number);
  if (!ws_send_text(socket, build_obs_request("GetSceneList", list_id))) return;
  memory.sent(list_id, InFlight{InFlight::Kind::SceneList, {}, nullptr, Clock::now(), list_number});
  memory.last_set = Clock::now();
  memory.last_verify = Clock::now();
  // A lower-third set-up awaits its answers one by one: scene changes go out meanwhile.
  socket.on_wait = [&socket, &state, &memory, &times] { (void)tend_session(socket, state, memory, times, true); };
  while (!stop.stop_requested()) {
    if (!tend_session(socket, state, memory, times, false)) return;
    // Until OBS says something, a job is queued, or the next look is due; the stop and the
    // requests in flight are looked at at least every `loop`.
    const auto until_verify =
        std::chrono::duration_cast<std::chrono::milliseconds>(times.verify - (Clock::now() - memory.last_verify));
    const auto limit = std::clamp(until_verify, std::chrono::milliseconds(0), times.loop);
    if (!wait_for_obs_or_job(socket, state, limit)) continue;
    const auto frame = ws_read_frame(socket);
    if (frame.kind == WsFrame::Kind::Failed) return;
    if (frame.kind == WsFrame::Kind::Payload) {
      // An event, or an answer: OBS is heard.
      memory.heard(Clock::now());
      {
        std::lock_guard lock(state.mutex);
        state.unanswered = false;
        state.unheard = false;
      }
      const auto message = Json::parse(frame.bytes, nullptr, false);
      if (!message.is_discarded()) take_message(state, memory, times, message);
    }
  }
}

}  // namespace

void ObsHearing::asked(std::chrono::steady_clock::time_point now) {
  if (!owed_since) owed_since = now;
}

void ObsHearing::heard(std::chrono::steady_clock::time_point now, bool still_awaited) {
  last_heard = now;
  owed_since = still_awaited ? std::optional(now) : std::nullopt;
}

bool ObsHearing::silent(std::chrono::steady_clock::time_point now, const ObsSessionTimes& times) const {
  return owed_since && now - last_heard > times.silent && now - *owed_since > times.answer;
}

Result<void, std::string> obs_identify(ObsSocket& socket, const std::optional<std::string>& password,
                                       std::chrono::milliseconds wait) {
  auto hello = ws_recv_json(socket, wait);
  if (!hello) return fail(hello.error());
  if (!is_obs_op(*hello, 0)) return fail(std::string("OBS skickade inte Hello (op 0)"));
  std::optional<std::string> authentication;
  const auto* d = obs_member(*hello, "d");
  if (const auto* auth = d ? obs_member(*d, "authentication") : nullptr) {
    if (!password) return fail(std::string("OBS kräver lösenord — sätt ZINTRA_OBS_PASSWORD"));
    authentication = obs_auth_string(*password, obs_text_member(*auth, "salt"), obs_text_member(*auth, "challenge"));
  }
  if (auto sent = ws_send_text(socket, build_obs_identify_with_auth(1, authentication, kObsSceneEvents)); !sent) {
    return fail(sent.error());
  }
  auto reply = ws_recv_json(socket, wait);
  if (!reply) return fail(reply.error());
  if (is_obs_op(*reply, 2)) return {};
  if (is_obs_op(*reply, 0)) return fail(std::string("OBS avvisade Identify"));
  if (is_obs_op(*reply, 7)) return fail(std::string("oväntat svar vid Identify"));
  if (reply->dump().find("Identified") != std::string::npos || obs_member(*reply, "d")) return {};
  return fail(std::string("OBS Identify misslyckades"));
}

void obs_client_thread(std::shared_ptr<ObsState> state, StopToken stop, ObsSessionTimes times) {
  while (!stop.stop_requested()) {
    std::string host;
    std::uint16_t port = 4455;
    std::optional<std::string> password;
    {
      std::lock_guard lock(state->mutex);
      host = state->host.value_or("127.0.0.1");
      port = state->port;
      password = state->password;
    }
    auto socket = open_obs_socket(host, port, times.socket);
    Result<void, std::string> identified = socket ? obs_identify(*socket, password, times.reply)
                                                  : Result<void, std::string>(fail(socket.error()));
    if (!identified) {
      std::lock_guard lock(state->mutex);
      state->connected = false;
      state->authenticated = false;
      state->hint = identified.error();
    } else {
      {
        std::lock_guard lock(state->mutex);
        state->connected = true;
        state->authenticated = true;
        state->hint.reset();
      }
      run_session(*socket, *state, stop, times);
    }
    socket = fail(std::string());  // closed, no close frame
    {
      std::lock_guard lock(state->mutex);
      state->connected = false;
      state->unanswered = false;
      state->unheard = false;
      state->slow = false;
      state->program_scene.reset();
    }
    stop.sleep_for(times.pause);
  }
}

Result<void, std::string> start_obs_worker(const std::shared_ptr<ObsState>& state, std::string name,
                                           std::function<void()> body) {
  std::weak_ptr<ObsState> weak = state;
  Worker worker = Worker::start(name, state->stop, [weak, name, body = std::move(body)](const StopToken&) {
    try {
      body();
    } catch (...) {
      if (const auto failed = weak.lock()) {
        std::lock_guard lock(failed->mutex);
        failed->worker_failure = "OBS-tråden " + name + " stoppades av ett internt fel (se diagnos.txt) — starta om programmet";
      }
      throw;  // the thread starter logs it under the thread's name and ends this thread only
    }
  });
  if (auto failure = worker.start_error()) {
    return fail("kunde inte starta OBS-tråden " + name + ": " + display_text(*failure));
  }
  state->workers.lock()->push_back(std::move(worker));
  return {};
}

void ensure_obs_client_thread(const std::shared_ptr<ObsState>& state, ObsSessionTimes times) {
  std::lock_guard lock(state->mutex);
  if (state->worker || state->mode != ObsMode::Live) return;
  auto started = start_obs_worker(state, std::string(kObsClientThreadName),
                                  [state, stop = state->stop, times] { obs_client_thread(state, stop, times); });
  if (started) {
    state->worker = true;
  } else {
    state->hint = started.error();
  }
}

std::shared_ptr<ObsHandle> start_obs(const std::optional<std::string>& value, const Environment& environment,
                                     ObsSessionTimes times) {
  const auto trimmed = value ? trim_white_space(*value) : std::string_view();
  if (trimmed.empty() || trimmed == "off" || trimmed == "nej") {
    return new_obs_state(ObsMode::Off, std::nullopt, 4455, std::nullopt, false);
  }
  if (trimmed == "demo" || trimmed == "mock") return new_obs_state(ObsMode::Demo, "demo", 4455, std::nullopt, true);
  const auto address = parse_obs_address(trimmed);
  auto password = environment.get_text("ZINTRA_OBS_PASSWORD");
  if (password && password->empty()) password.reset();
  auto handle = new_obs_state(ObsMode::Live, address.host, address.port, std::move(password), false);
  {
    std::lock_guard lock(handle->state->mutex);
    handle->state->scene_wait = times.scene_answer;
    handle->state->set_up_wait = times.silent;
  }
  ensure_obs_client_thread(handle->state, times);
  return handle;
}

void follow_obs_scenes(StopToken stop, Shared<presenter::Presenter> presenter, std::shared_ptr<ObsState> state) {
  // Woken at once by every change of the presenter, whoever makes it (a request, the console).
  const auto watch = presenter.watch([state] { wake_obs_follower(*state); });
  std::uint64_t seen = 0;
  while (!stop.stop_requested()) {
    {
      std::lock_guard lock(state->mutex);
      seen = state->follow_turn;
    }
    std::string scene;
    {
      auto locked = presenter.read();
      scene = presenter::presenter_obs_scene(*locked);
    }
    follow_presenter_scene(*state, scene);
    std::unique_lock lock(state->mutex);
    state->follow_wake.wait_for(lock, kObsFollowPeriod, [&] { return state->follow_turn != seen; });
  }
}

// Demo mode queues nothing for OBS, so following is the same bookkeeping as in live mode.
void follow_scene_demo(StopToken stop, Shared<presenter::Presenter> presenter, std::shared_ptr<ObsState> state) {
  follow_obs_scenes(std::move(stop), std::move(presenter), std::move(state));
}

void start_obs_threads(ObsHandle& handle, const Shared<presenter::Presenter>& presenter, ObsSessionTimes times) {
  const auto& state = handle.state;
  ObsMode mode;
  {
    std::lock_guard lock(state->mutex);
    mode = state->mode;
  }
  if (mode == ObsMode::Live) {
    ensure_obs_client_thread(state, times);
    auto started = start_obs_worker(state, std::string(kObsFollowThreadName),
                                    [stop = state->stop, presenter, state] { follow_obs_scenes(stop, presenter, state); });
    if (!started) {
      std::lock_guard lock(state->mutex);
      state->hint = started.error();
    }
  } else if (mode == ObsMode::Demo) {
    std::lock_guard lock(state->mutex);
    if (!state->worker) {
      auto started = start_obs_worker(state, std::string(kObsFollowThreadName), [stop = state->stop, presenter, state] {
        follow_scene_demo(stop, presenter, state);
      });
      if (started) {
        state->worker = true;
      } else {
        state->hint = started.error();
      }
    }
  }
}

}  // namespace zx::obs
