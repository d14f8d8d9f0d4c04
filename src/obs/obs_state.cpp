/*
 * Holds what the program knows about OBS behind one mutex and turns requests into jobs for the
 * client thread. In live mode a scene change or a Lower Thirds set-up is appended to the command
 * queue and an eventfd wakes the client. A caller who wants the outcome waits on a reply slot
 * shared with the job, which has its own mutex and condition variable. In demo mode both take
 * effect in the state at once. Status is a copy made under the mutex, with a hint for the operator
 * chosen from the state at that moment, and functions that return a status must let go of the
 * mutex before asking for it.
 */
#include "obs/obs_state.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "core/ascii.h"
#include "core/json/record.h"
#include "core/unicode.h"
#include "obs/obs_socket.h"

namespace zx::obs {
namespace {

constexpr std::string_view kHintLiveLowerThird =
    "OBS kopplad. Lower Thirds ligger som Browser Source (transparent CSS) och som NDI-källa med alpha — NDI "
    "Screen Capture behövs inte.";
constexpr std::string_view kHintDemoLowerThird =
    "Demo: OBS följer scener. Lower Thirds är Browser Source mot /overlay/lower-third och NDI med transparent "
    "bakgrund (ersätter NDI Screen Capture).";
constexpr std::string_view kHintDemoLowerThirdUnfollowed =
    "Demo: OBS följer inte scenerna. Lower Thirds är Browser Source mot /overlay/lower-third och NDI med transparent "
    "bakgrund (ersätter NDI Screen Capture).";
constexpr std::string_view kHintDemo =
    "Demo utan OBS. I kyrkan: Tools → WebSocket Server på port 4455, sedan --obs 127.0.0.1. Lower Thirds: "
    "transparent NDI + Browser Source.";
constexpr std::string_view kSettingUpText = "Lower Thirds skapas i OBS — väntar på OBS:s svar";
constexpr std::string_view kHintOff =
    "Starta med --obs demo (utan OBS) eller --obs 127.0.0.1 för live websocket. NDI Lower Thirds sänds med "
    "transparent BGRA; NDI Screen Capture behövs inte.";

// Keeps the names in the order they were first seen and without duplicates; names must match
// exactly, letter case included. Takes no lock, so the caller holds the mutex.
void add_scene(std::vector<std::string>& scenes, std::string_view name) {
  if (std::find(scenes.begin(), scenes.end(), name) == scenes.end()) scenes.emplace_back(name);
}

// Puts `name` on air in the state; a connected live OBS gets it as a job. The caller holds the mutex.
void show_scene(ObsState& state, std::string_view name) {
  state.scene = std::string(name);
  add_scene(state.scenes, name);
  // Without a connection the scene is just remembered in the state; no job is queued for later.
  if (state.mode == ObsMode::Live && state.connected) {
    // The job carries no reply slot, since nobody waits for its outcome.
    state.commands.emplace_back(SetScene{std::string(name)});
    wake_obs_client(state);
  }
}

// obs-websocket's request status when the named resource (here the scene) does not exist.
constexpr std::int64_t kSceneNotFound = 600;

// Builds a hint from the state alone, without regard to a stored one. The caller holds the mutex,
// and the first condition that fits decides the text.
std::string computed_hint(const ObsState& state) {
  switch (state.mode) {
    case ObsMode::Live:
      if (state.connected && state.unanswered) {
        std::string text =
            "OBS svarar inte — OBS på " + obs_address_text(state) + " har inte besvarat en fråga på flera sekunder";
        if (state.pending_scene) text += "; scenen «" + *state.pending_scene + "» väntar på svar";
        return text;
      }
      if (!state.connected) {
        std::string text = "Söker OBS på websocket " + obs_address_text(state) +
                           ". Starta OBS, slå på WebSocket Server (Tools). Lösenord: ZINTRA_OBS_PASSWORD.";
        if (state.pending_scene) {
          // The scene goes in front of the search text, so the operator first reads that a change
          // already sent may not have been made.
          text = "väntar på OBS — scenen «" + *state.pending_scene +
                 "» skickades, men förbindelsen bröts innan OBS svarade. " + text;
        }
        return text;
      }
      // Until OBS has reported a scene there is nothing to compare. After that, a difference while
      // scenes are followed means that a change is still on its way.
      if (state.follow_scenes && state.program_scene && *state.program_scene != state.scene) {
        return "OBS visar «" + *state.program_scene + "» — byter till «" + state.scene + "»…";
      }
      if (state.lower_third) return std::string(kHintLiveLowerThird);
      return "OBS kopplad på " + obs_address_text(state) + ". " +
             (state.follow_scenes ? "Scener följer slides." : "Scener följer inte slides.") +
             " Konfigurera Lower Thirds för text med transparent bakgrund.";
    case ObsMode::Demo:
      if (state.lower_third) {
        return std::string(state.follow_scenes ? kHintDemoLowerThird : kHintDemoLowerThirdUnfollowed);
      }
      return std::string(kHintDemo);
    case ObsMode::Off:
      // Leaves the switch for the shared return below, so the function also returns a text for a
      // value outside the three modes.
      break;
  }
  return std::string(kHintOff);
}

// What is happening now, ahead of any stored hint, the most serious first: OBS silent, a scene
// awaiting OBS's answer, OBS back on another scene than the operator asked, slow answers.
std::optional<std::string> current_live_hint(const ObsState& state) {
  // An empty result means that nothing is pressing, and obs_status then falls back on the stored
  // hint or the computed one.
  if (state.mode != ObsMode::Live) return std::nullopt;
  if (state.connected && state.unanswered) return computed_hint(state);
  constexpr std::string_view kSlow = " (OBS svarar långsamt)";
  if (state.pending_scene) {
    // With the connection gone the text about a sent request would mislead; the computed hint
    // names the scene together with the search for OBS.
    if (!state.connected) return computed_hint(state);
    std::string text = scene_pending_text(*state.pending_scene);
    if (state.slow) text += kSlow;
    return text;
  }
  if (!state.connected) return std::nullopt;
  // A scene not on air that the operator asked for weighs more than slow answers.
  if (state.lost_scene && state.lost_on && state.program_scene == state.lost_on) {
    // Shown as long as OBS stays on the scene it came back on. record_program_scene clears both
    // names as soon as another is reported.
    return "OBS kom tillbaka på scenen «" + *state.lost_on + "», inte «" + *state.lost_scene +
           "» som valts — välj scenen igen om den ska visas";
  }
  if (state.setting_up) {
    return std::string(kSettingUpText) + (state.slow ? std::string(kSlow) : std::string());
  }
  // Nothing has come since OBS was asked: neither slow nor gone yet, only awaited.
  if (state.unheard) {
    return "väntar på svar från OBS på " + obs_address_text(state) + " — inget har kommit sedan frågan";
  }
  if (state.slow) {
    // What a job last left to say (a set-up's outcome, a refusal) stays in view, slowness after it.
    if (state.hint && !state.hint->empty()) return *state.hint + std::string(kSlow);
    if (state.lower_third) return std::string(kHintLiveLowerThird) + std::string(kSlow);
    return "OBS svarar långsamt — OBS på " + obs_address_text(state) + " svarar, men det dröjer";
  }
  return std::nullopt;
}

}  // namespace

// Non-blocking, so waking the client cannot stall a caller that holds the mutex, and closed on
// exec, so child processes do not inherit it. If the call fails the descriptor is -1, which the
// wake and the destructor both check for.
ObsState::ObsState() : job_wake_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

// The descriptor goes with the state, so a thread that waits on it must keep its share of the
// state for as long as it does.
ObsState::~ObsState() {
  if (job_wake_fd >= 0) ::close(job_wake_fd);
}

// The counter adds up: several wakes before the client reads it come out as a single one. The
// client must therefore empty the whole queue when woken, not take one job per wake.
void wake_obs_client(ObsState& state) {
  if (state.job_wake_fd < 0) return;
  // An eventfd accepts nothing shorter than eight bytes, hence the fixed width.
  const std::uint64_t one = 1;
  // A full counter already wakes the client; nothing else can fail here.
  (void)!::write(state.job_wake_fd, &one, sizeof one);
}

// The turn is counted up under the mutex, so a follower that compares turns before sleeping cannot
// miss a wake that falls in between. The function locks for itself; the caller must not hold the
// mutex.
void wake_obs_follower(ObsState& state) {
  {
    std::lock_guard lock(state.mutex);
    ++state.follow_turn;
  }
  state.follow_wake.notify_all();
}

// Stores the outcome whether or not the caller still waits. Notifying after the lock is released
// lets the woken thread take the mutex without first running into it.
void ObsReplySlot::store(std::variant<Pending, Done, std::string> value) {
  {
    std::lock_guard lock(mutex);
    outcome = std::move(value);
  }
  changed.notify_all();
}

// False means that the caller has left and will not read the slot, so the outcome has to be told
// some other way. Flag and outcome share one mutex, so either the caller gets the outcome or the
// worker learns that it was abandoned.
bool ObsReplySlot::store_unless_abandoned(std::variant<Pending, Done, std::string> value) {
  {
    std::lock_guard lock(mutex);
    if (abandoned) return false;
    outcome = std::move(value);
  }
  changed.notify_all();
  return true;
}

// Starts the clock for a job of several requests: heard_at begins at the same moment as sent_at,
// so the wait for the first answer is measured from here. Unlike mark_sent it does not ask whether
// the caller has left.
void ObsReplySlot::mark_begun(std::chrono::steady_clock::time_point now) {
  {
    std::lock_guard lock(mutex);
    sent = true;
    sent_at = now;
    heard_at = now;
  }
  changed.notify_all();
}

// Moves the deadline in configure_obs_lower_thirds forward; the waiter wakes and works it out anew
// from the later time.
void ObsReplySlot::mark_heard(std::chrono::steady_clock::time_point now) {
  {
    std::lock_guard lock(mutex);
    heard_at = now;
  }
  changed.notify_all();
}

// To be called before the request goes out, and on false the request must not be sent. Checking
// and marking under one lock means that a change cannot be both withdrawn by change_obs_scene and
// sent.
bool ObsReplySlot::mark_sent(std::chrono::steady_clock::time_point now) {
  {
    std::lock_guard lock(mutex);
    if (abandoned) return false;
    sent = true;
    sent_at = now;
  }
  changed.notify_all();
  return true;
}

// Reads host and port without locking, for callers that already hold the mutex.
std::string obs_address_text(const ObsState& state) {
  return obs_address_text(state.host.value_or("127.0.0.1"), state.port);
}

std::string scene_unsent_text(std::string_view scene, std::chrono::milliseconds wait) {
  // Rounds up to whole seconds, so a short wait is not given as 0 s: 300 ms becomes 1299 / 1000 =
  // 1, 1500 ms becomes 2, and exactly 2000 ms stays 2.
  return "OBS kunde inte ta emot scenen «" + std::string(scene) + "» inom " +
         std::to_string((wait.count() + 999) / 1000) + " s (OBS-klienten var upptagen) — scenen byttes inte";
}

std::string scene_pending_text(std::string_view scene) {
  return "väntar på OBS — scenen «" + std::string(scene) + "» är skickad, OBS har inte svarat än";
}

ObsHandle::ObsHandle() : ObsHandle(make_obs_state(ObsMode::Off, std::nullopt, 4455, std::nullopt, false)) {}

// The parameter is empty once moved from, so stop is taken through the member; state must
// therefore be declared before stop in the class. The pointer passed in must not be null.
ObsHandle::ObsHandle(std::shared_ptr<ObsState> shared) : state(std::move(shared)), stop(state->stop) {}

// Letting go of a handle asks the work behind it to stop. The state itself lives on while others
// still share it.
ObsHandle::~ObsHandle() { signal_obs_stop(*this); }

void signal_obs_stop(ObsHandle& handle) {
  if (!handle.state) return;
  std::lock_guard lock(handle.state->mutex);
  handle.state->stop.request_stop();
}

// Splits at the last colon when digits for a 16-bit port follow it: "studio:4460" gives host
// "studio" and port 4460. Plain "studio" gets port 4455, and ":4460" has no host before the colon,
// so the whole text is kept as the host with port 4455.
ObsAddress parse_obs_address(std::string_view text) {
  const auto trimmed = trim_white_space(text);
  const auto colon = trimmed.rfind(':');
  if (colon != std::string_view::npos && colon != 0) {
    const auto before = trimmed.substr(0, colon);
    const auto after = trimmed.substr(colon + 1);
    if (const auto port = parse_digits<std::uint16_t>(after); port && before.find(']') == std::string_view::npos) {
      return {std::string(before), *port};
    }
  }
  return {std::string(trimmed), 4455};
}

std::shared_ptr<ObsState> make_obs_state(ObsMode mode, std::optional<std::string> host, std::uint16_t port,
                                         std::optional<std::string> password, bool connected) {
  auto state = std::make_shared<ObsState>();
  state->mode = mode;
  state->host = std::move(host);
  state->port = port;
  state->password = std::move(password);
  state->connected = connected;
  // A state created as connected counts as logged in too; otherwise both start out false.
  state->authenticated = connected;
  return state;
}

// Wraps the state in a handle, so the last owner to let go of it also asks for the stop.
std::shared_ptr<ObsHandle> new_obs_state(ObsMode mode, std::optional<std::string> host, std::uint16_t port,
                                         std::optional<std::string> password, bool connected) {
  return std::make_shared<ObsHandle>(make_obs_state(mode, std::move(host), port, std::move(password), connected));
}

ObsStatus obs_status(ObsState& state) {
  std::lock_guard lock(state.mutex);
  ObsStatus status;
  status.mode = state.mode;
  // An open connection on which OBS has stopped answering is reported as not connected, while the
  // state keeps the two facts apart.
  status.connected = state.connected && !state.unanswered;
  status.authenticated = state.authenticated;
  status.host = state.host;
  status.port = state.port;
  // What OBS shows, once it has said so; until then the scene this program has.
  const bool reported = state.mode == ObsMode::Live && state.connected && state.program_scene;
  // While a change is on its way the two can differ, and then the scene OBS really shows is the
  // one reported.
  status.scene = reported ? *state.program_scene : state.scene;
  status.scenes = state.scenes;
  status.follow_scenes = state.follow_scenes;
  status.lower_third = state.lower_third;
  status.lower_third_url = state.lower_third_url;
  status.ndi_source = state.ndi_source;
  // The order decides what the operator reads: a worker failure hides everything else, then comes
  // what is happening right now, then a stored hint, and last the computed one. An empty stored
  // hint counts as none.
  if (state.worker_failure) {
    status.hint = *state.worker_failure;
  } else if (auto now = current_live_hint(state)) {
    status.hint = std::move(*now);
  } else {
    status.hint = state.hint && !state.hint->empty() ? *state.hint : computed_hint(state);
  }
  return status;
}

auto json_record(json::Tag<ObsStatus>) {
  using S = ObsStatus;
  // The host, the Lower Thirds address and the NDI source are declared as optional, the other
  // fields as required. A new field in the status reaches the JSON once it is listed here as well.
  return json::record<S>(
      "ObsStatus", json::required("mode", &S::mode), json::required("connected", &S::connected),
      json::required("authenticated", &S::authenticated), json::optional_omitted("host", &S::host),
      json::required("port", &S::port), json::required("scene", &S::scene), json::required("scenes", &S::scenes),
      json::required("follow_scenes", &S::follow_scenes), json::required("lower_third", &S::lower_third),
      json::optional_omitted("lower_third_url", &S::lower_third_url),
      json::optional_omitted("ndi_source", &S::ndi_source), json::required("hint", &S::hint));
}

void write_obs_status_json(json::JsonWriter& out, const ObsStatus& status) { json::write_record(out, status); }

std::string obs_status_json(const ObsStatus& status) {
  json::JsonWriter out;
  write_obs_status_json(out, status);
  return out.take();
}

// Does not wait for OBS, so the returned status may still show the old scene. A blank name changes
// nothing and just gives the status.
ObsStatus set_obs_scene(ObsState& state, std::string_view name) {
  const auto trimmed = trim_white_space(name);
  if (!trimmed.empty()) {
    // The lock ends with this block, because obs_status takes the same mutex.
    std::lock_guard lock(state.mutex);
    show_scene(state, trimmed);
  }
  return obs_status(state);
}

std::string scene_refusal_text(std::string_view scene, std::optional<std::int64_t> code,
                               const std::optional<std::string>& comment) {
  // A missing code compares unequal to the number and gives the general text, as other codes do.
  std::string text = code == kSceneNotFound ? "OBS har ingen scen «" + std::string(scene) + "»"
                                               : "OBS bytte inte till scenen «" + std::string(scene) + "»";
  if (comment && !comment->empty()) text += " (OBS: " + *comment + ")";
  return text;
}

// Waits in two stages, each with the full wait: first for the request to go out, then for OBS to
// answer it. With a wait of 3 s and a request sent after 2 s, the call returns after 5 s at the
// latest, apart from scheduling delays. The flag in the result is true when the request went out
// but the answer is still missing.
Result<SceneChange, std::string> change_obs_scene(ObsState& state, std::string_view name,
                                                  std::optional<std::chrono::milliseconds> asked_wait) {
  const auto trimmed = trim_white_space(name);
  // Shared with the job, so the client thread can still write to the slot after this call has
  // given up and returned.
  auto slot = std::make_shared<ObsReplySlot>();
  std::chrono::milliseconds wait{};
  bool live = false;
  {
    std::lock_guard lock(state.mutex);
    wait = asked_wait.value_or(state.scene_wait);
    live = state.mode == ObsMode::Live;
    if (trimmed.empty() || !live) {
      if (!trimmed.empty()) show_scene(state, trimmed);
    } else if (!state.connected || state.unanswered) {
      // Nothing is queued here, so a refused change does not come into force by surprise when OBS
      // answers again.
      return fail("OBS svarar inte — scenen «" + std::string(trimmed) + "» byttes inte");
    } else {
      // Unlike show_scene, state.scene is left alone at this point, since OBS may still refuse the
      // change.
      state.commands.emplace_back(SetScene{std::string(trimmed), slot});
      wake_obs_client(state);
    }
  }
  if (trimmed.empty() || !live) return SceneChange{obs_status(state), false};
  const auto answered = [&] { return !std::holds_alternative<ObsReplySlot::Pending>(slot->outcome); };
  std::unique_lock slot_lock(slot->mutex);
  // Until the request goes out: a change that cannot go out in time is withdrawn, so it is not made.
  if (!slot->changed.wait_for(slot_lock, wait, [&] { return slot->sent || answered(); })) {
    // Set while the slot's mutex is held, so a later mark_sent sees it and returns false, and the
    // text that the scene was not changed stays true.
    slot->abandoned = true;
    return fail(scene_unsent_text(trimmed, wait));
  }
  // The operator's wait counts from the moment OBS was asked.
  if (!slot->changed.wait_until(slot_lock, slot->sent_at + wait, answered)) {
    // Not answered yet, which is not "not taken": the client thread tells what OBS then does.
    slot->abandoned = true;
    // Let go before obs_status takes the state's mutex, so the client thread can use the slot
    // meanwhile.
    slot_lock.unlock();
    return SceneChange{obs_status(state), true};
  }
  if (const auto* failure = std::get_if<std::string>(&slot->outcome)) return fail(*failure);
  slot_lock.unlock();
  return SceneChange{obs_status(state), false};
}

// Called as the presentation moves on. A name that is already the current scene is dropped, so
// several slides in a row with the same scene do not send OBS the same request again.
void follow_presenter_scene(ObsState& state, std::string_view name) {
  const auto trimmed = trim_white_space(name);
  if (trimmed.empty()) return;
  std::lock_guard lock(state.mutex);
  if (!state.follow_scenes || trimmed == state.scene) return;
  show_scene(state, trimmed);
}

// Takes in what OBS says is on air. No lock is taken, so the caller holds the mutex.
void record_program_scene(ObsState& state, std::string name) {
  add_scene(state.scenes, name);
  // When scenes are not followed, OBS leads and the program takes over whatever it shows. When
  // they are, the old value stays, and computed_hint can tell the difference.
  if (!state.follow_scenes) state.scene = name;
  if (state.pending_scene == name) {
    // OBS shows the scene asked of it: whatever its answer says when it comes, it is on air.
    state.pending_scene.reset();
    state.scene = name;
  } else if (!state.pending_scene && state.asked_scene != name) {
    state.asked_scene.reset();  // something else is on air since
  }
  // OBS shows another scene than it came back on: the hint that it came back on that one is over.
  if (state.lost_scene && state.lost_on != name) {
    // If "Predikan" was asked for and OBS came back on "Start", another report of "Start" keeps
    // the hint, while a report of "Predikan" or any other scene ends it.
    state.lost_scene.reset();
    state.lost_on.reset();
  }
  // Last, because moving empties the name that the comparisons above still need.
  state.program_scene = std::move(name);
}

// The caller holds the mutex. In live mode it is reached after OBS has carried out the set-up, so
// a failed one leaves the earlier configuration in place.
void store_lower_thirds_config(ObsState& state, std::string_view url, std::string_view ndi_name) {
  state.lower_third = true;
  state.lower_third_url = std::string(url);
  state.ndi_source = std::string(ndi_name);
  add_scene(state.scenes, "Lower Thirds");
}

Result<ObsStatus, std::string> configure_obs_lower_thirds(ObsState& state, std::string_view url,
                                                          std::string_view ndi_name,
                                                          std::optional<std::chrono::milliseconds> asked_wait) {
  const auto trimmed_url = trim_white_space(url);
  if (trimmed_url.empty()) return fail(std::string("saknar URL till /overlay/lower-third"));
  const auto trimmed_ndi = trim_white_space(ndi_name);
  auto slot = std::make_shared<ObsReplySlot>();
  std::chrono::milliseconds wait{};
  {
    // A lock that can be released early, since the demo branch has to let go before obs_status
    // locks again.
    std::unique_lock lock(state.mutex);
    wait = asked_wait.value_or(state.set_up_wait);
    switch (state.mode) {
      case ObsMode::Off:
        return fail(std::string("OBS är av — starta med --obs demo eller --obs 127.0.0.1"));
      case ObsMode::Demo:
        store_lower_thirds_config(state, trimmed_url, trimmed_ndi);
        // An old stored hint would otherwise hide the computed demo text about Lower Thirds.
        state.hint.reset();
        lock.unlock();
        return obs_status(state);
      case ObsMode::Live:
        // Queued without asking whether OBS is connected; if the client does not begin in time,
        // the deadline below ends the wait.
        state.commands.emplace_back(LowerThirds{std::string(trimmed_url), std::string(trimmed_ndi), slot});
        wake_obs_client(state);
        break;
    }
  }
  std::unique_lock slot_lock(slot->mutex);
  const auto queued_at = std::chrono::steady_clock::now();
  // The outcome is looked at before the deadline on each turn, so an answer that comes just as
  // time runs out still counts. Early wakes do no harm, since everything is checked again.
  for (;;) {
    if (const auto* failure = std::get_if<std::string>(&slot->outcome)) return fail(*failure);
    if (std::holds_alternative<ObsReplySlot::Done>(slot->outcome)) {
      {
        // The slot's mutex is still held here while the state's is taken. Code that took them in
        // the opposite order could deadlock with this.
        std::lock_guard lock(state.mutex);
        store_lower_thirds_config(state, trimmed_url, trimmed_ndi);
      }
      slot_lock.unlock();
      return obs_status(state);
    }
    // Until the set-up begins; then its own outcome is awaited, which it gives once an answer has
    // stayed away for its bound (the same long bound, from OBS's last answer): a set-up OBS keeps
    // answering, however late each answer, is waited for to its end. The second bound here only
    // stands guard should that outcome never come.
    const auto deadline = slot->sent ? slot->heard_at + 2 * wait : queued_at + wait;
    // With a wait of 10 s, a set-up that has not begun is given up 10 s after queueing. One that
    // has begun and was last heard from at 7 s has until 27 s, and each new answer moves that on.
    if (std::chrono::steady_clock::now() >= deadline) return fail(std::string(kSetUpUnansweredText));
    slot->changed.wait_until(slot_lock, deadline);
  }
}

}  // namespace zx::obs
