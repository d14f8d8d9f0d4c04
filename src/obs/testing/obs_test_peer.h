#pragma once
// Tests only: an obs-websocket 5 server on loopback, on Beast's WebSocket server side (an
// implementation independent of the program's own client). It says Hello (with or without an
// authentication challenge, and checks the answer, closing with obs-websocket's code 4009 when it
// is wrong), judges Identify, and answers the requests the OBS client sends with a small model of
// OBS: scenes, the current program scene, inputs with their kinds, and the kinds it can make.
// A client that subscribed to scene events gets CurrentProgramSceneChanged whenever the program
// scene changes, by a request or by OBS itself (its operator); a frozen peer loses what it is sent.
// Connections are served one after the other, so a client that reconnects finds it again. What
// OBS sends may be delayed or held back (a slow link), while OBS acts on each request at once.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zx::obs::testing {

struct ObsPeerOptions {
  std::optional<std::string> password{};  // ask for authentication with this password
  enum class IdentifyReply { Identified, Hello, Response, Close, Silence } identify_reply = IdentifyReply::Identified;
  std::vector<std::string> scenes{"Sång", "Predikan"};
  std::optional<std::string> current_scene = "Sång";
  std::vector<std::pair<std::string, std::string>> inputs{};  // name and kind of inputs OBS already has
  bool browser_kind = true;                      // "browser_source" inputs can be made (obs-browser)
  bool ndi_kind = true;                          // "ndi_source" inputs can be made
  bool kinds_in_input_list = true;               // GetInputList names each input's kind
  std::optional<std::string> browser_refusal{};    // CreateInput of the browser input fails with this comment
  bool foreign_id_first = false;                 // each response is preceded by one with another id
  bool event_and_ping_after_identify = false;    // an unasked event and a ping before the first request
  bool silent_requests = false;                  // requests are never answered
  bool close_after_first_request = false;        // the first connection is closed after one response
  // Everything OBS sends after Identified (answers and events) arrives this much later, as behind
  // a delaying relay; OBS itself carries out each request at once.
  std::chrono::milliseconds answer_delay{0};
};

struct ObsPeerRequest {
  std::string type;
  std::string id;
  nlohmann::json data;  // null when the request had none
  std::chrono::steady_clock::time_point at{};  // when it arrived
  nlohmann::json message;                      // the whole message as it came
};

class ObsPeerServer;

class ObsTestPeer {
 public:
  static constexpr std::string_view kSalt = "lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=";
  static constexpr std::string_view kChallenge = "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=";
  // obs-websocket's words when asked for an input kind that no loaded module offers.
  static constexpr std::string_view kUnsupportedKind =
      "Your specified input kind is not supported by OBS. Check that your specified kind is properly versioned and "
      "that any necessary plugins are loaded.";

  explicit ObsTestPeer(ObsPeerOptions options = {});
  ~ObsTestPeer();
  ObsTestPeer(const ObsTestPeer&) = delete;
  ObsTestPeer& operator=(const ObsTestPeer&) = delete;

  std::uint16_t port() const;

  std::vector<ObsPeerRequest> requests() const;
  std::vector<std::string> request_types() const;
  std::vector<nlohmann::json> identifies() const;
  int connections() const;
  std::optional<std::string> current_scene() const;
  // Every program scene OBS has shown, in order, from its first one (a request's, its operator's,
  // a restart's).
  std::vector<std::string> program_scenes() const;
  // OBS changes its program scene by itself (its operator clicked another scene).
  void set_program_scene(const std::string& name);
  // OBS quit and started again with these scenes: the connection is cut at once (the next one is
  // served as usual).
  void restart(std::vector<std::string> scenes, std::optional<std::string> current_scene);
  // Frozen: requests are lost, neither answered nor carried out, until it thaws.
  void set_frozen(bool frozen);
  // Frozen as soon as the next request has been carried out: its answer (delayed as every answer)
  // is the last thing OBS sends.
  void freeze_after_next_request();
  // Paused, as OBS stopped by a signal: requests wait unanswered and are carried out and answered
  // in order once it resumes; events wait too.
  void set_paused(bool paused);
  // Resumes a paused OBS that answers out of order, as OBS 29 may on one connection: what waited is
  // carried out last first (a look at its scene answered before the scene change asked before it);
  // the answers and events of the first `at_once` go out at once, the rest are held until let go
  // (set_answers_held(false) or release_out_of_order()).
  void resume_out_of_order(std::size_t at_once);
  // The types of the requests that came while paused and wait to be carried out, in order.
  std::vector<std::string> waiting_types() const;
  // Not running: connections are closed as soon as they are made, until it is up again.
  void set_down(bool down);
  // The delay of everything OBS sends from now on (see ObsPeerOptions::answer_delay).
  void set_answer_delay(std::chrono::milliseconds delay);
  // Held: requests are carried out and recorded at once, and what OBS sends waits until it is let
  // go, then goes out in order.
  void set_answers_held(bool held);
  // Lets what was held go out of order, as a relay that reorders: the events first, in order, then
  // the answers, the last one first.
  void release_out_of_order();
  // Adds, removes or renames a scene (the operator did it in OBS); a client subscribed to scene
  // events is told (SceneCreated, SceneRemoved, SceneNameChanged).
  void add_scene(const std::string& name);
  void remove_scene(const std::string& name);
  void rename_scene(const std::string& old_name, const std::string& new_name);
  // Waits until at least `count` requests have come.
  void wait_for_requests(std::size_t count) const;
  void wait_for_connections(int count) const;

 private:
  std::unique_ptr<ObsPeerServer> server_;
};

}  // namespace zx::obs::testing
