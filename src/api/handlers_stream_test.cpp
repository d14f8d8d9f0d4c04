// The hardware, stream, room and camera routes through the real server on loopback.
#include "api/handlers_stream.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <mutex>
#include <thread>

#include "api/records.h"
#include "api/test_fixture.h"
#include "core/child_process.h"
#include "core/testing/temp_data_dir.h"
#include "http/testing/test_client.h"
#include "mixer/mixer_control.h"
#include "mixer/testing/x32_peer.h"
#include "video/camera_frames.h"
#include "video/hardware.h"
#include "video/sources.h"
#include "video/test_support.h"

namespace zx::api {
namespace {

using http::testing::raw_request;
using http::testing::RawClient;
using http::testing::RawReply;
using testing::LiveFixture;

// The fixture's `ask`, with the body before the headers as these tests pass them.
RawReply ask_stream(std::uint16_t port, std::string_view method, std::string_view target,
             std::optional<std::string_view> body = std::nullopt,
             const std::vector<std::pair<std::string, std::string>>& headers = {}, bool with_host = true) {
  return testing::ask(port, method, target, headers, body, with_host);
}

// GoogleTest builds a new object for each test, so every test starts its own server in SetUp. The
// steps inside one test share that server's state, and most tests rely on their order.
struct StreamRoutes : ::testing::Test {
  // GoogleTest constructs fixtures without arguments, so the default value serves the ordinary
  // tests, and a derived fixture passes false to run the same routes with no data folder.
  explicit StreamRoutes(bool with_data = true) : f({}, {}, with_data) {}
  LiveFixture f;
  std::uint16_t port = 0;
  void SetUp() override {
    // The pages are given Host values of every kind, to see what they make of them.
    f.accepts_host_name = [](std::string_view) { return true; };
    // The port is 0 until the server runs, so no request can be made before this. The Host rule is
    // set first, so that it already holds for the first request.
    port = f.start();
  }
  RawReply get(std::string_view target) { return ask_stream(port, "GET", target); }
  RawReply post(std::string_view target, std::string_view body) { return ask_stream(port, "POST", target, body); }
  std::string error_of(const RawReply& reply) { return reply.body; }
};

// The message is put in unescaped, so it must hold no double quote, backslash or control
// character. The expected texts quote field names with «» and therefore fit.
std::string stream_error_body(std::string_view message) { return "{\"error\":\"" + std::string(message) + "\"}"; }

// Answers are compared with this as text, so the order of the fields and the absence of spaces
// count as much as the values.
constexpr std::string_view kDefaults =
    R"({"decklink_input":"DeckLink Mini Recorder","sdi_output":"DeckLink Mini Monitor","x32_audio":"X-USB","x32":"","ndi":"on"})";

TEST_F(StreamRoutes, HardwareIsReadMergedSavedAndApplied) {
  auto reply = get("/api/hardware");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(testing::without_versions(reply.body), kDefaults);
  // Reading answers the defaults without creating the file; only the POST below brings it into
  // being.
  EXPECT_FALSE(std::filesystem::exists(f.data / "hardware.json"));

  reply = post("/api/hardware", "");  // saves the defaults and applies them
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(testing::without_versions(reply.body), kDefaults);
  EXPECT_TRUE(std::filesystem::exists(f.data / "hardware.json"));

  // The fields come in another order than in the answer, and x32 and ndi are left out, so the
  // reply shows both the fixed order and the merge with what was saved before.
  reply = post("/api/hardware", R"({"decklink_input":" DeckLink Duo ","x32_audio":"","sdi_output":""})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(testing::without_versions(reply.body),
            R"({"decklink_input":" DeckLink Duo ","sdi_output":"","x32_audio":"","x32":"","ndi":"on"})");
  // The same value has two forms: the file and the answer keep " DeckLink Duo " with its spaces,
  // while the stream gets the trimmed name. An empty x32_audio becomes silent sound, and an empty
  // sdi_output leaves the field out of the status.
  auto status = get("/api/stream/status").body;
  EXPECT_NE(status.find(R"("video":{"kind":"decklink","device":"DeckLink Duo"},"audio":{"kind":"silent"})"),
            std::string::npos)
      << status;
  EXPECT_EQ(status.find("sdi_output"), std::string::npos);

  reply = post("/api/hardware", R"({"x32_audio":"-i"})");  // refused by the stream's rule: nothing saved
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, stream_error_body("ogiltig ljudkälla"));
  EXPECT_EQ(testing::without_versions(get("/api/hardware").body),
            R"({"decklink_input":" DeckLink Duo ","sdi_output":"","x32_audio":"","x32":"","ndi":"on"})");

  // Only the flag is set, so the server believes a broadcast is running although no encoder was
  // started. The lock is a temporary that is released at the end of the statement; held any
  // longer, it would block the requests that follow.
  f.context.stream->state.lock()->running = true;
  // Here the order differs from the "-i" case: the value itself is valid, so it is saved, and only
  // then does the running stream refuse to change its sound. The answer is an error, yet the next
  // read shows hw:1.
  reply = post("/api/hardware", R"({"x32_audio":"hw:1"})");
  EXPECT_EQ(reply.body, stream_error_body("stoppa sändningen innan du byter källa eller fördröjning"));
  EXPECT_NE(get("/api/hardware").body.find(R"("x32_audio":"hw:1")"), std::string::npos);
  f.context.stream->state.lock()->running = false;

  reply = post("/api/hardware", R"({"x32": 5})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, stream_error_body("«x32»: 5 passar inte här – ange en text"));
}

// A hardware request changes only the stream settings of the fields it names: the mixer's address
// alone leaves the broadcast's sound, SDI output, video and files as they are (the stored DeckLink
// and "X-USB" defaults would give a dead encoder on this machine), also while it runs.
TEST_F(StreamRoutes, AHardwareRequestChangesOnlyWhatItNames) {
  // Both values are set through the stream's own route first, so that a hardware request that
  // rebuilt the stream settings from the file would visibly lose them.
  const auto before_config = post("/api/stream/config", R"({"backup":false,"audio_delay_ms":50})");
  ASSERT_EQ(before_config.status, 200) << before_config.body;
  const auto before = get("/api/stream/status").body;
  ASSERT_EQ(post("/api/hardware", R"({"x32":"demo"})").status, 200);
  ASSERT_EQ(post("/api/hardware", R"({"ndi":"off"})").status, 200);
  const auto after = get("/api/stream/status").body;
  // Each part would change if the stored defaults were applied: "X-USB" would replace the silent
  // sound and the stored DeckLink input would replace /dev/video0.
  for (const char* part : {R"("audio":{"kind":"silent"})", R"("backup":false)", R"("audio_delay_ms":50)",
                           R"("video":{"kind":"capture","device":"/dev/video0"})"}) {
    EXPECT_NE(after.find(part), std::string::npos) << part << "\n" << after;
  }
  EXPECT_EQ(after.find("sdi_output"), std::string::npos) << after;
  // The file and the stream differ on purpose here: the file holds the default sound device, while
  // the stream stays silent because no request has named x32_audio.
  EXPECT_EQ(video::read_hardware(f.data)->x32_audio, "X-USB");  // saved all the same

  // The sound device named alone changes the sound only.
  ASSERT_EQ(post("/api/hardware", R"({"x32_audio":"hw:1"})").status, 200);
  const auto sound = get("/api/stream/status").body;
  EXPECT_NE(sound.find(R"("audio":{"kind":"device","device":"hw:1"})"), std::string::npos) << sound;
  EXPECT_EQ(sound.find("sdi_output"), std::string::npos) << sound;
  EXPECT_NE(sound.find(R"("backup":false)"), std::string::npos) << sound;

  // A running stream refuses a new sound device, but a body with x32 alone asks nothing of the
  // stream and so must still be answered 200.
  f.context.stream->state.lock()->running = true;
  EXPECT_EQ(post("/api/hardware", R"({"x32":"demo"})").status, 200);
  f.context.stream->state.lock()->running = false;
}

TEST_F(StreamRoutes, AnUnreadableHardwareFileIsNeverWrittenOver) {
  // The JSON is well formed but ndi is a number where a text belongs, so the file cannot be read
  // as settings. The temporary ofstream is closed at the end of the statement, so the text is on
  // disk before the first request.
  std::ofstream(f.data / "hardware.json") << "{\"ndi\": 1}";
  EXPECT_EQ(testing::without_versions(get("/api/hardware").body), kDefaults);
  // A merge needs the stored values. With none to be had, saving would replace the operator's file
  // with defaults plus x32, so the request is refused and the bytes must stay as they were. A
  // plain read still answers the defaults.
  const auto reply = post("/api/hardware", R"({"x32":"demo"})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_NE(reply.body.find("kunde inte läsa hardware.json: invalid type"), std::string::npos) << reply.body;
  EXPECT_EQ(zx::testing::TempDataDir::read(f.data / "hardware.json"), "{\"ndi\": 1}");
}

TEST_F(StreamRoutes, AMixerAddressInTheBodyReconnectsTheMixerAfterTheSave) {
  mixer::testing::X32Peer peer;
  // Each call takes the lock, copies the mode and lets go, so the mixer's state is never held
  // while a request is under way.
  const auto mode = [&] { return f.context.mixer->state.lock()->mode; };
  // Falls back to default settings when nothing can be read, so the checks on it need no separate
  // test for an empty result.
  const auto stored = [&] { return video::read_hardware(f.data).value_or(video::ChurchHardware{}); };

  // Only a body that holds "x32" touches the mixer, whatever the file says.
  ASSERT_EQ(post("/api/hardware", R"({"x32":"demo"})").status, 200);
  EXPECT_EQ(mode(), mixer::MixerMode::Demo);
  // Switches the mixer off behind the back of the file, which still says "demo". If a body without
  // x32 made the server reconnect from the file, the mode would go back to Demo in the loop below.
  ASSERT_TRUE(mixer::connect_mixer(*f.context.mixer, "off"));
  for (const std::string_view body : {"", R"({"decklink_input":"Kort 2"})"}) {
    SCOPED_TRACE(body);
    ASSERT_EQ(post("/api/hardware", body).status, 200);
    EXPECT_EQ(mode(), mixer::MixerMode::Off);
  }

  // The address is saved as written and the mixer's client talks to the console there.
  const std::string address = " " + peer.address() + " ";
  auto reply = post("/api/hardware", R"({"x32":")" + address + R"("})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find(R"("x32":")" + address + '"'), std::string::npos) << reply.body;
  EXPECT_EQ(mode(), mixer::MixerMode::Live);
  EXPECT_EQ(f.context.mixer->state.lock()->host, peer.address());
  // The mode alone shows only what the server believes. The peer's own record proves that a
  // message reached the console, and that the first one was /info. The wait is needed because it
  // arrives on its own time.
  EXPECT_TRUE(peer.wait_until([](const auto& received) {
    return !received.empty() && received.front().message && received.front().message->address == "/info";
  }));

  // A refused request saves nothing, sets nothing up and leaves the mixer with the console,
  // whichever of its fields is refused.
  const auto file_before = zx::testing::TempDataDir::read(f.data / "hardware.json");
  const auto stream_before = get("/api/stream/status").body;
  const std::string long_address(81, '1');
  const struct {
    std::string body;
    std::string_view error;
  } refusals[] = {
      {R"({"x32":"a/b"})", "ogiltig X32-adress"},
      {R"({"x32":"a/b","decklink_input":"Kort 3"})", "ogiltig X32-adress"},
      {R"({"x32":")" + long_address + R"("})", "ogiltig X32-adress"},
      {R"({"x32":"127.0.0.1:x","decklink_input":"Kort 4"})", "kunde inte tolka X32-adress 127.0.0.1:x"},
      {R"({"x32":"demo","x32_audio":"-i"})", "ogiltig ljudkälla"},
      {R"({"decklink_input":"-f lavfi"})", "ogiltig DeckLink-källa"},
      {R"({"sdi_output":"a..b","x32":"demo"})", "ogiltig SDI-utgång"},
      {R"({"decklink_input":"Kort\u0001","ndi":"off"})", "ogiltig DeckLink-källa"},
  };
  // Each round compares the whole file, the whole stream status and the mixer's mode and host, so
  // a change made before the refusal shows up whichever part it touched. No round depends on the
  // one before, since none may change anything.
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.body);
    reply = post("/api/hardware", refusal.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, stream_error_body(refusal.error));
    EXPECT_EQ(zx::testing::TempDataDir::read(f.data / "hardware.json"), file_before);
    EXPECT_EQ(get("/api/stream/status").body, stream_before);
    EXPECT_EQ(mode(), mixer::MixerMode::Live);
    EXPECT_EQ(f.context.mixer->state.lock()->host, peer.address());
  }

  // "off" in any case switches mixer control off; the file keeps the text as written.
  reply = post("/api/hardware", R"({"x32":" OFF ","x32_audio":"hw:1"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(mode(), mixer::MixerMode::Off);
  EXPECT_EQ(stored().x32, " OFF ");
  // The stored text is not empty, yet it resolves to no address: "off" is recognised when the
  // settings are used, not when they are saved.
  EXPECT_FALSE(video::resolve_x32_address(stored()));
}

// The hardware settings and a gain request's host change the same file: each keeps the other's change.
TEST_F(StreamRoutes, HardwareAndMixerAddressChangesNeverLoseEachOther) {
  constexpr int kRounds = 12;
  // One thread changes only the mixer's host and the other only the DeckLink input. Both routes
  // read the file, change one field and write it back, so without a shared order one could write
  // an old copy over the other's change.
  std::thread hosts([&] {
    for (int i = 0; i < kRounds; ++i) {
      const auto reply = ask_stream(port, "POST", "/api/mixer/gain", i % 2 == 0 ? R"({"host":"demo"})" : R"({"host":"off"})");
      EXPECT_EQ(reply.status, 200) << reply.body;
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    const auto reply = post("/api/hardware", R"({"decklink_input":"Kort )" + std::to_string(i) + R"("})");
    EXPECT_EQ(reply.status, 200) << reply.body;
  }
  // Both writers must be finished before the file is read. The last round is 11, so the file must
  // say "Kort 11", and since 11 is odd the last host sent was "off".
  hosts.join();
  const auto saved = video::read_hardware(f.data);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->decklink_input, "Kort " + std::to_string(kRounds - 1));
  // The gain route stores "off" as an empty text, unlike the hardware route, which keeps the text
  // as written.
  EXPECT_EQ(saved->x32, "");  // the last host was "off"
}

// A gain request's host and the hardware settings' mixer address, changed at the same moment:
// afterwards the file and the running mixer name the same console, whichever came last.
TEST_F(StreamRoutes, RacingMixerAddressesLeaveTheFileAndTheMixerAgreeing) {
  constexpr int kRounds = 40;
  for (int i = 0; i < kRounds; ++i) {
    // The two requests always ask for opposite things, and the roles change every round: in round
    // 0 the gain request asks for demo and the hardware request for off, in round 1 the reverse.
    // Neither route can then pass by always winning.
    const bool gain_demo = i % 2 == 0;
    std::thread gain([&] {
      const auto reply = ask_stream(port, "POST", "/api/mixer/gain", gain_demo ? R"({"host":"demo"})" : R"({"host":"off"})");
      EXPECT_EQ(reply.status, 200) << reply.body;
    });
    const auto reply = post("/api/hardware", gain_demo ? R"({"x32":"off"})" : R"({"x32":"demo"})");
    EXPECT_EQ(reply.status, 200) << reply.body;
    // Both requests must be answered before the comparison, or the file could be read between one
    // request's save and its change of the mixer. The thread also refers to gain_demo, which lives
    // only to the end of the round.
    gain.join();
    const auto saved = video::read_hardware(f.data);
    ASSERT_TRUE(saved);
    const auto mode = f.context.mixer->state.lock()->mode;
    // Which request won is left open. The expected mode is worked out from the saved address: one
    // that resolves means Demo, none means Off. Saving and connecting in different orders for the
    // two requests would break this.
    EXPECT_EQ(mode, video::resolve_x32_address(*saved) ? mixer::MixerMode::Demo : mixer::MixerMode::Off)
        << "round " << i << ": the file says «" << saved->x32 << "»";
  }
}

struct StreamRoutesWithoutData : StreamRoutes {
  StreamRoutesWithoutData() : StreamRoutes(false) {}
};

// With nowhere to save, the answer is read back as the defaults even though the status right after
// shows "Kort 2" in use. A caller can't tell from this answer what was applied.
TEST_F(StreamRoutesWithoutData, HardwareAppliesButAnswersTheDefaults) {
  const auto reply = post("/api/hardware", R"({"decklink_input":"Kort 2"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(testing::without_versions(reply.body), kDefaults);
  EXPECT_NE(get("/api/stream/status").body.find(R"("video":{"kind":"decklink","device":"Kort 2"})"),
            std::string::npos);
  // The HLS files live under the data folder, so without one the route answers with this error
  // instead of saying that the stream has not started.
  EXPECT_EQ(get("/live/stream.m3u8").body, stream_error_body("ingen datamapp"));
  // The mixer follows the body all the same.
  ASSERT_EQ(post("/api/hardware", R"({"x32":"demo"})").status, 200);
  EXPECT_EQ(f.context.mixer->state.lock()->mode, mixer::MixerMode::Demo);
}

TEST_F(StreamRoutes, ConfigurationAndCut) {
  // An empty body counts as a request that changes nothing and is answered with the status. The
  // cut route below treats an empty body as unreadable instead.
  auto reply = post("/api/stream/config", "");
  ASSERT_EQ(reply.status, 200);
  // The first 40 characters end inside the name of the uptime field, so the check fixes the order
  // of the first fields without depending on a time.
  EXPECT_EQ(reply.body.substr(0, 40), R"({"ffmpeg":true,"running":false,"uptime_s)");

  // The port is written as 0050 and comes back as 50: the multicast address is parsed and written
  // anew, not stored as text.
  reply = post("/api/stream/config", R"({"fps": 25, "encoder": "mjukvara", "multicast": "udp://239.1.1.1:0050"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find(R"("fps":25)"), std::string::npos);
  EXPECT_NE(reply.body.find(R"("multicast":"udp://239.1.1.1:50")"), std::string::npos);

  // The body with "vaapi" also holds a valid fps of 50; the check after the loop finds 25, so one
  // bad field refuses the whole request. Cameras 0 and 4 fit the number type and fail the camera
  // rule, while 256 is beyond 255 and already fails when the field is read.
  const struct {
    std::string_view target;
    std::string_view body;
    std::uint16_t status;
    std::string expected;
  } cases[] = {
      {"/api/stream/config", R"({"fps": "30"})", 400,
       stream_error_body("«fps»: texten «30» passar inte här – ange ett heltal från 0 till 4294967295")},
      {"/api/stream/config", R"({"encoder": "vaapi", "fps": 50})", 400,
       stream_error_body("kodaren ska vara libx264, h264_nvenc, h264_qsv eller h264_amf")},
      {"/api/stream/cut", "", 400, stream_error_body("begäran kunde inte läsas (rad 1, kolumn 0) – ladda om sidan och försök igen")},
      {"/api/stream/cut", R"({"camera": 0})", 400, stream_error_body("kameran ska vara 1, 2 eller 3")},
      {"/api/stream/cut", R"({"camera": 4})", 400, stream_error_body("kameran ska vara 1, 2 eller 3")},
      {"/api/stream/cut", R"({"camera": 256})", 400,
       stream_error_body("«camera»: 256 ligger utanför det tillåtna – ange ett heltal från 0 till 255")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    reply = post(c.target, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.expected);
  }
  EXPECT_NE(get("/api/stream/status").body.find(R"("fps":25)"), std::string::npos);  // nothing more changed

  reply = post("/api/stream/cut", R"({"camera": 3})");
  ASSERT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find(R"("active_camera_id":3)"), std::string::npos);
  EXPECT_NE(reply.body.find(R"("id":3,"label":"Kamera 3 – Mobil Lovsång","source":{"kind":"srt","port":9002},"video_delay_ms":0,"on_air":true})"),
            std::string::npos);
  // The answer is only text, so the value that the stream itself reads is checked too.
  EXPECT_EQ(f.context.stream->active_camera->load(), 3u);
}

// The stream's numbers are clamped, never refused, and a value kept otherwise than asked is
// named in the answer, cameras' delays too.
TEST_F(StreamRoutes, ConfigurationNamesWhatItKeptOtherwiseThanAsked) {
  auto reply = post("/api/stream/config", R"({"width": 1000000000, "fps": 0, "audio_delay_ms": -5})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto body = nlohmann::json::parse(reply.body);
  // The kept width and fps are taken from the status, so the expected sentences follow the limits
  // without repeating them here. Only the delay has a fixed result: -5 becomes 0.
  const auto status = nlohmann::json::parse(get("/api/stream/status").body);
  ASSERT_TRUE(body.contains("adjusted")) << reply.body;
  EXPECT_EQ(body["adjusted"], nlohmann::json({"bredd 1000000000 sparades som " + status["width"].dump(),
                                              "bilder/s 0 sparades som " + status["fps"].dump(),
                                              "ljudfördröjning (ms) -5 sparades som 0"}));
  EXPECT_EQ(status["audio_delay_ms"], 0);
  // The list belongs to the answer of the change that caused it; a later status poll does not
  // repeat it.
  EXPECT_FALSE(status.contains("adjusted"));

  // All three cameras are sent, but only the first has a delay out of range, so the list must hold
  // exactly one entry and name camera 1.
  reply = post("/api/stream/config", R"({"cameras": [{"id": 1, "label": "A", "source": {"kind": "test"}, "video_delay_ms": 100000},)"
                                     R"({"id": 2, "label": "B", "source": {"kind": "test"}, "video_delay_ms": 0},)"
                                     R"({"id": 3, "label": "C", "source": {"kind": "test"}, "video_delay_ms": 0}]})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  body = nlohmann::json::parse(reply.body);
  ASSERT_TRUE(body.contains("adjusted")) << reply.body;
  EXPECT_EQ(body["adjusted"].size(), 1u);
  // A search from the end limited to position 0 finds the text only at the very start, so this
  // checks the beginning of the sentence and leaves the kept value open.
  EXPECT_EQ(body["adjusted"][0].get<std::string>().rfind("kamera 1 fördröjning (ms) 100000 sparades som ", 0), 0u) << reply.body;

  reply = post("/api/stream/config", R"({"fps": 25})");
  ASSERT_EQ(reply.status, 200);
  EXPECT_FALSE(nlohmann::json::parse(reply.body).contains("adjusted")) << reply.body;
}

// Phones and TVs poll the status all the time. A restore that holds the store gate for its swap
// does not hold them up: the status reads none of the stores it swaps. A poll that finds the
// stream's state held waits for it and then answers the state as it was left.
TEST_F(StreamRoutes, StatusPollsAreAnsweredWhileARestoreHoldsTheStoreGate) {
  // Taken while the gate is open, this reply is the measure for those below: nothing changes the
  // stream in between, so the bodies must be equal.
  const auto open = get("/api/stream/status");
  ASSERT_EQ(open.status, 200);
  {
    // The gate stays closed for as long as this object lives, that is to the end of the block. The
    // timeout turns a poll that waits for the gate into a failed test instead of a hang.
    auto closed = f.context.gate->close();
    RawClient client(port);
    client.set_timeout(std::chrono::seconds(10));
    for (const char* target : {"/api/stream/status", "/api/stream/status?t=1"}) {
      client.send(raw_request("GET", target));
      auto reply = client.read_reply();
      ASSERT_TRUE(reply) << target << " got no answer while the gate was closed";
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->header("Content-Type"), open.header("Content-Type"));
      EXPECT_EQ(reply->body, open.body);
    }
  }
  // Declared outside the block below, because the connection must outlive the lock: the request is
  // sent inside and the answer read after it.
  RawClient client(port);
  {
    auto state = f.context.stream->state.lock();
    state->fps = 24;
    // The request goes out while the test holds the state. Reading the reply here would hang,
    // since the server waits for that lock. Once the block ends the answer must show 24, the value
    // written under the lock.
    client.send(raw_request("GET", "/api/stream/status"));
  }
  auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->body.find(R"("fps":24)"), std::string::npos) << reply->body;
}

TEST_F(StreamRoutes, RoomNotices) {
  // Exactly at the limit: 200 characters are accepted, and the case that adds one more x is
  // refused.
  const std::string text200(200, 'x');
  // The cases run in order against one list, so each expected list includes what earlier ones
  // left. A new notice replaces the room's old one and goes last: "FIKA" with "Tårta" moves fika
  // behind lekrum. A notice with neither text nor child removes the room's entry. An empty
  // expected text means that only the status is checked.
  const struct {
    std::string body;
    std::uint16_t status;
    std::string expected;
  } cases[] = {
      {R"({"room": " Fika ", "text": " Kaffe finns ", "child": "  "})", 200,
       R"({"notices":[{"child":null,"room":"fika","text":"Kaffe finns"}]})"},
      {R"({"room": "lekrum", "text": "", "child": " 12 "})", 200,
       R"({"notices":[{"child":null,"room":"fika","text":"Kaffe finns"},{"child":"12","room":"lekrum","text":""}]})"},
      {R"({"room": "FIKA", "text": "Tårta"})", 200,
       R"({"notices":[{"child":"12","room":"lekrum","text":""},{"child":null,"room":"fika","text":"Tårta"}]})"},
      {R"({"room": "lekrum", "text": " "})", 200, R"({"notices":[{"child":null,"room":"fika","text":"Tårta"}]})"},
      {R"({"room": "hall", "text": ")" + text200 + R"("})", 200, ""},
      {R"({"room": "hall", "text": ")" + text200 + R"(x"})", 400, stream_error_body("meddelandet är för långt")},
      {R"({"room": "hall", "text": "å)" + std::string(199, 'x') + R"("})", 200, ""},  // characters, not bytes
      {R"({"room": "hall", "text": ")" + std::string(201, 'x').replace(0, 1, "å") + R"("})", 400,
       stream_error_body("meddelandet är för långt")},
      {R"({"room": "hall", "text": ")" +
           [] {
             std::string t;
             // 200 characters that take 400 bytes in UTF-8, so the text is at the limit when
             // counted in characters and far over it in bytes.
             for (int i = 0; i < 200; ++i) t += "å";
             return t;
           }() +
           R"("})",
       200, ""},
      {R"({"room": "hall", "text": ")" +
           [] {
             std::string t;
             // 101 characters make 202 bytes, just past 200, which catches a limit counted in
             // bytes.
             for (int i = 0; i < 101; ++i) t += "å";
             return t;
           }() +
           R"("})",
       200, ""},
      {R"({"room": "hall", "text": "a\tb"})", 400,
       stream_error_body("meddelandet får inte innehålla styrtecken, riktningstecken eller osynliga tecken: ta bort "
                         "dem och försök igen")},
      {R"({"room": "hall", "text": "a\u0085b"})", 400,
       stream_error_body("meddelandet får inte innehålla styrtecken, riktningstecken eller osynliga tecken: ta bort "
                         "dem och försök igen")},
      {R"({"room": "hall", "text": "a\u202Eb"})", 400,
       stream_error_body("meddelandet får inte innehålla styrtecken, riktningstecken eller osynliga tecken: ta bort "
                         "dem och försök igen")},
      {R"({"room": "hall", "text": "a\u2067b\u2069"})", 400,
       stream_error_body("meddelandet får inte innehålla styrtecken, riktningstecken eller osynliga tecken: ta bort "
                         "dem och försök igen")},
      {R"({"room": "lekrum", "text": "", "child": "1\u202E2"})", 400,
       stream_error_body("barnnumret får inte innehålla styrtecken, riktningstecken eller osynliga tecken: ta bort dem "
                         "och försök igen")},
      {R"({"room": "hall", "text": "", "child": "123456789012"})", 200, ""},
      {R"({"room": "hall", "text": "", "child": "1234567890123"})", 400, stream_error_body("barnnumret är för långt")},
      {R"({"room": "hall", "text": "", "child": "12\n"})", 200, ""},  // trimmed first
      {R"({"room": "hall", "text": "", "child": "1\u00012"})", 400,
       stream_error_body("barnnumret får inte innehålla styrtecken, riktningstecken eller osynliga tecken: ta bort dem "
                         "och försök igen")},
      {R"({"room": "hall", "text": "", "child": "åååååååååååå"})", 200, ""},
      {R"({"room": "hall", "text": "", "child": "ååååååååååååå"})", 400, stream_error_body("barnnumret är för långt")},
      {R"({"room": "hall", "text": "", "child": "12"})", 200, ""},
      {R"({"room": "kyrka", "text": "x"})", 400, stream_error_body("rummet ska vara fika, lekrum, foaje eller hall")},
      {R"({"room": "fika"})", 400, stream_error_body("«text» saknas – fyll i fältet och försök igen")},
      {"", 400, stream_error_body("begäran kunde inte läsas (rad 1, kolumn 0) – ladda om sidan och försök igen")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto reply = post("/api/rooms/notices", c.body);
    EXPECT_EQ(reply.status, c.status);
    if (!c.expected.empty()) { EXPECT_EQ(reply.body, c.expected); }
  }
  // Only the last accepted notice for each room remains. The hall was written many times and ends
  // with child 12 and no text; the refused requests left no trace, and lekrum is still gone since
  // its removal.
  const auto list = get("/api/rooms/notices");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.body, R"({"notices":[{"child":null,"room":"fika","text":"Tårta"},{"child":"12","room":"hall","text":""}]})");
}

TEST_F(StreamRoutes, CameraFrames) {
  // A picture has four bytes for each pixel, so 320 × 180 gives 230400 bytes. The smaller bodies
  // are cut from the front of this one.
  const std::string frame(320 * 180 * 4, '\x7f');
  // Each case breaks one rule while the rest hold. The width 1281 comes with its full 5124 bytes,
  // so only the size limit can refuse it. The width 4294967297 is 2^32 + 1: cut down to 32 bits it
  // would be 1, and the four bytes sent would then fit.
  const struct {
    std::string target;
    std::size_t bytes;
    std::uint16_t status;
    std::string expected;
  } cases[] = {
      {"/api/camera/frame", 4, 400, stream_error_body("ange ?slot=2 eller 3")},
      {"/api/camera/frame?slot=x", 4, 400, stream_error_body("ange ?slot=2 eller 3")},
      {"/api/camera/frame?slot=256&w=1&h=1", 4, 400, stream_error_body("ange ?slot=2 eller 3")},
      {"/api/camera/frame?slot=2", 4, 400, stream_error_body("bildrutan ska vara högst 1280×720")},
      {"/api/camera/frame?slot=4&w=1&h=1", 4, 400, stream_error_body("kameran ska vara 1, 2 eller 3")},
      {"/api/camera/frame?slot=2&w=1281&h=1", 1281 * 4, 400, stream_error_body("bildrutan ska vara högst 1280×720")},
      {"/api/camera/frame?slot=2&w=320&h=180", 100, 400, stream_error_body("bildrutan har fel antal pixlar")},
      {"/api/camera/frame?slot=2&w=4294967297&h=1", 4, 400, stream_error_body("bildrutan ska vara högst 1280×720")},
      {"/api/camera/frame?slot=1&w=1&h=1", 4, 200, R"({"ok":true,"slot":1})"},
      {"/api/camera/frame?slot=3&w=320&h=180", frame.size(), 200, R"({"ok":true,"slot":3})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto reply = post(c.target, std::string_view(frame).substr(0, c.bytes));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.expected);
  }
  // The list counts from 0, so index 1 is slot 2 and index 2 is slot 3. Every request for slot 2
  // was refused, so nothing may be stored there.
  EXPECT_FALSE((*f.context.stream->web_frames)[1].pixels);
  ASSERT_TRUE((*f.context.stream->web_frames)[2].pixels);
  EXPECT_EQ((*f.context.stream->web_frames)[2].pixels->at(0), 0x7f);
}

TEST_F(StreamRoutes, PagesSettleTheirArguments) {
  auto page = get("/camera?slot=3");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<title>Kamera 3</title>"), std::string::npos);
  EXPECT_NE(page.body.find("?mode=caller"), std::string::npos);
  EXPECT_NE(page.body.find(":9002?mode=caller"), std::string::npos);
  EXPECT_NE(page.body.find("<h1>Kamera 3 – Mobil Lovsång</h1>"), std::string::npos);
  EXPECT_NE(page.body.find("http://127.0.0.1/camera?slot=3"), std::string::npos);
  EXPECT_NE(page.body.find("const slot = 3;"), std::string::npos);

  // Without a usable slot the page falls back to camera 2 instead of failing. Slot 1 does so too,
  // although it is a real camera, and the port in the address follows the slot: 9001 for 2, 9002
  // for 3.
  for (const char* target : {"/camera", "/camera?slot=9", "/camera?slot=1", "/camera?slot=x"}) {
    page = get(target);
    EXPECT_NE(page.body.find("const slot = 2;"), std::string::npos) << target;
    EXPECT_NE(page.body.find(":9001?mode=caller"), std::string::npos) << target;
  }
  // The page writes its own address from the Host header. With no such header it has to use a
  // fixed local address with the port.
  page = ask_stream(port, "GET", "/camera?slot=2", std::nullopt, {}, /*with_host=*/false);
  EXPECT_NE(page.body.find("http://127.0.0.1:4316/camera?slot=2"), std::string::npos);
  // The Host text ends up inside the page, and the fixture accepts any name, so this one reaches
  // the template. It must appear escaped, never as a tag. The helper's own Host is turned off so
  // that only this one is sent.
  page = ask_stream(port, "GET", "/camera?slot=2", std::nullopt, {{"Host", "\"><script>x</script>"}}, false);
  EXPECT_EQ(page.body.find("<script>x"), std::string::npos);
  EXPECT_NE(page.body.find("&quot;&gt;&lt;script&gt;x"), std::string::npos);

  // The name is matched without regard to case, but not trimmed: %20fika is decoded to a name with
  // a leading space and falls back to the foyer. So does hall, which can have notices but has no
  // page of its own here.
  const struct {
    const char* target;
    const char* title;
    const char* id;
  } rooms[] = {
      {"/tv", "TV Foajé", "foaje"},         {"/tv?room=hall", "TV Foajé", "foaje"},
      {"/tv?room=LEKRUM", "TV Lekrum", "lekrum"}, {"/tv?room=fika", "TV Fika", "fika"},
      {"/tv?room=kyrka", "TV Foajé", "foaje"},   {"/tv?room=%20fika", "TV Foajé", "foaje"},
  };
  for (const auto& r : rooms) {
    page = get(r.target);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find(std::string("<title>") + r.title + "</title>"), std::string::npos) << r.target;
    EXPECT_NE(page.body.find(std::string("const room = '") + r.id + "';"), std::string::npos) << r.target;
  }
  EXPECT_NE(
      get("/tv").body.find(R"(<iframe id="slide" title="Projektorns bild" src="/projector" style="display:block">)"),
      std::string::npos);
  // The server itself writes the projector frame as hidden when a broadcast runs, so the first
  // HTML is already right before any script has run.
  f.context.stream->state.lock()->running = true;
  EXPECT_NE(
      get("/tv").body.find(R"(<iframe id="slide" title="Projektorns bild" src="/projector" style="display:none">)"),
      std::string::npos);
}

TEST_F(StreamRoutes, PreviewAndHlsFiles) {
  auto reply = get("/live/preview.bmp");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "image/bmp");
  // Before any picture is stored the route still answers with a small BMP, so the page always has
  // an image to show.
  EXPECT_EQ(reply.body.size(), 70u);
  video::store_program_picture(*f.context.stream, std::vector<std::uint8_t>(video::kProgramFrameBytes, 5));
  // 54 bytes of BMP headers and 1280 × 720 × 4 = 3686400 bytes of pixels make 3686454. The query
  // only makes the address new for the browser and does not affect the route.
  EXPECT_EQ(get("/live/preview.bmp?t=1").body.size(), 3686454u);

  reply = get("/live/stream.m3u8");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, stream_error_body("strömmen har inte startat"));
  // The files are put where the route looks for them, so the test needs no encoder. The segment is
  // large enough to show that a long body arrives whole.
  const auto hls = f.data / "sandning" / "hls";
  std::filesystem::create_directories(hls);
  std::ofstream(hls / "stream.m3u8") << "#EXTM3U\n";
  std::ofstream(hls / "seg00003.ts") << std::string(300000, 'G');
  reply = get("/live/stream.m3u8");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(reply.body, "#EXTM3U\n");
  reply = get("/live/seg00003.ts");
  EXPECT_EQ(reply.header("Content-Type"), "video/mp2t");
  EXPECT_EQ(reply.body.size(), 300000u);
  // The names fail in different ways: no number, a parent folder, a subfolder, another extension,
  // and a parent folder written with percent codes. All get the same answer, which differs from
  // that for a playlist that does not exist yet.
  for (const char* bad : {"/live/seg.ts", "/live/../x", "/live/hls/seg1.ts", "/live/seg1.mp4", "/live/%2e%2e/x"}) {
    reply = get(bad);
    EXPECT_EQ(reply.status, 404) << bad;
    EXPECT_EQ(reply.body, stream_error_body("ogiltigt segment")) << bad;
  }
}

// --- The pages in headless Chromium -----------------------------------------------------------

// The page's document after its scripts ran for `budget_ms` of virtual time.
std::string rendered_dom(const std::string& url, int budget_ms, const std::filesystem::path& profile) {
  auto child = ChildProcess::spawn(
      "chromium", {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--mute-audio",
                   "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
                   "--user-data-dir=" + profile.string(), "--virtual-time-budget=" + std::to_string(budget_ms),
                   "--dump-dom", url},
      {.pipe_stdout = true});
  // An empty text means that the browser could not be started, and the callers' searches in it
  // then fail with the document printed.
  if (!child) return "";
  std::string out;
  char buffer[65536];
  for (;;) {
    pollfd p{child->stdout_fd(), POLLIN, 0};
    // The two minutes start anew after each chunk, so they limit the silence and not the whole
    // run. When they pass, what was read so far is returned.
    if (::poll(&p, 1, 120000) <= 0) break;  // a bound against a hung browser, not a measurement
    const ssize_t n = ::read(child->stdout_fd(), buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  // Reached on every way out of the loop, so a browser that hangs is ended as well.
  child->kill();
  return out;
}

// The start tag of the element with this id in a dumped document.
std::string tag_of(const std::string& dom, std::string_view id) {
  const auto at = dom.find("id=\"" + std::string(id) + "\"");
  if (at == std::string::npos) return "";
  const auto start = dom.rfind('<', at);
  return dom.substr(start, dom.find('>', at) - start + 1);
}

// Both spellings occur: the server's HTML has no space after the colon, while a style set by a
// script is written out with one. An empty tag counts as not hidden.
bool hidden(const std::string& tag) { return tag.find("display: none") != std::string::npos || tag.find("display:none") != std::string::npos; }

TEST_F(StreamRoutes, TvPageInChromium) {
  const zx::testing::TempDataDir profile;
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  f.context.stream->state.lock()->running = true;
  {
    // Set directly, because the notices route keeps one entry per room and could not produce three
    // for lekrum. The block releases the lock before the browser asks for the list.
    auto notices = f.context.rooms.lock();
    *notices = {RoomNotice{"lekrum", "Barn 12", std::nullopt}, RoomNotice{"fika", "Kaffe", "99"},
                RoomNotice{"lekrum", "Barn 14", "7"}, RoomNotice{"lekrum", "", "8"}};
  }
  std::string dom = rendered_dom(base + "/tv?room=lekrum", 3000, profile.path());
  // The texts for the room are joined in order and the empty one is skipped, while fika's is left
  // out. Of the two child numbers, 7 and 8, the page shows the first.
  EXPECT_NE(dom.find(">Barn 12 · Barn 14</div>"), std::string::npos) << dom;
  EXPECT_NE(tag_of(dom, "child").find("display: block"), std::string::npos) << dom;
  EXPECT_NE(dom.find(">7</div>"), std::string::npos) << dom;
  EXPECT_TRUE(hidden(tag_of(dom, "slide"))) << dom;
  // The stream: HLS where the browser plays it itself, else the preview picture, fresh each poll.
  const std::string video = tag_of(dom, "hls");
  const std::string picture = tag_of(dom, "preview");
  if (video.find(R"(src="/live/stream.m3u8")") != std::string::npos) {
    EXPECT_FALSE(hidden(video)) << dom;
    EXPECT_TRUE(hidden(picture)) << dom;
  } else {
    EXPECT_NE(picture.find(R"(src="/live/preview.bmp?t=)"), std::string::npos) << dom;
    EXPECT_FALSE(hidden(picture)) << dom;
  }

  // The same page with the broadcast stopped and no notices must turn round completely: the
  // projector frame shown, and both stream elements, the child number and the banner text gone.
  f.context.stream->state.lock()->running = false;
  f.context.rooms.lock()->clear();
  dom = rendered_dom(base + "/tv?room=lekrum", 3000, profile.path());
  EXPECT_FALSE(hidden(tag_of(dom, "slide"))) << dom;
  EXPECT_TRUE(hidden(tag_of(dom, "preview"))) << dom;
  EXPECT_TRUE(hidden(tag_of(dom, "hls"))) << dom;
  EXPECT_TRUE(hidden(tag_of(dom, "child"))) << dom;
  EXPECT_NE(dom.find(R"(id="banner"></div>)"), std::string::npos) << dom;
}

TEST_F(StreamRoutes, CameraPageInChromiumSendsFramesAndFollowsTheCut) {
  const zx::testing::TempDataDir profile;
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  f.context.stream->state.lock()->running = true;
  f.context.stream->active_camera->store(2);
  std::string dom = rendered_dom(base + "/camera?slot=2", 3000, profile.path());
  // The whole start tag is compared, so the class must be exactly "lamp on" while camera 2 is on
  // air, and plain "lamp" after the cut to 3.
  EXPECT_EQ(tag_of(dom, "lamp"), R"(<div class="lamp on" id="lamp">)") << dom;
  EXPECT_NE(dom.find(R"(<p id="msg"></p>)"), std::string::npos) << dom;
  f.context.stream->active_camera->store(3);
  dom = rendered_dom(base + "/camera?slot=2", 2000, profile.path());
  EXPECT_EQ(tag_of(dom, "lamp"), R"(<div class="lamp" id="lamp">)") << dom;

  // Pictures need the fake camera running in real time: the browser stays until one arrived.
  const zx::testing::TempDataDir live_profile;
  // No virtual time and no dump here, so the browser stays open until it is killed. Debugging port
  // 0 lets the system choose a free one, so that parallel runs do not collide.
  auto browser = ChildProcess::spawn(
      "chromium", {"--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--mute-audio",
                   "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
                   "--remote-debugging-port=0", "--user-data-dir=" + live_profile.path().string(),
                   base + "/camera?slot=2"});
  ASSERT_TRUE(browser);
  auto& frame = (*f.context.stream->web_frames)[1];
  bool arrived = false;
  // At most 1200 rounds of 100 ms, about two minutes, and the loop ends as soon as a picture is
  // there.
  for (int i = 0; i < 1200 && !arrived; ++i) {  // a bound against a browser that never sends
    {
      // The server's threads store pictures under this mutex. It is released before the sleep,
      // since holding it would keep the awaited picture from being stored.
      std::lock_guard lock(frame.mutex);
      arrived = frame.pixels.has_value();
      if (arrived) { EXPECT_EQ(frame.pixels->size(), video::kProgramFrameBytes); }
    }
    if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Ended before the result is checked, so the browser is gone whether or not a picture came.
  browser->kill();
  EXPECT_TRUE(arrived) << "no picture from the page";
}

TEST_F(StreamRoutes, StartAndStop) {
  {
    auto s = f.context.stream->state.lock();
    // With both local outputs off there is nowhere to send the broadcast, so the start must be
    // refused. The test pictures replace the capture device, so the later start needs no camera
    // hardware.
    s->backup = false;
    s->hls = false;
    for (auto& slot : s->cameras) slot.source = video::TestPattern{};
  }
  auto reply = post("/api/stream/start", "");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, stream_error_body("sätt ZINTRA_STREAM_KEY, slå på lokal MP4 eller HLS, eller ange SDI/multicast"));
  // The local recording alone is enough of an output, so this one flag turns the refusal into a
  // start.
  f.context.stream->state.lock()->backup = true;
  reply = post("/api/stream/start", "");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find("\"running\":true"), std::string::npos) << reply.body;
  reply = post("/api/stream/stop", "");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find("\"running\":false"), std::string::npos) << reply.body;
  // A stop that was asked for must not be reported as a broken broadcast.
  EXPECT_EQ(reply.body.find("\"error\""), std::string::npos) << reply.body;
}

// While the broadcast runs, a cut to a camera that gives no picture is refused with its reason;
// a camera that gives one (the test picture) is cut to.
TEST_F(StreamRoutes, ACutToACameraWithoutAPictureIsRefused) {
  {
    // All settings are made under one lock before the start. Index 1 is camera 2; cameras 1 and 3
    // keep the test picture, so the broadcast has something to show and somewhere to cut to.
    auto s = f.context.stream->state.lock();
    s->hls = false;
    s->width = 640;
    s->height = 360;
    s->fps = 10;
    for (auto& slot : s->cameras) slot.source = video::TestPattern{};
    // Nothing listens there: the decoder ends at once.
    s->cameras[1].source = video::MobileNetworkUrl{"rtsp://127.0.0.1:" + std::to_string(video::testing::free_port()) + "/x"};
  }
  ASSERT_EQ(post("/api/stream/start", "").status, 200);
  // The start succeeds although camera 2 is dead, and its decoder fails a little later. The cut
  // must wait until the status reports it, or it could be asked before the failure is known.
  ASSERT_TRUE(video::testing::eventually([&] { return get("/api/stream/status").body.find("\"video_off_air\"") != std::string::npos; }));
  auto reply = post("/api/stream/cut", R"({"camera": 2})");
  EXPECT_EQ(reply.status, 409);
  // The text stops before the exit code, which is left open because it comes from ffmpeg.
  EXPECT_NE(reply.body.find("kamera 2 ger ingen bild: ffmpeg avslutades (kod "), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find(" — bytet gjordes inte"), std::string::npos) << reply.body;
  // What the operator can do meanwhile (the decoder is started again by itself).
  EXPECT_NE(reply.body.find("kontrollera att telefonen sänder på sin adress"), std::string::npos) << reply.body;
  // The refused cut must leave camera 1 on air, not switch first and complain afterwards.
  EXPECT_EQ(f.context.stream->active_camera->load(), 1u);
  reply = post("/api/stream/cut", R"({"camera": 3})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(f.context.stream->active_camera->load(), 3u);
  EXPECT_EQ(post("/api/stream/stop", "").status, 200);
}

}  // namespace
}  // namespace zx::api
