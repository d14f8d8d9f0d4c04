#pragma once
// OBS control's shared state: the mode chosen at start-up, the scene this program believes is on
// air, the known scenes, the job queue of the OBS client thread, the lower-third set-up, the
// connection flags and the advice text for the operator. Every field but the stop flag lives
// behind the state's one mutex; no operation holds it across network traffic or a wait.
//
//   auto handle = new_obs_state(ObsMode::Demo, "demo", 4455, std::nullopt, true);
//   set_obs_scene(*handle->state, " Bibel ");        // the scene "Bibel", no job in demo mode
//   auto status = obs_status(*handle->state);         // status.hint: the demo text
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/writer.h"
#include "core/result.h"
#include "core/shared.h"
#include "core/worker.h"
#include "obs/obs_mode.h"

namespace zx::obs {

// The outcome of one job, shared by the job and the caller that waits for it.
struct ObsReplySlot {
  struct Pending {};
  struct Done {};
  std::mutex mutex;
  std::condition_variable changed;
  std::variant<Pending, Done, std::string> outcome;  // a text: the job failed with it
  bool sent = false;       // the job's request has gone to OBS
  std::chrono::steady_clock::time_point sent_at{};  // ... at this moment
  // The caller stopped waiting: before the request went out (the job is withdrawn, nothing was
  // done), or after (it answered that OBS's answer is awaited; the state tells what comes).
  bool abandoned = false;
  // A job of several requests (a lower-third set-up): when OBS last answered one of them. Its
  // caller's wait counts from here, so a set-up that OBS keeps answering is never given up.
  std::chrono::steady_clock::time_point heard_at{};

  // Stores the outcome once and wakes every waiter.
  void store(std::variant<Pending, Done, std::string> value);
  // The same unless the caller has given up (false then: the outcome is nobody's answer).
  bool store_unless_abandoned(std::variant<Pending, Done, std::string> value);
  // Notes that the request goes out now; false when the caller has given up already (the job is
  // then withdrawn).
  bool mark_sent(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // A job of several requests has begun (`sent`, counted as heard now), whether or not its caller
  // still waits: a set-up runs to its end all the same.
  void mark_begun(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // OBS answered one of the job's requests.
  void mark_heard(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
};

struct SetScene {
  std::string name;
  // The operator's own change waits for OBS's answer here; a followed scene has none.
  std::shared_ptr<ObsReplySlot> reply{};
};
struct LowerThirds {
  std::string url;
  std::string ndi_name;
  std::shared_ptr<ObsReplySlot> reply;
};
using ObsCommand = std::variant<SetScene, LowerThirds>;

struct ObsState {
  std::mutex mutex;
  // Guarded by `mutex`:
  std::string scene = "Logo";
  std::vector<std::string> scenes{"Logo", "Sång", "Bibel", "Media", "Custom", "Predikan", "Lower Thirds"};
  std::deque<ObsCommand> commands;
  std::optional<std::string> host;
  std::optional<std::string> password;
  std::optional<std::string> lower_third_url;
  std::optional<std::string> ndi_source;
  std::optional<std::string> hint;
  // A worker that ended on an internal failure: shown before any other hint, for the rest of the run.
  std::optional<std::string> worker_failure;
  // Live, while a session runs: the program scene OBS last reported (its scene list, its scene
  // events, its answer to GetCurrentProgramScene); the status shows it.
  std::optional<std::string> program_scene;
  // Live: the operator's scene asked of OBS whose answer has not come (OBS may have switched
  // already): told as "väntar på OBS", settled by OBS's answer, its scene event or the next read.
  std::optional<std::string> pending_scene;
  // The scene the operator last asked of OBS, while nothing since has put another on air.
  std::optional<std::string> asked_scene;
  // OBS came back (restarted, or the connection was lost) on another scene (`lost_on`) than the
  // operator asked: said until OBS shows another scene (the asked one, or one its operator or the
  // followed slides chose) or the operator asks again.
  std::optional<std::string> lost_scene;
  std::optional<std::string> lost_on;
  // A worker has been started for this state (detached, named: it ends at its next check of the
  // stop, or alone on an internal failure).
  bool worker = false;
  std::uint16_t port = 4455;
  // How long the operator's scene change waits for OBS's answer (ObsSessionTimes::scene_answer).
  std::chrono::milliseconds scene_wait{2000};
  // How long a lower-third set-up's caller waits for it to begin, and then for each of OBS's
  // answers (ObsSessionTimes::silent, the long bound).
  std::chrono::milliseconds set_up_wait{8000};
  bool connected = false;
  bool authenticated = false;
  bool follow_scenes = true;
  bool lower_third = false;
  // Live, while a session runs: OBS has left a request unanswered for longer than it may; the
  // session counts as not connected until OBS answers again.
  bool unanswered = false;
  // Live, while a session runs: OBS's last answer, or one still awaited while OBS was heard since it
  // was asked, took longer than its short bound (ObsSessionTimes::answer); OBS is heard, so it is
  // slow, not gone.
  bool slow = false;
  // Live, while a session runs: an answer is awaited past its short bound and nothing at all has
  // come from OBS since it was asked: not known yet whether OBS is slow or gone, so neither is said.
  bool unheard = false;
  // Live: a lower-third set-up is running its requests (said in the status until it ends).
  bool setting_up = false;
  ObsMode mode = ObsMode::Off;
  // Raised (under `mutex`) when the presenter may have changed: the scene follower looks at once.
  std::uint64_t follow_turn = 0;
  std::condition_variable follow_wake;
  // An event counter the client thread waits on beside its socket: written when a job is queued.
  int job_wake_fd = -1;
  // The stop all the state's workers share: asked without the mutex, requested under it.
  StopToken stop;
  // The workers started for this state (start_obs_worker), in a lock of their own that nothing
  // else is taken under, so a caller holding `mutex` may start one.
  Shared<std::vector<Worker>> workers;

  ObsState();
  ObsState(const ObsState&) = delete;
  ObsState& operator=(const ObsState&) = delete;
  ~ObsState();
};

// Wakes the client thread for a job just queued (the caller may hold `mutex`).
void wake_obs_client(ObsState& state);
// Wakes the scene follower: the presenter's scene may have changed (takes `mutex`).
void wake_obs_follower(ObsState& state);

// The handler state's owner of the OBS state; releasing it stops the worker threads.
struct ObsHandle {
  std::shared_ptr<ObsState> state;
  StopToken stop;  // the state's stop

  ObsHandle();  // off mode, as a fresh program has before start-up
  explicit ObsHandle(std::shared_ptr<ObsState> state);
  ObsHandle(const ObsHandle&) = delete;
  ObsHandle& operator=(const ObsHandle&) = delete;
  ~ObsHandle();
};
// Requests the state's stop under its mutex.
void signal_obs_stop(ObsHandle& handle);

struct ObsStatus {
  ObsMode mode = ObsMode::Off;
  bool connected = false;
  bool authenticated = false;
  std::optional<std::string> host;
  std::uint16_t port = 4455;
  std::string scene;
  std::vector<std::string> scenes;
  bool follow_scenes = true;
  bool lower_third = false;
  std::optional<std::string> lower_third_url;
  std::optional<std::string> ndi_source;
  std::string hint;
};

// What OBS reported as its program scene (the mutex held): shown by the status; while scenes are
// not followed, it is also the scene this program has. A pending operator's scene that OBS now
// shows is settled; another scene on air while none is pending ends the operator's ask.
void record_program_scene(ObsState& state, std::string name);

struct ObsAddress {
  std::string host;
  std::uint16_t port = 4455;
};
ObsAddress parse_obs_address(std::string_view text);

// The state alone, for tests and the start-up before a handle owns it.
std::shared_ptr<ObsState> make_obs_state(ObsMode mode, std::optional<std::string> host, std::uint16_t port,
                                         std::optional<std::string> password, bool connected);
// `connected` sets both connection flags.
std::shared_ptr<ObsHandle> new_obs_state(ObsMode mode, std::optional<std::string> host, std::uint16_t port,
                                         std::optional<std::string> password, bool connected);

ObsStatus obs_status(ObsState& state);
void write_obs_status_json(json::JsonWriter& out, const ObsStatus& status);
std::string obs_status_json(const ObsStatus& status);

ObsStatus set_obs_scene(ObsState& state, std::string_view name);
// What the operator's scene change came to: OBS's answer, or (`pending`) OBS has been asked and
// its answer has not come within the wait; the status then says "väntar på OBS" and follows what
// OBS does.
struct SceneChange {
  ObsStatus status;
  bool pending = false;
};
// The operator's scene change ("Sätt scen"): in live mode it waits up to `wait` (the state's
// `scene_wait` when not given), counted from when the request goes to OBS, for OBS's answer; it
// fails in Swedish when OBS refuses the scene ("OBS har ingen scen «X»") or is not connected, so
// that nothing is sent. An answer that has not come is no failure: the change is pending, and the
// status follows OBS's late answer or its scene event; nothing is switched back. A change that
// cannot go out within the wait (the client is busy with a lower-third set-up) is withdrawn and
// refused. Other modes as set_obs_scene. A refusal answered to the caller is its answer alone: it
// is not kept for the next status; one that comes after the caller was told "pending" is the hint.
Result<SceneChange, std::string> change_obs_scene(ObsState& state, std::string_view name,
                                                  std::optional<std::chrono::milliseconds> wait = std::nullopt);
// The refusal when a scene change could not even go out to OBS within `wait`.
std::string scene_unsent_text(std::string_view scene, std::chrono::milliseconds wait);
// The hint while the operator's scene `scene` waits for OBS's answer.
std::string scene_pending_text(std::string_view scene);
// OBS's address as the hints name it: host:port, an IPv6 host in brackets.
std::string obs_address_text(const ObsState& state);
// OBS's refusal of a scene change, in Swedish, OBS's own words after it.
std::string scene_refusal_text(std::string_view scene, std::optional<std::int64_t> code,
                               const std::optional<std::string>& comment);
void follow_presenter_scene(ObsState& state, std::string_view name);
// The set-up's failure when OBS left it unanswered: it never began, or an answer stayed away.
inline constexpr std::string_view kSetUpUnansweredText = "OBS svarade inte när Lower Thirds skulle skapas";
// Live mode waits for the client thread's outcome: up to `wait` (the state's `set_up_wait` when not
// given) for the set-up to begin, then for its outcome, which comes as long as OBS keeps answering
// its requests, each answer within the set-up's own bound of the last (ObsSessionTimes::silent);
// meanwhile the status says that the set-up is under way. A set-up that has not begun within the
// wait stays queued and runs when a session opens.
Result<ObsStatus, std::string> configure_obs_lower_thirds(ObsState& state, std::string_view url,
                                                          std::string_view ndi_name,
                                                          std::optional<std::chrono::milliseconds> wait = std::nullopt);
// The bookkeeping of a finished set-up; the caller holds the state's mutex.
void store_lower_thirds_config(ObsState& state, std::string_view url, std::string_view ndi_name);

}  // namespace zx::obs
