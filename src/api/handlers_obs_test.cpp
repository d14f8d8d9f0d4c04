// The OBS routes through the real server on loopback: off, demo, and live against an
// obs-websocket peer; the script download and the script itself in lua5.1 and LuaJIT.
#include "api/handlers_obs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/test_fixture.h"
#include "core/testing/run_program.h"
#include "core/testing/temp_data_dir.h"
#include "http/testing/test_client.h"
#include "obs/obs_session.h"
#include "obs/testing/obs_test_peer.h"
#include "video/fake_ndi/fake_ndi.h"
#include "video/ndi_state.h"
#include "video/ndi_status.h"

namespace zx::api {
namespace {

using namespace std::chrono_literals;
using obs::testing::ObsPeerOptions;
using obs::testing::ObsTestPeer;
using http::testing::RawReply;
using nlohmann::json;
using testing::LiveFixture;

// Compared byte for byte with the body of each refused POST in off mode, on the scene route and
// the configure route alike, so a change of wording in the handlers has to be made here too.
constexpr std::string_view kOffError = R"({"error":"OBS är av — starta med --obs demo eller --obs 127.0.0.1"})";
// The assignment in the script template that a download rewrites. It stops at the closing quote:
// whatever follows on that line in the template is kept, and the expected texts below rely on
// that.
constexpr std::string_view kTemplateLine = R"(local DEFAULT_ADDRESS = "http://127.0.0.1:4316")";

// One request; `host` none sends no Host header.
RawReply ask_obs(std::uint16_t port, std::string_view method, std::string_view target,
             std::optional<std::string_view> body = std::nullopt,
             std::optional<std::string> host = std::string("127.0.0.1")) {
  // Host goes in as an ordinary header so that a case can send blanks, a scheme or a malformed
  // name exactly as written.
  std::vector<std::pair<std::string, std::string>> headers;
  if (host) headers.emplace_back("Host", *host);
  return testing::ask(port, method, target, headers, body, /*with_host=*/false);
}

// Short waits keep the live tests quick, while the reply bound stays at 1500 ms so that a busy
// machine does not turn a slow answer into a failure. Times not set here keep the defaults of
// ObsSessionTimes.
obs::ObsSessionTimes quick_obs_route_times() {
  obs::ObsSessionTimes times;
  times.socket.idle_read = 20ms;
  times.reply = 1500ms;
  times.loop = 10ms;
  times.pause = 50ms;
  return times;
}

// The fixture's server with the given OBS handle in place of the default one.
struct ObsRoutes {
  // A null handle leaves what the fixture came with, which for OBS is the off mode that the
  // ObsRoutesOff tests count on. Each replacement builds a new context from the present one, so
  // giving both OBS and NDI keeps both.
  explicit ObsRoutes(std::shared_ptr<obs::ObsHandle> handle = nullptr, std::shared_ptr<video::NdiState> ndi = nullptr) {
    if (handle) f.state->context = with_obs(f.state->context, std::move(handle));
    if (ndi) f.state->context = with_ndi(f.state->context, std::move(ndi));
    // The routes are given Host values of every kind, to see what they make of them.
    f.accepts_host_name = [](std::string_view) { return true; };
    // Started last, so that the context and the host rule are in place before the first request
    // can arrive.
    port = f.start();
  }
  // The server is already running when a test gets this reference, so take the state's mutex
  // before reading or writing its fields.
  obs::ObsState& obs() { return *f.state->context.obs->state; }
  RawReply get(std::string_view target) { return ask_obs(port, "GET", target); }
  RawReply post(std::string_view target, std::optional<std::string_view> body,
                std::optional<std::string> host = std::string("127.0.0.1")) {
    return ask_obs(port, "POST", target, body, std::move(host));
  }
  // Goes through the server and not straight to the state, so the tests judge what a client would
  // be told. A body that is not JSON throws here and fails the test.
  json status() { return json::parse(get("/api/obs").body); }

  LiveFixture f;
  std::uint16_t port = 0;
};

// Demo mode needs no peer. Tests that must not see each other's changes call this again for a new
// server.
std::shared_ptr<obs::ObsHandle> demo_handle() { return obs::start_obs(std::string("demo"), Environment{}); }

// With OBS off the status is still a normal 200 answer; it is the changes that get 400.
TEST(ObsRoutesOff, StatusAnswersAndChangesAreRefused) {
  ObsRoutes routes;
  const auto reply = routes.get("/api/obs");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
  // The body is compared as text, not as parsed JSON, so the order of the fields and the wording
  // of the hint are pinned along with the values.
  EXPECT_EQ(testing::without_versions(reply.body),
            R"({"mode":"off","connected":false,"authenticated":false,"port":4455,"scene":"Logo",)"
            R"("scenes":["Logo","Sång","Bibel","Media","Custom","Predikan","Lower Thirds"],"follow_scenes":true,)"
            R"("lower_third":false,"hint":"Starta med --obs demo (utan OBS) eller --obs 127.0.0.1 för live )"
            R"(websocket. NDI Lower Thirds sänds med transparent BGRA; NDI Screen Capture behövs inte."})");
  // Both routes are tried with and without a body. An empty POST is refused as well, although in
  // demo mode the same request is a 200 that changes nothing.
  for (const auto& [target, body] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"/api/obs", std::nullopt}, {"/api/obs", R"({"scene":"Bibel"})"},
           {"/api/obs/configure", std::nullopt}, {"/api/obs/configure", R"({"url":"http://x/overlay/lower-third"})"}}) {
    const auto refused = routes.post(target, body);
    EXPECT_EQ(refused.status, 400) << target;
    EXPECT_EQ(refused.body, kOffError) << target;
  }
  // The refused request for "Bibel" left no trace: the scene is the one the status named at the
  // start.
  EXPECT_EQ(routes.status()["scene"], "Logo");
}

TEST(ObsRoutesDemo, SceneAndFollowChanges) {
  ObsRoutes routes(demo_handle());
  const auto before = routes.get("/api/obs").body;
  EXPECT_EQ(json::parse(before)["host"], "demo");

  // The rows run in order against one server, so scene and follow are the state built up so far,
  // not the effect of the row alone. The three 400 rows therefore repeat "Nattvard" and true from
  // the row before them; a row inserted or moved changes what the later ones must expect.
  struct Case {
    std::optional<std::string> body;
    int status;
    std::string scene;
    bool follow;
  } cases[] = {
      {std::nullopt, 200, "Logo", true},         // nothing asked, nothing changed
      {R"({"follow":false})", 200, "Logo", false},  // follow off, scene kept
      {R"({"scene":" Bibel "})", 200, "Bibel", false},
      {R"({"scene":"   "})", 200, "Bibel", false},  // a blank name changes nothing
      {R"({"follow":true,"scene":"Nattvard"})", 200, "Nattvard", true},
      {R"({"scene":5})", 400, "Nattvard", true},
      {"inte json", 400, "Nattvard", true},
      {R"({"follow":"ja"})", 400, "Nattvard", true},
  };
  for (const auto& c : cases) {
    const auto reply = routes.post("/api/obs", c.body);
    const auto label = c.body.value_or("(empty)");
    ASSERT_EQ(reply.status, c.status) << label << " " << reply.body;
    const auto body = json::parse(reply.body);
    if (c.status == 400) {
      // The wording of these errors is left free; it is enough that the client gets some text to
      // show.
      EXPECT_FALSE(body["error"].get<std::string>().empty()) << label;
    } else {
      EXPECT_EQ(reply.body, testing::without_versions(routes.get("/api/obs").body)) << label;  // the reply is the status
    }
    // Read after refused requests too: a body with a value of the wrong type must leave both the
    // scene and the follow setting as they were.
    const auto status = routes.status();
    EXPECT_EQ(status["scene"], c.scene) << label;
    EXPECT_EQ(status["follow_scenes"], c.follow) << label;
  }
  const auto scenes = routes.status()["scenes"];
  // "Bibel" was chosen and is still listed just once, and "Nattvard", chosen after it, stands at
  // the end of the list.
  EXPECT_EQ(std::count(scenes.begin(), scenes.end(), "Bibel"), 1);
  EXPECT_EQ(scenes.back(), "Nattvard");
}

TEST(ObsRoutesDemo, ConfigureBuildsTheOverlayAddressFromTheHost) {
  struct Case {
    std::optional<std::string> body;
    std::optional<std::string> host;
    std::string url;
    std::string ndi;
  } cases[] = {
      {std::nullopt, "192.168.1.20:4316", "http://192.168.1.20:4316/overlay/lower-third", "Voved Lower Thirds"},
      {std::nullopt, std::nullopt, "http://127.0.0.1:4316/overlay/lower-third", "Voved Lower Thirds"},
      {std::nullopt, "  ", "http://127.0.0.1:4316/overlay/lower-third", "Voved Lower Thirds"},
      {std::nullopt, " https://kyrkan.example// ", "https://kyrkan.example/overlay/lower-third", "Voved Lower Thirds"},
      {std::nullopt, "kyrkan.local/", "http://kyrkan.local//overlay/lower-third", "Voved Lower Thirds"},
      {R"({"url":"  ","ndi_name":" Kyrkans NDI "})", "10.0.0.2:4316", "http://10.0.0.2:4316/overlay/lower-third",
       "Kyrkans NDI"},
      {R"({"url":"http://annan:8080/overlay/lower-third","ndi_name":""})", "10.0.0.2:4316",
       "http://annan:8080/overlay/lower-third", "Voved Lower Thirds"},
  };
  for (const auto& c : cases) {
    // A new server for each row, since a finished set-up stays in the state and would let the next
    // row pass on the previous row's result.
    ObsRoutes routes(demo_handle());
    {
      // The state starts without the "Lower Thirds" scene and with an old hint, so the checks
      // below can hold only if the set-up itself adds the scene and replaces the hint. The lock is
      // needed because the server is already running.
      std::lock_guard lock(routes.obs().mutex);
      routes.obs().scenes = {"Logo"};
      routes.obs().hint = "gammalt fel";
    }
    const auto reply = routes.post("/api/obs/configure", c.body, c.host);
    const auto label = c.body.value_or("(empty)") + " host " + c.host.value_or("(none)");
    ASSERT_EQ(reply.status, 200) << label << " " << reply.body;
    const auto status = json::parse(reply.body);
    EXPECT_EQ(status["lower_third"], true) << label;
    EXPECT_EQ(status["lower_third_url"], c.url) << label;
    EXPECT_EQ(status["ndi_source"], c.ndi) << label;
    EXPECT_EQ(status["scenes"], json::array({"Logo", "Lower Thirds"})) << label;
    EXPECT_TRUE(status["hint"].get<std::string>().starts_with("Demo: OBS följer scener.")) << label;
  }
  ObsRoutes routes(demo_handle());
  // Well-formed JSON that is an array and not an object: it is refused like unreadable text, and
  // the set-up is not marked as done.
  const auto unreadable = routes.post("/api/obs/configure", "[1,2,3,4]");
  EXPECT_EQ(unreadable.status, 400);
  EXPECT_EQ(routes.status()["lower_third"], false);
}

// The lower-third set-up switches a running NDI sender to the lower third and, unless it already
// sends under a name of its own, on under the name OBS is given.
TEST(ObsRoutesDemo, ConfigureSwitchesNdiToTheLowerThird) {
  // The first fields are the sender before the request, the last two the sender after it, and
  // obs_name is the NDI source the reply names. In "sending the full picture" the name " Kör NDI "
  // is trimmed, the layout goes from Full to LowerThird, and both the sender and OBS end up with
  // "Kör NDI".
  struct Case {
    std::string label;
    std::optional<std::string> mode;  // none: NDI off
    bool send;
    std::string send_name;
    video::NdiLayout layout;
    std::optional<std::string> body;
    std::string obs_name;
    bool sending_after;
    std::string name_after;
  } cases[] = {
      {"off", std::nullopt, false, "Voved (zintrax)", video::NdiLayout::Full, std::nullopt, "Voved Lower Thirds",
       false, "Voved (zintrax)"},
      {"not sending", "demo", false, "Voved (zintrax)", video::NdiLayout::Full, std::nullopt, "Voved Lower Thirds",
       true, "Voved Lower Thirds"},
      {"sending the full picture", "demo", true, "Voved (zintrax)", video::NdiLayout::Full,
       R"({"ndi_name":" Kör NDI "})", "Kör NDI", true, "Kör NDI"},
      {"sending under its own name", "demo", true, "Kyrkan", video::NdiLayout::Full, std::nullopt,
       "Voved Lower Thirds", true, "Kyrkan"},
      {"already the lower third", "demo", true, "Kyrkan LT", video::NdiLayout::LowerThird, R"({"ndi_name":"  "})",
       "Kyrkan LT", true, "Kyrkan LT"},
      {"lower third, not sending", "demo", false, "Kyrkan LT", video::NdiLayout::LowerThird, std::nullopt,
       "Kyrkan LT", true, "Kyrkan LT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The library path leads nowhere, so an NDI runtime that happens to be installed on the
    // machine has no part in the result.
    ObsRoutes routes(demo_handle(), video::start_ndi(c.mode, Environment{{"ZINTRA_NDI_LIB", "/nonexistent/libndi.so.6"}}));
    auto& ndi = *routes.f.state->context.ndi;
    {
      // The starting point is written straight into the state, under its lock because the server
      // is running, so that each row begins from exactly the sender it describes.
      std::lock_guard lock(ndi.mutex);
      ndi.send = c.send;
      ndi.send_name = c.send_name;
      ndi.layout = c.layout;
    }
    const auto reply = routes.post("/api/obs/configure", c.body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(json::parse(reply.body)["ndi_source"], c.obs_name);
    const auto after = video::ndi_status(ndi);
    EXPECT_EQ(after.mode, c.mode ? video::NdiMode::Demo : video::NdiMode::Off);
    // With NDI off the set-up leaves the sender alone, so the layout expected is the one the row
    // began with; in demo mode it is the lower third whatever it was before.
    EXPECT_EQ(after.layout, c.mode ? video::NdiLayout::LowerThird : c.layout);
    EXPECT_EQ(after.send, c.sending_after);
    EXPECT_EQ(after.send_name, c.name_after);
  }
}

// With the runtime, the sender is made again under the lower-third name, and stays so when OBS
// is off and the set-up is refused.
TEST(ObsRoutesOff, ConfigureRefusedKeepsTheNdiSwitch) {
  // Declared before the routes and so destroyed after them: the server's NDI state uses this
  // library until it is gone.
  video::testing::FakeNdi fake;
  ObsRoutes routes(nullptr, video::start_ndi("on", Environment{{"ZINTRA_NDI_LIB", fake.path}},
                                             [](const std::string&, const std::string&) { return true; }));
  // Drops the calls made while NDI started, so that the log compared at the end holds just what
  // the configure request caused.
  fake.reset_log();
  const auto reply = routes.post("/api/obs/configure", std::nullopt);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, kOffError);
  const auto after = video::ndi_status(*routes.f.state->context.ndi);
  EXPECT_EQ(after.mode, video::NdiMode::Runtime);
  EXPECT_EQ(after.layout, video::NdiLayout::LowerThird);
  EXPECT_TRUE(after.send);
  EXPECT_EQ(after.send_name, "Voved Lower Thirds");
  // Made once, under the lower-third name (the finder and the receiver are #1 and #2).
  EXPECT_EQ(fake.calls(), "send_create #3 name=Voved Lower Thirds groups=- clock_video=1 clock_audio=0\n");
}

// Polls the status until `done` holds.
template <class Predicate>
json wait_for_status(ObsRoutes& routes, Predicate done) {
  // Returns only when the predicate accepts a status, so pass a condition that the peer is sure to
  // bring about. Each look is a full GET, and the accepted status is returned so that the caller
  // can check the rest of the same answer.
  for (;;) {
    auto status = routes.status();
    if (done(status)) return status;
    std::this_thread::sleep_for(10ms);
  }
}

TEST(ObsRoutesLive, SceneChangeAndLowerThirdsReachOBS) {
  ObsTestPeer peer;
  // The peer is declared first so that it outlives the session connected to it, and it chooses the
  // port, which is why the address is put together here.
  ObsRoutes routes(obs::start_obs("127.0.0.1:" + std::to_string(peer.port()), Environment{}, quick_obs_route_times()));
  // Commands wait for this: until the session is connected, a scene change would test the
  // connecting and not the change.
  auto status = wait_for_status(routes, [](const json& s) { return s["connected"] == true; });
  EXPECT_EQ(status["mode"], "live");
  EXPECT_EQ(status["host"], "127.0.0.1");
  EXPECT_EQ(status["port"], peer.port());

  auto reply = routes.post("/api/obs", R"({"scene":"Predikan"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // Asks the peer itself and not the status, so a server that merely noted the wish without
  // passing it on would not get past this loop.
  for (;;) {
    if (peer.current_scene() == "Predikan") break;
    std::this_thread::sleep_for(10ms);
  }
  // The status names the scene OBS shows: the new one once OBS has it.
  wait_for_status(routes, [](const json& s) { return s["scene"] == "Predikan"; });

  reply = routes.post("/api/obs/configure", std::nullopt, "192.168.1.20:4316");
  ASSERT_EQ(reply.status, 200) << reply.body;
  status = json::parse(reply.body);
  EXPECT_EQ(status["lower_third"], true);
  EXPECT_EQ(status["lower_third_url"], "http://192.168.1.20:4316/overlay/lower-third");
  EXPECT_EQ(status["ndi_source"], "Voved Lower Thirds");
  // Without this flag the address check inside the loop would pass unseen if no browser source had
  // been asked for at all.
  bool browser_input = false;
  // The peer keeps the requests it received. The filter on inputKind passes over inputs of other
  // kinds, whose settings need not have a url.
  for (const auto& request : peer.requests()) {
    if (request.type == "CreateInput" && request.data["inputKind"] == "browser_source") {
      browser_input = true;
      EXPECT_EQ(request.data["inputSettings"]["url"], "http://192.168.1.20:4316/overlay/lower-third");
    }
  }
  EXPECT_TRUE(browser_input);
}

TEST(ObsRoutesLive, RefusedLowerThirdsGiveOBSsComment) {
  ObsTestPeer peer({.browser_refusal = "Ingen webbläsare"});
  ObsRoutes routes(obs::start_obs("127.0.0.1:" + std::to_string(peer.port()), Environment{}, quick_obs_route_times()));
  wait_for_status(routes, [](const json& s) { return s["connected"] == true; });
  const auto reply = routes.post("/api/obs/configure", R"({"url":"http://10.0.0.2:4316/overlay/lower-third"})");
  EXPECT_EQ(reply.status, 400);
  // Looks for the peer's own words alone, which the operator needs to understand the refusal; the
  // sentence around them is left free here.
  EXPECT_NE(json::parse(reply.body)["error"].get<std::string>().find("Ingen webbläsare"), std::string::npos)
      << reply.body;
  // A refused set-up must not be reported as done.
  EXPECT_EQ(routes.status()["lower_third"], false);
}

// An input named like the lower third that OBS already has, made by hand as a picture: the set-up
// is refused with what is wrong, and the picture keeps its settings.
TEST(ObsRoutesLive, ConfigureOverAnInputOfAnotherKindIsRefused) {
  ObsTestPeer peer({.inputs = {{"Lower Thirds (zintrax)", "image_source"}}});
  ObsRoutes routes(obs::start_obs("127.0.0.1:" + std::to_string(peer.port()), Environment{}, quick_obs_route_times()));
  wait_for_status(routes, [](const json& s) { return s["connected"] == true; });
  const auto reply = routes.post("/api/obs/configure", R"({"url":"http://10.0.0.2:4316/overlay/lower-third"})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(json::parse(reply.body)["error"],
            "OBS har redan en källa «Lower Thirds (zintrax)» av typen «image_source», inte Browser Source — ta bort "
            "eller byt namn på den i OBS och försök igen");
  // The set-up has to learn the kind of the existing input before it writes anything:
  // SetInputSettings would change the picture's settings, and CreateInput would ask for a name
  // that is already taken.
  for (const auto& request : peer.requests()) {
    EXPECT_NE(request.type, "SetInputSettings");
    EXPECT_NE(request.type, "CreateInput");
  }
  EXPECT_EQ(routes.status()["lower_third"], false);
}

TEST(ObsConfigure, UnansweredSetUpIsRefusedAfterTheWait) {
  auto context = build_http_state(std::nullopt, {}, {}, std::nullopt);
  // Live mode whose client thread never runs: the job stays queued.
  context = with_obs(std::move(context), obs::new_obs_state(obs::ObsMode::Live, "127.0.0.1", 1, std::nullopt, false));
  // Calls the handler directly so that the wait can be cut to 50 ms. With no client thread to take
  // the job, that wait is what ends the call.
  const auto reply = handle_obs_configure(context, "", std::nullopt, 50ms);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"error":"OBS svarade inte när Lower Thirds skulle skapas"})");
  // The lock guards the queue while it is counted. Giving up the wait does not withdraw the job:
  // it is still queued after the refusal.
  std::lock_guard lock(context.obs->state->mutex);
  EXPECT_EQ(context.obs->state->commands.size(), 1u);
}

// With no host the script comes back with its built-in address, which makes it the baseline for
// the download tests.
std::string template_text() { return obs_script_text(std::nullopt); }

TEST(ObsScript, DownloadPointsBackAtAUsableHost) {
  ObsRoutes routes;
  const auto plain = template_text();
  // Asserted and not merely expected: the replace further down would throw if this line were not
  // found.
  ASSERT_NE(plain.find(kTemplateLine), std::string::npos);

  // The longest host accepted is 100 characters. The rows below try exactly that, then one more,
  // which falls back to the template.
  const std::string longest(100, 'a');
  // An unusable host is not an error: the download still answers 200, with the template's own
  // address. Blanks around the host are trimmed, but a blank, slash, quote or underscore inside it
  // makes it unusable. A quote would end the Lua string early and break the script.
  struct Case {
    std::optional<std::string> host;
    std::optional<std::string> address;  // none: the template unchanged
  } cases[] = {
      {"192.168.1.20:4316", "192.168.1.20:4316"},
      {" kyrkan.local:4316 ", "kyrkan.local:4316"},
      {"[::1]:4316", "[::1]:4316"},
      {"[fe80::1]", "[fe80::1]"},
      {longest, longest},
      {longest + "a", std::nullopt},
      {"kyrkan/ond", std::nullopt},
      {"kyrkan ond", std::nullopt},
      {"kyrkan\"ond", std::nullopt},
      {"kyrkan_ond", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Both addresses serve the same script under the same download name.
    for (const std::string_view target : {"/obs/zintrax.lua", "/obs/zintrax-obs.lua"}) {
      const auto label = std::string(target) + " host " + c.host.value_or("(none)");
      const auto reply = ask_obs(routes.port, "GET", target, std::nullopt, c.host);
      ASSERT_EQ(reply.status, 200) << label;
      EXPECT_EQ(reply.header("Content-Type"), "text/x-lua; charset=utf-8") << label;
      EXPECT_EQ(reply.header("Content-Disposition"), "attachment; filename=\"zintrax-obs.lua\"") << label;
      // Built from the template and not from a fixed text, so the rest of the script can be edited
      // without touching this test, while any other difference in the download still shows.
      std::string expected = plain;
      if (c.address) {
        expected.replace(expected.find(kTemplateLine), kTemplateLine.size(),
                         "local DEFAULT_ADDRESS = \"http://" + *c.address + "\"");
      }
      EXPECT_EQ(reply.body, expected) << label;
    }
  }
}

TEST(ObsScript, OnlyTheFirstAssignmentIsReplaced) {
  const auto plain = template_text();
  const auto first = plain.find(kTemplateLine);
  ASSERT_NE(first, std::string::npos);
  // The line occurs once in the template, so there is no doubt about which assignment a download
  // rewrites.
  EXPECT_EQ(plain.find(kTemplateLine, first + 1), std::string::npos);
  const auto served = obs_script_text(std::string("10.0.0.2:4316"));
  const auto line_end = served.find('\n', first);
  EXPECT_EQ(served.substr(first, line_end - first),
            R"(local DEFAULT_ADDRESS = "http://10.0.0.2:4316" -- zintrax sätter adressen hit när skriptet laddas ner)");
  EXPECT_EQ(served.substr(line_end), plain.substr(plain.find('\n', first)));
  EXPECT_EQ(served.substr(0, first), plain.substr(0, first));
}

// The served script in both Lua tools: it compiles, and against a model of OBS's Lua module it
// creates, updates and refuses what it should.
class ObsScriptInLua : public ::testing::Test {
 protected:
  // Takes the script from the function that makes it and not over HTTP, so these tests depend on
  // no server.
  std::filesystem::path write_script(const std::optional<std::string>& host) {
    return dir.write("zintrax-obs.lua", obs_script_text(host));
  }
  // The tools are named by their full path under /usr/bin, so a Lua elsewhere on the developer's
  // PATH is not picked up by mistake.
  zx::testing::ProcessOutput run(const std::string& tool, const std::vector<std::string>& args) {
    zx::testing::RunOptions options;
    options.env = {{"PATH", "/usr/bin:/bin"}};
    return zx::testing::run_program("/usr/bin/" + tool, args, options);
  }
  // Runs one named scenario of the harness in both interpreters and requires the same output from
  // each, so the script cannot lean on what only one of them offers. The closing "references left
  // 0" means that the references counted by the model were given back. The checks are EXPECT
  // because gtest's ASSERT cannot be used in a function that returns a value.
  std::string scenario(const std::filesystem::path& script, const std::string& name) {
    const std::string harness = std::string(ZX_WEB_TESTS_DIR) + "/obs_script_harness.lua";
    const auto lua = run("lua5.1", {harness, script.string(), name});
    EXPECT_EQ(lua.exit_code, 0) << name << ": " << lua.err;
    const auto jit = run("luajit", {harness, script.string(), name});
    EXPECT_EQ(jit.exit_code, 0) << name << ": " << jit.err;
    EXPECT_EQ(lua.out, jit.out) << name;
    EXPECT_TRUE(lua.out.ends_with("references left 0\n")) << name << ":\n" << lua.out;
    return lua.out;
  }
  zx::testing::TempDataDir dir;
};

TEST_F(ObsScriptInLua, CompilesAsTemplateAndWithAnIPv6Host) {
  // The IPv6 host puts brackets and colons into the Lua string; the empty one checks the template
  // as it stands.
  for (const auto& host : {std::optional<std::string>(), std::optional<std::string>("[::1]:4316")}) {
    const auto script = write_script(host);
    // With -p luac only parses and writes no file. LuaJIT's -b does write its bytecode, hence the
    // output path in the temporary directory.
    const auto luac = run("luac5.1", {"-p", script.string()});
    EXPECT_EQ(luac.exit_code, 0) << luac.err;
    const auto jit = run("luajit", {"-b", script.string(), (dir.path() / "out.raw").string()});
    EXPECT_EQ(jit.exit_code, 0) << jit.err;
  }
}

TEST_F(ObsScriptInLua, CreatesTheScenesAndSources) {
  const auto script = write_script(std::string("[::1]:4316"));
  const auto defaults = scenario(script, "defaults");
  // The whole log is compared, so the order counts as well: a scene is made before its source, and
  // the source is added to the scene before it is fitted. The address from the download must show
  // up as the default, in both source urls and in the closing message.
  EXPECT_EQ(defaults,
            "default address http://[::1]:4316\n"
            "default ndi_machine \"\"\n"
            "description true\n"
            "property text address \"Programmets adress\"\n"
            "property list mode \"Så tar OBS emot bilden\"\n"
            "  choice browser \"Webbläsarkälla (rekommenderas, inget plugin)\"\n"
            "  choice ndi \"NDI (kräver NDI-plugin i OBS)\"\n"
            "property text ndi_machine \"Datorns namn i NDI (bara för NDI)\"\n"
            "property bool want_full \"Skapa helskärm (scenen Voved)\"\n"
            "property bool want_lower \"Skapa lower thirds (scenen Lower Thirds)\"\n"
            "property int width \"Bredd (webbläsarkälla)\" 320..7680 step 1\n"
            "property int height \"Höjd (webbläsarkälla)\" 240..4320 step 1\n"
            "property int fps \"Bilder per sekund\" 1..60 step 1\n"
            "property bool auto_create \"Skapa/uppdatera automatiskt när OBS startar\"\n"
            "property button create \"Skapa källor i OBS\"\n"
            "-- click\n"
            "create scene \"Voved\"\n"
            "create browser_source \"Voved (zintrax)\" fps=30 fps_custom=true height=1080 restart_when_active=false "
            "shutdown=false url=http://[::1]:4316/overlay width=1920\n"
            "add \"Voved (zintrax)\" to \"Voved\"\n"
            "fit \"Voved (zintrax)\" at 0,0 type 2 bounds 1280x720\n"
            "create scene \"Lower Thirds\"\n"
            "create browser_source \"Lower Thirds (zintrax)\" css=body { background-color: rgba(0, 0, 0, 0) "
            "!important; margin: 0px; overflow: hidden; } fps=30 fps_custom=true height=1080 "
            "restart_when_active=false shutdown=false url=http://[::1]:4316/overlay/lower-third width=1920\n"
            "add \"Lower Thirds (zintrax)\" to \"Lower Thirds\"\n"
            "fit \"Lower Thirds (zintrax)\" at 0,0 type 2 bounds 1280x720\n"
            "log info Klart: Voved, Lower Thirds (webbläsarkälla från http://[::1]:4316)\n"
            "references left 0\n");

  // A second run updates in place: no new scene, source or scene item.
  const auto again = scenario(script, "again");
  // The log also holds the first run, which does create things, so it is cut at the last click and
  // only what follows is judged.
  const auto second = again.substr(again.rfind("-- click"));
  EXPECT_EQ(second.find("create "), std::string::npos) << second;
  EXPECT_EQ(second.find("add "), std::string::npos) << second;
  EXPECT_NE(second.find("update browser_source \"Voved (zintrax)\""), std::string::npos) << second;
  EXPECT_NE(second.find("update browser_source \"Lower Thirds (zintrax)\""), std::string::npos) << second;
}

TEST_F(ObsScriptInLua, ModesAddressesAndConflicts) {
  const auto script = write_script(std::nullopt);
  struct Case {
    std::string name;
    std::vector<std::string> lines;  // each must appear, in this order
  } cases[] = {
      {"ndi",
       {"create ndi_source \"Voved (zintrax)\" ndi_source_name=KYRKAN (Voved (zintrax))\n",
        "create ndi_source \"Lower Thirds (zintrax)\" ndi_fix_alpha=true ndi_source_name=KYRKAN (Voved Lower Thirds)\n",
        "log info Klart: Voved, Lower Thirds (NDI)\n"}},
      // An OBS without the module of a kind would make placeholders that show nothing: the script
      // makes none and says what is missing instead of "Klart".
      {"no-ndi-plugin",
       {"log warning Den här OBS saknar NDI-källor (pluginet DistroAV) och kan inte visa \"Lower Thirds (zintrax)\"; "
        "inget skapades för scenen \"Lower Thirds\".\n",
        "log warning Inget skapades: den här OBS saknar NDI-källor (pluginet DistroAV). Installera det i OBS eller "
        "välj Webbläsarkälla under \"Så tar OBS emot bilden\".\n"}},
      {"no-browser-plugin",
       {"log warning Den här OBS saknar webbläsarkällor (obs-browser) och kan inte visa \"Voved (zintrax)\"; "
        "inget skapades för scenen \"Voved\".\n",
        "log warning Den här OBS saknar webbläsarkällor (obs-browser) och kan inte visa \"Lower Thirds (zintrax)\"; "
        "inget skapades för scenen \"Lower Thirds\".\n",
        "log warning Inget skapades: den här OBS saknar webbläsarkällor (obs-browser). Installera det i OBS eller "
        "välj NDI under \"Så tar OBS emot bilden\".\n"}},
      // Neither kind: the advice names what to install instead of sending the operator round.
      {"no-plugins",
       {"log warning Inget skapades: den här OBS saknar både webbläsarkällor (obs-browser) och NDI-källor "
        "(pluginet DistroAV). Installera OBS Studio från obsproject.com (där ingår obs-browser) eller DistroAV, "
        "starta om OBS och klicka igen.\n"}},
      {"nothing-chosen",
       {"log warning Inget skapades: kryssa i \"Skapa helskärm\" eller \"Skapa lower thirds\" först.\n"}},
      {"conflicts",
       {"log warning Namnet \"Voved\" används redan av en källa som inte är en scen; hoppar över.\n",
        "log warning Källan \"Lower Thirds (zintrax)\" finns redan men är av typen color_source",
        "log warning Inget skapades. Läs meddelandena ovan.\n"}},
      {"address",
       {"url=http://192.168.1.5:4316/overlay ", "url=HTTPS://kyrkan.example/overlay ",
        "url=http://127.0.0.1:4316/overlay "}},
      {"auto",
       {"-- finished loading\ncreate scene \"Lower Thirds\"\n",
        "log info Klart: Lower Thirds (webbläsarkälla från http://127.0.0.1:4316)\n"
        "-- finished loading, auto_create off\nreferences left 0\n"}},
  };
  for (const auto& c : cases) {
    const auto output = scenario(script, c.name);
    // Each search begins where the previous match ended, which is what enforces the order: a
    // 40-character line found at 100 makes the next search start at 140. A line that is missing
    // leaves the position alone, so the remaining ones are still checked and reported.
    std::size_t at = 0;
    for (const auto& line : c.lines) {
      const auto found = output.find(line, at);
      EXPECT_NE(found, std::string::npos) << c.name << ": " << line << "\n" << output;
      if (found != std::string::npos) at = found + line.size();
    }
  }
  // When nothing could be made, the log must neither show a creation nor claim success with
  // "Klart".
  for (const char* nothing_made : {"conflicts", "no-ndi-plugin", "no-browser-plugin", "no-plugins", "nothing-chosen"}) {
    const auto output = scenario(script, nothing_made);
    EXPECT_EQ(output.find("create "), std::string::npos) << nothing_made << "\n" << output;
    EXPECT_EQ(output.find("Klart"), std::string::npos) << nothing_made << "\n" << output;
    // "Read the messages above" only where there are messages above.
    const auto read_above = output.find("Läs meddelandena ovan");
    if (read_above != std::string::npos) {
      EXPECT_NE(output.rfind("log warning", read_above - 20), std::string::npos) << nothing_made << "\n" << output;
    }
    // Has effect only where both kinds are missing: there the advice to choose the other kind
    // would lead nowhere. In the other scenarios the inner find gives npos, a search from npos
    // finds nothing, and the check passes.
    EXPECT_EQ(output.find("Installera det i OBS eller välj", output.find("saknar både")), std::string::npos)
        << nothing_made;
  }
  // Creation at start-up belongs to the finished-loading event; any other event from OBS must not
  // set it off.
  EXPECT_EQ(scenario(script, "auto").find("-- other event\ncreate"), std::string::npos);
}

}  // namespace
}  // namespace zx::api
