/*
 * Plays OBS for the tests: a WebSocket server on the loopback address with a small model of
 * scenes, inputs and the program scene. One thread serves one connection at a time, from hello and
 * identify to a loop that reads requests. Each request passes through `waiting_`, is carried out
 * on the model and leaves its answer in `outgoing_`; scene changes raise events in `events_`,
 * which join that queue when the session next sends. Test threads change the model under `mutex_`
 * and steer pausing, holding and freezing through atomic flags. ObsTestPeer hands its calls on to
 * the server object.
 */
#include "obs/testing/obs_test_peer.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>

#include "obs/obs_messages.h"
#include "obs/testing/peer_socket.h"

namespace zx::obs::testing {

// The peer itself: the accepting thread and the model of OBS it answers from.
class ObsPeerServer {
 public:
  static constexpr std::string_view kSalt = ObsTestPeer::kSalt;
  static constexpr std::string_view kChallenge = ObsTestPeer::kChallenge;
  static constexpr std::string_view kUnsupportedKind = ObsTestPeer::kUnsupportedKind;

  explicit ObsPeerServer(ObsPeerOptions options) : options_(std::move(options)), acceptor_(io_) {
    namespace ip = boost::asio::ip;
    // Port 0 lets the system pick a free one, so that tests can run side by side; the number is
    // read back once the socket is bound.
    const ip::tcp::endpoint endpoint(ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // The live model is copied out of the options and changes from then on, while `options_` stays
    // as given. No lock is needed, as the serving thread does not exist yet.
    scenes_ = options_.scenes;
    current_ = options_.current_scene;
    if (current_) shown_.push_back(*current_);
    inputs_ = options_.inputs;
    delay_ = options_.answer_delay;
    // Started last, when the socket listens and the model is filled. A client may connect as soon
    // as the constructor returns; the system keeps it waiting until serve() accepts.
    thread_ = std::thread([this] { serve(); });
  }
  ~ObsPeerServer() {
    // Raised before the shutdowns below, because the serving thread looks at it when they wake it
    // and leaves its loop.
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    {
      std::lock_guard lock(mutex_);
      // Makes a read that waits for the client fail, which ends the session by an exception. The
      // descriptor is only shut down here and not closed, since the session is still using it.
      if (current_fd_ >= 0) ::shutdown(current_fd_, SHUT_RDWR);
    }
    // The thread uses the members until it ends, so it has to be gone before they are destroyed.
    thread_.join();
  }
  ObsPeerServer(const ObsPeerServer&) = delete;
  ObsPeerServer& operator=(const ObsPeerServer&) = delete;

  std::uint16_t port() const { return port_; }

  std::vector<ObsPeerRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> request_types() const {
    std::vector<std::string> types;
    // requests() takes the lock and returns a copy, so `mutex_` must not be held here as well.
    for (const auto& request : requests()) types.push_back(request.type);
    return types;
  }
  std::vector<nlohmann::json> identifies() const {
    std::lock_guard lock(mutex_);
    return identifies_;
  }
  int connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  std::optional<std::string> current_scene() const {
    std::lock_guard lock(mutex_);
    return current_;
  }
  std::vector<std::string> program_scenes() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  // Stands for a change made in OBS itself: the model changes at once, and the event waits until
  // the session next sends what is due.
  void set_program_scene(const std::string& name) {
    std::lock_guard lock(mutex_);
    program_scene_changed(name);
  }
  // While frozen, requests are read and dropped: neither recorded nor answered, and not made up
  // for afterwards. Events still go out.
  void set_frozen(bool frozen) { frozen_ = frozen; }
  // The next request is still handled as usual, and the freeze begins after it.
  void freeze_after_next_request() { freeze_after_next_ = true; }
  // Unlike a freeze, a pause loses nothing: requests gather in `waiting_` and are carried out once
  // it ends, and answers and events stay back as well.
  void set_paused(bool paused) { paused_ = paused; }
  void resume_out_of_order(std::size_t at_once) {
    {
      std::lock_guard lock(mutex_);
      // Set before the pause is lifted; the other way round, the session could carry out the
      // waiting requests in their plain order first.
      reversed_ = true;
      at_once_ = at_once;
    }
    paused_ = false;
  }
  std::vector<std::string> waiting_types() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> types;
    for (const auto& message : waiting_) types.push_back(message.at("d").value("requestType", ""));
    return types;
  }
  // Concerns new connections alone: a session under way goes on until it is cut, for instance by
  // restart().
  void set_down(bool down) { down_ = down; }
  void set_answer_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    // Holds for messages queued from now on; those already on their way keep the moment they were
    // given.
    delay_ = delay;
  }
  // Only the sending stops. Requests are still recorded and carried out, so the model may be ahead
  // of what the client has been told.
  void set_answers_held(bool held) { held_ = held; }
  void release_out_of_order() {
    {
      std::lock_guard lock(mutex_);
      // Events not yet queued are moved over first, so that they are sorted together with the
      // rest.
      for (auto& event : events_) queue_out(std::move(event));
      events_.clear();
      std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> events;
      std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> answers;
      for (auto& out : outgoing_) {
        const bool answer = Json::parse(out.second).value("op", -1) == 7;
        (answer ? answers : events).push_back(std::move(out));
      }
      // Events go first in their own order, then the answers with the last one first. A queue of
      // answer 1, event 1, answer 2 becomes event 1, answer 2, answer 1.
      outgoing_ = std::move(events);
      outgoing_.insert(outgoing_.end(), std::make_move_iterator(answers.rbegin()),
                       std::make_move_iterator(answers.rend()));
      // All are made due now, so that an answer delay does not keep them back once the hold ends.
      for (auto& out : outgoing_) out.first = std::chrono::steady_clock::now();
    }
    // Lifted only after the reordering; otherwise the session could send some of them in the old
    // order.
    held_ = false;
  }
  void restart(std::vector<std::string> scenes, std::optional<std::string> current) {
    std::lock_guard lock(mutex_);
    scenes_ = std::move(scenes);
    if (current != current_ && current) shown_.push_back(*current);
    current_ = std::move(current);
    // Cut while the lock is still held and after the model was replaced, so a client that connects
    // again finds the new scenes. Inputs are kept over the restart.
    if (current_fd_ >= 0) ::shutdown(current_fd_, SHUT_RDWR);
  }
  void add_scene(const std::string& name) {
    std::lock_guard lock(mutex_);
    scenes_.push_back(name);
    scene_event("SceneCreated", {{"sceneName", name}, {"isGroup", false}});
  }
  void remove_scene(const std::string& name) {
    std::lock_guard lock(mutex_);
    // The program scene is left alone, even when it is the one removed.
    std::erase(scenes_, name);
    scene_event("SceneRemoved", {{"sceneName", name}, {"isGroup", false}});
  }
  void rename_scene(const std::string& old_name, const std::string& new_name) {
    std::lock_guard lock(mutex_);
    std::replace(scenes_.begin(), scenes_.end(), old_name, new_name);
    // The program scene takes the new name but `shown_` gets no entry: a rename is not a switch,
    // and no program scene event is raised for it.
    if (current_ == old_name) current_ = new_name;
    scene_event("SceneNameChanged", {{"oldSceneName", old_name}, {"sceneName", new_name}});
  }
  // Waits until at least `count` requests have come.
  void wait_for_requests(std::size_t count) const {
    std::unique_lock lock(mutex_);
    // Counts the requests of every connection so far, and only those carried out: one that is
    // paused or frozen does not count. The wait has no time limit. A request is recorded after its
    // effect on the model, so that effect can be seen once this returns, though its answer may
    // still be on its way.
    changed_.wait(lock, [&] { return requests_.size() >= count; });
  }
  void wait_for_connections(int count) const {
    std::unique_lock lock(mutex_);
    // A connection counts once its WebSocket handshake is done, before the hello is sent.
    changed_.wait(lock, [&] { return connections_ >= count; });
  }

 private:
  using Json = nlohmann::json;
  using WebSocket = PeerSocket;

  // A second client waits in the system's queue until the running session is over. A failed
  // session is swallowed, so that a client that reconnects is served again.
  void serve() {
    while (!stopping_) {
      boost::system::error_code error;
      boost::asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, error);
      if (error || stopping_) return;
      if (down_) continue;  // not running: the connection is closed at once
      {
        std::lock_guard lock(mutex_);
        // Noted before the handshake, so that restart() and the destructor can cut the connection
        // from its very beginning.
        current_fd_ = socket.native_handle();
      }
      try {
        WebSocket ws(socket.release());
        session(ws);
      } catch (const std::exception&) {
        // The client went away; serve the next connection.
      }
      {
        std::lock_guard lock(mutex_);
        current_fd_ = -1;
      }
    }
  }

  // Writes straight to the socket, past `outgoing_`, so the handshake is not touched by pause,
  // hold or delay.
  void send(WebSocket& ws, const Json& message) { ws.write_text(message.dump()); }

  Json read(WebSocket& ws) { return Json::parse(ws.read_text()); }

  // Mutex held: a scene event for a subscribed client.
  void scene_event(std::string_view type, Json data) {
    // Without a subscription the event is dropped and not kept for a later client.
    if (!scene_events_) return;
    events_.push_back(Json{{"op", 5}, {"d", {{"eventType", type}, {"eventIntent", 4}, {"eventData", std::move(data)}}}});
  }

  // Mutex held: the program scene is `name`; a subscribed client is told.
  void program_scene_changed(const std::string& name) {
    // Switching to the scene already on air adds nothing to `shown_`, but the event below is
    // raised all the same.
    if (current_ != name) shown_.push_back(name);
    current_ = name;
    if (scene_events_) {
      events_.push_back(Json{{"op", 5},
                             {"d", {{"eventType", "CurrentProgramSceneChanged"}, {"eventIntent", 4},
                                    {"eventData", {{"sceneName", name}}}}}});
    }
  }

  // Mutex held: `message` goes out after the delay of the moment.
  void queue_out(Json message) { outgoing_.emplace_back(std::chrono::steady_clock::now() + delay_, message.dump()); }

  // Sends what is due of the answers and events raised so far (none while paused or held: they go
  // out after, in order), once what waited while paused has been carried out. `turning`: a read
  // is pending.
  void send_events(WebSocket& ws, bool turning = true) {
    if (paused_) return;
    carry_out_waiting(ws, turning);
    // Looked at only after the waiting requests were carried out, because a resumption out of
    // order raises the hold itself.
    if (held_) return;
    send_due(ws, turning);
  }

  // What came while paused, carried out now: in order, or (resumed out of order) the last first,
  // only the first `at_once_` of them answered at once and the rest held until let go.
  void carry_out_waiting(WebSocket& ws, bool turning) {
    std::vector<Json> waiting;
    bool reversed = false;
    std::size_t at_once = 0;
    {
      std::lock_guard lock(mutex_);
      // The batch is taken out in one go and the lock let go, since carry_out() and send_due()
      // take it themselves.
      waiting.swap(waiting_);
      // Holds for one resumption only, and is used up even when nothing was waiting.
      reversed = std::exchange(reversed_, false);
      at_once = at_once_;
    }
    if (waiting.empty()) return;
    if (reversed) std::reverse(waiting.begin(), waiting.end());
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      // With A, B and C waiting and `at_once` 1, the order is C, B, A. C is carried out first; at
      // i = 1 the hold is raised and C's answer sent if it is due, then B and A are carried out
      // with their answers held. When `at_once` is not below the number waiting, no hold begins.
      if (reversed && i == at_once) {
        held_ = true;  // before the first go out: what the client does on them may let go of the rest
        send_due(ws, turning);
      }
      carry_out(waiting[i]);
    }
  }

  // Sends what is due now (the caller has looked at the pause and the hold).
  void send_due(WebSocket& ws, bool turning) {
    std::vector<std::string> due;
    {
      std::lock_guard lock(mutex_);
      // Events join behind the answers already queued. A scene change asked for by the client is
      // therefore answered first and followed by its event.
      for (auto& event : events_) queue_out(std::move(event));
      events_.clear();
      const auto now = std::chrono::steady_clock::now();
      // Only the front is tested, so the order stays even after the delay was shortened: a message
      // due at once still waits behind an earlier one due in 500 ms.
      while (!outgoing_.empty() && outgoing_.front().first <= now) {
        due.push_back(std::move(outgoing_.front().second));
        outgoing_.pop_front();
      }
    }
    // Written without the lock, so a slow client does not block the test threads that read or
    // change the model.
    for (const auto& text : due) turning ? ws.write_text_turning(text) : ws.write_text(text);
  }

  // One request carried out: recorded, and its answer raised (unless requests go unanswered).
  void carry_out(const Json& message) {
    const auto& d = message.at("d");
    ObsPeerRequest request{d.value("requestType", ""), d.value("requestId", ""),
                           d.contains("requestData") ? d.at("requestData") : Json(), std::chrono::steady_clock::now(),
                           message};
    // Called without the lock, which answer() takes itself.
    Json response = answer(request);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    changed_.notify_all();
    // The request has been recorded and has changed the model by now; only its answer is left out.
    if (options_.silent_requests) return;
    std::lock_guard lock(mutex_);
    // An answer with an id the client never used goes first, so a client that takes the next
    // answer without comparing ids picks the wrong one.
    if (options_.foreign_id_first) {
      Json foreign = response;
      foreign["d"]["requestId"] = "foreign-" + request.id;
      queue_out(std::move(foreign));
    }
    queue_out(std::move(response));
  }

  // One message from the client; what OBS sends meanwhile goes out when it is due.
  Json read_sending_events(WebSocket& ws) {
    // The callback lets events raised by a test, and answers that have become due, go out while
    // the client itself sends nothing.
    return Json::parse(ws.read_text_while([&] { send_events(ws); }));
  }

  void session(WebSocket& ws) {
    ws.accept();
    int connection = 0;
    {
      std::lock_guard lock(mutex_);
      connection = ++connections_;
    }
    changed_.notify_all();
    Json hello{{"op", 0}, {"d", {{"obsWebSocketVersion", "5.5.0"}, {"rpcVersion", 1}}}};
    if (options_.password) {
      hello["d"]["authentication"] = {{"challenge", kChallenge}, {"salt", kSalt}};
    }
    send(ws, hello);
    const Json identify = read(ws);
    {
      std::lock_guard lock(mutex_);
      identifies_.push_back(identify);
      const auto& d = identify.at("d");
      // An identify message without the member counts as subscribing to nothing.
      const auto subscriptions = d.contains("eventSubscriptions") ? d.at("eventSubscriptions").get<std::uint64_t>() : 0;
      scene_events_ = (subscriptions & 4u) != 0;  // obs-websocket's scene events
      // Cleared under the lock that also sets the new subscription, so nothing left from the last
      // connection reaches this client.
      events_.clear();
      outgoing_.clear();
      waiting_.clear();  // what the last connection left waiting went with it
    }
    changed_.notify_all();
    if (options_.password) {
      const auto expected = obs::obs_auth_string(*options_.password, kSalt, kChallenge);
      const auto& d = identify.at("d");
      // A missing or wrong authentication string ends the session before any identify reply, and
      // serve() goes on to the next connection.
      if (!d.contains("authentication") || d.at("authentication") != expected) {
        ws.close(4009);
        return;
      }
    }
    using Reply = ObsPeerOptions::IdentifyReply;
    // Only Identified is the reply a client expects. After Hello, Response and Silence the session
    // still goes on to the request loop; Close ends it here.
    switch (options_.identify_reply) {
      case Reply::Identified:
        send(ws, Json{{"op", 2}, {"d", {{"negotiatedRpcVersion", 1}}}});
        break;
      case Reply::Hello:
        send(ws, hello);
        break;
      case Reply::Response:
        send(ws, Json{{"op", 7}, {"d", {{"requestId", "x"}, {"requestType", "x"}, {"requestStatus", {{"result", true}}}}}});
        break;
      case Reply::Close:
        ws.close(1000);  // normal
        return;
      case Reply::Silence:
        break;
    }
    // Sent whatever the client subscribed to: it has to get past both an event and a ping before
    // the answer to its first request.
    if (options_.event_and_ping_after_identify) {
      send(ws, Json{{"op", 5}, {"d", {{"eventType", "SceneListChanged"}, {"eventIntent", 4}}}});
      ws.ping("hej");
    }
    for (;;) {
      const Json message = read_sending_events(ws);
      // Messages other than requests are read and ignored.
      if (message.value("op", -1) != 6) continue;
      if (frozen_) continue;  // lost
      // Paused, as a process stopped by a signal: what comes waits, and is carried out after.
      {
        std::lock_guard lock(mutex_);
        // Every request takes this way, paused or not, so one that arrives just as a pause ends
        // stays behind those already waiting.
        waiting_.push_back(message);
      }
      changed_.notify_all();
      // No read is pending at this point, hence the plain write.
      send_events(ws, false);
      // Comes after the request was handled. An answer still delayed goes out later all the same,
      // as a freeze stops requests and not sending.
      if (freeze_after_next_.exchange(false)) frozen_ = true;
      // Limited to the first connection, so that the client's next attempt finds a working peer.
      if (options_.close_after_first_request && connection == 1) {
        // Gone without a closing handshake, as when OBS quits.
        ws.shut_down();
        return;
      }
    }
  }

  // Changes the model and builds the answer under one lock, so a test thread never sees a request
  // half done. A request type not listed here is refused with the default code and no comment.
  Json answer(const ObsPeerRequest& request) {
    std::lock_guard lock(mutex_);
    bool result = true;
    int code = 600;  // ResourceNotFound unless said otherwise
    std::optional<std::string> comment;
    Json data;
    if (request.type == "GetSceneList") {
      Json scenes = Json::array();
      // The size is taken before the entry is added, so the indexes run 0, 1, 2 in the order of
      // `scenes_`.
      for (const auto& name : scenes_) scenes.push_back({{"sceneName", name}, {"sceneIndex", scenes.size()}});
      data = {{"scenes", scenes}};
      if (current_) data["currentProgramSceneName"] = *current_;
    } else if (request.type == "SetCurrentProgramScene") {
      const auto name = request.data.value("sceneName", "");
      // A refused change leaves the program scene, `shown_` and the events untouched.
      if (std::find(scenes_.begin(), scenes_.end(), name) == scenes_.end()) {
        result = false;
        comment = "No source was found by the name of `" + name + "`.";
      } else {
        program_scene_changed(name);
      }
    } else if (request.type == "GetCurrentProgramScene") {
      if (current_) {
        data = {{"currentProgramSceneName", *current_}, {"sceneName", *current_}};
      } else {
        result = false;
      }
    } else if (request.type == "CreateScene") {
      // Raises no event, unlike add_scene(), and does not refuse a name that already exists.
      scenes_.push_back(request.data.value("sceneName", ""));
    } else if (request.type == "GetInputList") {
      Json inputs = Json::array();
      for (const auto& [name, kind] : inputs_) {
        Json item{{"inputName", name}};
        // With the kinds left out, a client has to ask GetInputSettings to learn what an input is.
        if (options_.kinds_in_input_list) {
          item["inputKind"] = kind;
          item["unversionedInputKind"] = kind;
        }
        inputs.push_back(item);
      }
      data = {{"inputs", inputs}};
    } else if (request.type == "GetInputSettings") {
      const auto name = request.data.value("inputName", "");
      const auto found = std::find_if(inputs_.begin(), inputs_.end(), [&](const auto& i) { return i.first == name; });
      if (found == inputs_.end()) {
        result = false;
        code = 600;
        comment = "No source was found by the name of `" + name + "`.";
      } else {
        data = {{"inputKind", found->second}, {"inputSettings", Json::object()}};
      }
    } else if (request.type == "GetInputKindList") {
      Json kinds = Json::array({"color_source_v3", "ffmpeg_source", "image_source", "text_ft2_source_v2"});
      if (options_.browser_kind) kinds.push_back("browser_source");
      if (options_.ndi_kind) kinds.push_back("ndi_source");
      data = {{"inputKinds", kinds}};
    } else if (request.type == "CreateInput") {
      const auto kind = request.data.value("inputKind", "");
      // A set refusal text goes before the check of the kind and keeps the default code, so a
      // browser source can be refused even where its kind is offered.
      if (kind == "browser_source" && options_.browser_refusal) {
        result = false;
        comment = *options_.browser_refusal;
      } else if ((kind == "browser_source" && !options_.browser_kind) || (kind == "ndi_source" && !options_.ndi_kind)) {
        result = false;
        code = 605;  // InvalidInputKind
        comment = std::string(kUnsupportedKind);
      } else {
        // Kept in the model, so later input lists and settings requests know the new input.
        inputs_.emplace_back(request.data.value("inputName", ""), kind);
      }
    } else if (request.type == "SetInputSettings") {
      // Accepted as asked.
    } else {
      result = false;
    }
    Json status{{"result", result}, {"code", result ? 100 : code}};
    if (comment) status["comment"] = *comment;
    Json d{{"requestType", request.type}, {"requestId", request.id}, {"requestStatus", status}};
    // Requests that return nothing leave `data` null, and the member is then left out of the
    // answer.
    if (!data.is_null()) d["responseData"] = data;
    return Json{{"op", 7}, {"d", d}};
  }

  // Not changed after construction, which is why the session reads it without the lock.
  ObsPeerOptions options_;
  // Declared before the acceptor, which is built on it and has to be destroyed first.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  // Started in the constructor's body, when the members declared below it exist as well.
  std::thread thread_;
  // This flag and the five after it are read by the serving thread without `mutex_`; that thread
  // also raises `frozen_` and `held_` itself.
  std::atomic<bool> stopping_{false};
  std::atomic<bool> frozen_{false};
  std::atomic<bool> freeze_after_next_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> down_{false};
  std::atomic<bool> held_{false};
  // Requests that came while paused, in order; guarded by mutex_, as the two below.
  std::vector<Json> waiting_;
  bool reversed_ = false;               // the next resumption carries them out last first...
  std::size_t at_once_ = 0;             // ... answering this many at once, the rest held
  std::chrono::milliseconds delay_{0};  // guarded by mutex_
  // Answers and events on their way, with when each is due; guarded by mutex_.
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> outgoing_;
  bool scene_events_ = false;  // the client of the connection subscribed to scene events
  std::vector<Json> events_;   // raised, not yet sent
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  // Below zero while no connection is open, so restart() and the destructor then have nothing to
  // cut.
  int current_fd_ = -1;
  // The counts and records from here on are not reset by a new connection, so a test can look at
  // them across a reconnect.
  int connections_ = 0;
  std::vector<ObsPeerRequest> requests_;
  std::vector<Json> identifies_;
  std::vector<std::string> scenes_;
  std::optional<std::string> current_;
  std::vector<std::string> shown_;                           // every program scene, in order
  std::vector<std::pair<std::string, std::string>> inputs_;  // name and kind
};

ObsTestPeer::ObsTestPeer(ObsPeerOptions options) : server_(std::make_unique<ObsPeerServer>(std::move(options))) {}
// Defaulted here, where ObsPeerServer is a complete type, as the unique_ptr needs to delete it.
ObsTestPeer::~ObsTestPeer() = default;
std::uint16_t ObsTestPeer::port() const { return server_->port(); }
std::vector<ObsPeerRequest> ObsTestPeer::requests() const { return server_->requests(); }
std::vector<std::string> ObsTestPeer::request_types() const { return server_->request_types(); }
std::vector<nlohmann::json> ObsTestPeer::identifies() const { return server_->identifies(); }
int ObsTestPeer::connections() const { return server_->connections(); }
std::optional<std::string> ObsTestPeer::current_scene() const { return server_->current_scene(); }
std::vector<std::string> ObsTestPeer::program_scenes() const { return server_->program_scenes(); }
void ObsTestPeer::set_program_scene(const std::string& name) { server_->set_program_scene(name); }
void ObsTestPeer::set_frozen(bool frozen) { server_->set_frozen(frozen); }
void ObsTestPeer::freeze_after_next_request() { server_->freeze_after_next_request(); }
void ObsTestPeer::set_paused(bool paused) { server_->set_paused(paused); }
void ObsTestPeer::resume_out_of_order(std::size_t at_once) { server_->resume_out_of_order(at_once); }
std::vector<std::string> ObsTestPeer::waiting_types() const { return server_->waiting_types(); }
void ObsTestPeer::set_down(bool down) { server_->set_down(down); }
void ObsTestPeer::set_answer_delay(std::chrono::milliseconds delay) { server_->set_answer_delay(delay); }
void ObsTestPeer::set_answers_held(bool held) { server_->set_answers_held(held); }
void ObsTestPeer::release_out_of_order() { server_->release_out_of_order(); }
void ObsTestPeer::restart(std::vector<std::string> scenes, std::optional<std::string> current_scene) {
  server_->restart(std::move(scenes), std::move(current_scene));
}
void ObsTestPeer::add_scene(const std::string& name) { server_->add_scene(name); }
void ObsTestPeer::remove_scene(const std::string& name) { server_->remove_scene(name); }
void ObsTestPeer::rename_scene(const std::string& old_name, const std::string& new_name) {
  server_->rename_scene(old_name, new_name);
}
void ObsTestPeer::wait_for_requests(std::size_t count) const { server_->wait_for_requests(count); }
void ObsTestPeer::wait_for_connections(int count) const { server_->wait_for_connections(count); }

}  // namespace zx::obs::testing
