#pragma once
// The OBS client thread and its protocol steps: one obs-websocket 5 session at a time (connect,
// Identify with scene events, the scene list, then the queued jobs as soon as they are queued and
// OBS's frames as they come); on any failure the reason becomes the operator's hint (a failed
// job's hint lasts until a job goes through), and after a 2 s pause it connects again until
// stopped. Requests do not wait for each other's answers: a scene change goes out the moment it
// is queued, also while a look at OBS's scene is still unanswered, and each answer is taken in
// when it comes, however late. The program scene OBS reports (its events, its scene list,
// GetCurrentProgramScene, asked every 2 s also while nothing changes) is what the status shows;
// an OBS whose answers take longer than their short bound is slow (only once something has come
// from it: one from which nothing has come since it was asked is only awaited), and one from which
// nothing comes for a longer while counts as not connected ("OBS svarar inte") until it answers.
// An answer to a later request is no proof that an earlier one was lost (OBS may answer out of
// order): a request is taken as lost only once its answer has stayed away for the longer while
// after a later one came. Nothing
// on air is ever switched back because an answer came late. After a break the scene shown is the
// one OBS has, and when it is not the one the operator asked, the hint says so. Scene events keep
// the scene list. While scenes are followed and OBS shows another, the followed scene is set again,
// unless OBS has said it lacks that scene: then it is not sent again until OBS's scene list
// changes (the hint goes on saying so). Also the start-up of OBS control and the scene followers.
//
//   auto handle = start_obs(std::string("127.0.0.1:4455"), Environment::from_process());
//   start_obs_threads(*handle, presenter);           // at server start
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/environment.h"
#include "core/result.h"
#include "core/shared.h"
#include "obs/obs_messages.h"
#include "obs/obs_socket.h"
#include "obs/obs_state.h"
#include "presenter/presenter.h"

namespace zx::obs {

// The waits of the client thread; tests shorten them.
struct ObsSessionTimes {
  ObsSocketTimes socket;
  std::chrono::milliseconds reply{4000};  // Hello, Identified, each request's response
  std::chrono::milliseconds loop{200};  // the longest wait between two looks at the stop
  std::chrono::milliseconds pause{2000};
  // While scenes are followed and OBS shows another scene than this program's, the scene is set
  // again at most this often (OBS changed it by itself, lost a change while hung, or lacked the
  // scene until its operator made it).
  std::chrono::milliseconds resend{2000};
  // OBS's program scene is also asked for this often, beside its scene events. An answer that
  // takes longer than `answer` makes OBS slow ("OBS svarar långsamt"), still connected (awaited past
  // it with no sign since that OBS is at work, it is only awaited); only when nothing at all has come from OBS
  // for `silent` while a request awaits its answer does it count as not answering. `silent` is also
  // how long an overtaken request's answer is awaited before it is taken as lost, and each answer
  // of a lower-third set-up.
  std::chrono::milliseconds verify{2000};
  std::chrono::milliseconds answer{2000};
  std::chrono::milliseconds silent{8000};
  // How long the operator's scene change waits for OBS (the state's `scene_wait`).
  std::chrono::milliseconds scene_answer{2000};
};

// What the session knows of OBS's silence: when it last heard OBS (an answer or an event), and since
// when OBS owes an answer (the first request sent since, or the moment it was heard while earlier
// requests still await theirs). OBS is silent once nothing has come from it for `silent` while an
// answer is owed; the silence counts from the last word heard, never from the newest request, so
// renewing the look at OBS's scene does not restart it. A request sent after a long quiet (nothing
// was asked) first gets its short bound (`answer`).
struct ObsHearing {
  std::chrono::steady_clock::time_point last_heard = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> owed_since;

  void asked(std::chrono::steady_clock::time_point now);
  // `still_awaited`: requests sent before still await their answers.
  void heard(std::chrono::steady_clock::time_point now, bool still_awaited);
  bool silent(std::chrono::steady_clock::time_point now, const ObsSessionTimes& times) const;
};

Result<void, std::string> obs_identify(ObsSocket& socket, const std::optional<std::string>& password,
                                       std::chrono::milliseconds wait = std::chrono::seconds(4));
// Runs until the stop is requested.
void obs_client_thread(std::shared_ptr<ObsState> state, StopToken stop, ObsSessionTimes times = {});

// Start-up: `value` is the `--obs` option or ZINTRA_OBS; the password comes from
// ZINTRA_OBS_PASSWORD. Live mode starts the client thread at once.
std::shared_ptr<ObsHandle> start_obs(const std::optional<std::string>& value, const Environment& environment,
                                     ObsSessionTimes times = {});
// At server start: live starts the client thread (if not yet) and the scene follower; demo the
// demo follower; off nothing.
void start_obs_threads(ObsHandle& handle, const Shared<presenter::Presenter>& presenter, ObsSessionTimes times = {});
void ensure_obs_client_thread(const std::shared_ptr<ObsState>& state, ObsSessionTimes times = {});

// The names the OBS workers go by in the system and in the diagnostics log.
inline constexpr std::string_view kObsClientThreadName = "obs-client";
inline constexpr std::string_view kObsFollowThreadName = "obs-follow";
// Starts `body` as a worker of `state` named `name`, through the program's one thread starter: an
// internal failure in it is logged under that name and ends that thread alone, and the operator
// sees it in the status's hint for the rest of the run. Fails with the hint's text when the system
// refuses a thread. The caller may hold the state's mutex.
Result<void, std::string> start_obs_worker(const std::shared_ptr<ObsState>& state, std::string name,
                                           std::function<void()> body);

// The followers' bodies: the presenter's scene (copied with the presenter lock held only for the
// copy) goes to the OBS state after every change of the presenter (it watches it, and
// wake_obs_follower wakes it too), and at least every kObsFollowPeriod, until the stop is requested.
inline constexpr std::chrono::milliseconds kObsFollowPeriod{250};
void follow_obs_scenes(StopToken stop, Shared<presenter::Presenter> presenter, std::shared_ptr<ObsState> state);
void follow_scene_demo(StopToken stop, Shared<presenter::Presenter> presenter, std::shared_ptr<ObsState> state);

}  // namespace zx::obs
