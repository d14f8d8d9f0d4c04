// The live side as a whole: the real binary started with `live`, its status lines, its server on
// loopback and its console through a pseudo-terminal.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/testing/live_process.h"
#include "core/testing/rtmp_server.h"
#include "core/testing/run_program.h"
#include "core/testing/sqlite_file.h"
#include "core/testing/temp_data_dir.h"
#include "core/testing/translation_peer.h"
#include "core/testing/zip_fixtures.h"
#include "http/testing/test_client.h"
#include "obs/testing/obs_test_peer.h"
#include "video/stream_process.h"
#include "video/test_support.h"

namespace zx::app::runner {
namespace {

namespace fs = std::filesystem;
using http::testing::RawClient;
using http::testing::RawReply;
using video::testing::eventually;
using video::testing::free_port;
using zx::testing::LiveProcess;
using zx::testing::LiveProcessOptions;
using zx::testing::start_zintrax_live;
using zx::testing::StdinKind;
using zx::testing::TempDataDir;

// The smallest bible module the tests need, one verse. Its name is what the "bibel:" status line
// shows.
constexpr std::string_view kModule =
    R"({"id":"sfb","name":"Svenska Folkbibeln","verses":[)"
    R"({"book":"john","chapter":3,"verse":16,"text":"Ty så älskade Gud världen"}]})";

// HOME lies in the test's own folder and PATH names the system's programs. A test that needs
// another ffmpeg replaces PATH with one that has its own folder in front.
std::map<std::string, std::string> base_env(const TempDataDir& home) {
  return {{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}};
}

// The port and the token vary per run.
std::string normalized(std::string text) {
  // The slash after the digits is part of the pattern, so page addresses change (":43121/overlay"
  // becomes ":PORT/overlay") while an address without a path, such as a mixer's, keeps its port.
  text = std::regex_replace(text, std::regex(":[0-9]{2,5}/"), ":PORT/");
  // Matches a token of 32 hexadecimal digits; one given by a test through the environment stays
  // readable.
  text = std::regex_replace(text, std::regex("operatörstoken:    [0-9a-f]{32}"), "operatörstoken:    TOKEN");
  return text;
}

// The start-up's lines with the broadcast's put last: nothing waits for ffmpeg's answer, so they
// come where it came ("kontrollerar ffmpeg …" until then, and "ffmpeg svarar långsamt" when the
// machine is busy), once the answer is in.
std::string broadcast_lines_last(LiveProcess& live) {
  // Taken as the sign that the broadcast lines are out. The expectation does not stop the
  // function, so a timeout still shows up in the caller's comparison.
  EXPECT_TRUE(live.wait_for_err("youtube/sdi:")) << live.err();
  std::string err = live.err();
  std::string moved;
  // The two interim lines must come first in this list: "sändning:" would otherwise find one of
  // them instead of the final line. They are given with their line feed, which also marks them as
  // lines to drop.
  for (const std::string_view head : {"sändning:          kontrollerar ffmpeg …\n",
                                      "sändning:          ffmpeg svarar långsamt\n", "sändning:", "youtube/sdi:"}) {
    const std::size_t at = err.find(head);
    if (at == std::string::npos) continue;
    const std::size_t end = err.find('\n', at);
    const std::string line = err.substr(at, end - at + 1);
    err.erase(at, line.size());
    // Interim lines are cut out for good; the final two are collected in the order of the list.
    if (!head.ends_with('\n')) moved += line;
  }
  // The moved lines go right before the address block, or at the end when the block is not there.
  const std::size_t block = err.find("Live-översättning:");
  err.insert(block == std::string::npos ? err.size() : block, moved);
  return err;
}

// Sends one request on a connection of its own and returns the reply, empty when none could be
// read. Extra headers must each end with "\r\n", since they are pasted in as they are.
std::optional<RawReply> request(std::uint16_t port, std::string_view method, std::string_view target,
                                std::string_view extra_headers = "", std::string_view body = "") {
  RawClient client(port);
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  text += extra_headers;
  // A POST states its length even when the body is empty, so the server knows that nothing
  // follows.
  if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "Connection: close\r\n\r\n";
  text += body;
  client.send(text);
  // The reply to HEAD has no body even when its headers give a length, so the reader must not wait
  // for one.
  return client.read_reply(method == "HEAD");
}

// Starts the real program in temporary folders that belong to one test. The folders outlive the
// processes a test holds in its local variables, and a test can start several programs on the same
// data folder by naming it again.
class LiveStartup : public ::testing::Test {
 protected:
  // Returns as soon as the process is started. Callers then wait, with wait_until_serving for a
  // start that should succeed or wait_for_exit for one that should fail. Standard input is no
  // terminal unless a test asks for one.
  std::unique_ptr<LiveProcess> start(std::vector<std::string> args, std::map<std::string, std::string> extra = {},
                                     StdinKind stdin_kind = StdinKind::Null) {
    LiveProcessOptions options;
    options.env = base_env(home_);
    // Written after the base values, so a test can replace PATH as well as add variables.
    for (auto& [k, v] : extra) options.env[k] = v;
    options.cwd = home_.path();
    options.stdin_kind = stdin_kind;
    args.insert(args.begin(), "live");
    return start_zintrax_live(args, options);
  }

  // Places an input file outside the program's home and creates its folders, as for "bin/ffmpeg".
  // The stream is a temporary that closes at the end of its statement, so the bytes are in the
  // file when the path is returned.
  fs::path write(const std::string& name, std::string_view bytes) {
    const auto path = files_.path() / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // The program's HOME and working folder, which also holds the tests' data folders.
  TempDataDir home_;
  // Holds input files, so that they do not mix with what the program writes in its home.
  TempDataDir files_;
};

TEST_F(LiveStartup, WithoutADataFolderEveryStoreIsOff) {
  // Port 0 lets the system choose a free port, so tests do not collide with each other or with a
  // program already running; the chosen one is read from the printed addresses.
  auto live = start({"--port", "0", "--bind", "127.0.0.1"});
  ASSERT_TRUE(live->wait_until_serving()) << live->err();
  // The whole of standard error is compared, so an added, missing or moved start-up line fails
  // here.
  EXPECT_EQ(normalized(broadcast_lines_last(*live)),
            "sångbibliotek:     (ingen — --library sanger.sqlite eller --data)\n"
            "bibel:             (ingen — --bible modul.json eller --data)\n"
            "CCLI:              (ingen — starta med --data för automatisk rapportering)\n"
            "översättning:      (ingen — starta med --data för QR och API-nycklar)\n"
            "mixer:             (ingen — --x32 demo eller --x32 192.168.1.10)\n"
            "ndi:               (installera NDI Runtime från https://ndi.video/tools/, eller --ndi demo)\n"
            "obs:               (ingen — --obs demo eller --obs 127.0.0.1)\n"
            "inspelning:        (ingen — starta med --data för predikan-MP3)\n"
            "sändning:          ffmpeg libx264 → sandning/  (flik Sändning, valfri RTMP)\n"
            "youtube/sdi:       ffmpeg libx264, sätt ZINTRA_STREAM_KEY → rtmp://a.rtmp.youtube.com/live2\n"
            "Live-översättning:  http://127.0.0.1:PORT/overlay/live?lang=fa  (fa, ar, es, eller sv,fa)\n"
            "operatörstoken:    TOKEN\n"
            "                   inloggning: http://127.0.0.1:PORT/login?token=… (tokenen visas bara här, aldrig i "
            "diagnos.txt)\n"
            "Slides i webbläsare: http://127.0.0.1:PORT/overlay\n"
            "Lower Thirds-vy:    http://127.0.0.1:PORT/overlay/lower-third\n"
            "Projektor (HDMI 2): http://127.0.0.1:PORT/projector\n"
            "Stage (lovsång):    http://127.0.0.1:PORT/stage\n"
            "TV i rummen:        http://127.0.0.1:PORT/tv?room=fika (lekrum, foaje)\n"
            "Mobilkamera:        http://127.0.0.1:PORT/camera?slot=2 (eller 3)\n"
            "Operatör:           http://127.0.0.1:PORT/control\n"
            "Predikan QR:        http://127.0.0.1:PORT/install\n"
            "operatörs-UI:       inbyggd i programmet (alla flikar)\n"
            "State JSON:         http://127.0.0.1:PORT/api/state\n"
            "CCLI-rapport:       http://127.0.0.1:PORT/api/ccli/report.csv\n"
            "SRT:                http://127.0.0.1:PORT/api/captions.srt\n"
            "tangenter: n nästa · p föregående · b blank · l live · q avsluta · siffra = slide\n");
  // Standard input is not a terminal: the live slide is printed once and nothing is read.
  EXPECT_TRUE(live->wait_for_out("[0/0]   (OBS: Logo)\n"));
  // Nothing else may follow on standard output. The three spaces come from an empty title: one
  // ends "[0/0] " and two begin "  (OBS: ".
  EXPECT_EQ(live->out(), "[0/0]   (OBS: Logo)\n");
  const auto port = live->port();
  ASSERT_TRUE(port);
  // The printed port is the one the system gave, not the 0 that was asked for.
  EXPECT_NE(*port, 0);
  auto health = request(*port, "GET", "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  auto state = request(*port, "GET", "/api/state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  EXPECT_NE(state->body.find("\"service_title\":\"Ny gudstjänst\""), std::string::npos) << state->body;
  EXPECT_TRUE(live->running());
  live->stop();
}

// Nothing at the start waits for ffmpeg: with an ffmpeg that answers neither "-encoders" nor
// "-version" until it is let, the server binds, the address block is printed, "/health", the
// pages and every status answer; the statuses say "kontrollerar ffmpeg …", then "ffmpeg svarar
// långsamt" once the probe's short bound has passed, and a start goes ahead meanwhile. Once
// ffmpeg answers, the statuses and the broadcast lines say so.
TEST_F(LiveStartup, NothingWaitsForAnFfmpegThatDoesNotAnswer) {
  const auto bin = files_.path() / "bin";
  const auto release = files_.path() / "svara";
  write("bin/ffmpeg", "#!/bin/sh\n"
                      "if [ \"$2\" = \"-encoders\" ] || [ \"$1\" = \"-version\" ]; then\n"
                      "  while [ ! -e '" + release.string() + "' ]; do sleep 0.05; done\n"
                      "fi\n"
                      "exec /usr/bin/ffmpeg \"$@\"\n");
  // A file written through a stream is not executable, and the program could not run it.
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  const auto data = home_.path() / "data";
  auto live = start({"--port", "0", "--bind", "127.0.0.1", "--data", data.string()},
                    {{"PATH", bin.string() + ":/usr/bin:/bin"}});
  ASSERT_TRUE(live->wait_until_serving()) << live->err();
  EXPECT_NE(live->err().find("sändning:          kontrollerar ffmpeg …\n"), std::string::npos) << live->err();
  const auto port = live->port();
  ASSERT_TRUE(port);
  const auto health = request(*port, "GET", "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, "ok\n");
  const auto page = request(*port, "GET", "/projector");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // The three status routes must agree: not yet answered is reported as no ffmpeg, and the reply
  // itself is not held up.
  for (const char* status : {"/api/stream/status", "/api/program", "/api/record"}) {
    SCOPED_TRACE(status);
    const auto reply = request(*port, "GET", status);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_NE(reply->body.find(R"("ffmpeg":false)"), std::string::npos) << reply->body;
  }
  // Past the probe's short bound the statuses say that ffmpeg is slow, and a start goes ahead.
  for (const char* status : {"/api/stream/status", "/api/program", "/api/record"}) {
    SCOPED_TRACE(status);
    // Kept outside the lambda so that a failure can show the last body seen.
    std::optional<RawReply> reply;
    EXPECT_TRUE(eventually([&] {
      reply = request(*port, "GET", status);
      return reply && reply->body.find(R"("hint":"ffmpeg svarar långsamt")") != std::string::npos;
    })) << (reply ? reply->body : "");
  }
  EXPECT_TRUE(live->wait_for_err("sändning:          ffmpeg svarar långsamt\n")) << live->err();
  const auto record = request(*port, "POST", "/api/record/start", "", "{}");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, 200) << record->body;
  EXPECT_NE(record->body.find(R"("recording":true)"), std::string::npos) << record->body;
  const auto stopped = request(*port, "POST", "/api/record/stop", "", "{}");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, 200) << stopped->body;
  // The release file does not exist yet, so the line that reports the encoder must not have been
  // printed.
  EXPECT_EQ(live->err().find("sändning:          ffmpeg libx264"), std::string::npos) << live->err();

  write("svara", "");
  for (const char* status : {"/api/stream/status", "/api/program", "/api/record"}) {
    SCOPED_TRACE(status);
    std::optional<RawReply> reply;
    EXPECT_TRUE(eventually([&] {
      reply = request(*port, "GET", status);
      return reply && reply->body.find(R"("ffmpeg":true)") != std::string::npos;
    })) << (reply ? reply->body : "");
    // An ffmpeg that was slow and then answered must not be left described as one that does not
    // answer.
    EXPECT_EQ(reply->body.find("svarar inte"), std::string::npos) << reply->body;
  }
  EXPECT_TRUE(live->wait_for_err("sändning:          ffmpeg libx264 → sandning/")) << live->err();
  live->stop();
}

TEST_F(LiveStartup, DataFolderWithLibraryBibleAndCcli) {
  const auto data = home_.path() / "data";
  fs::create_directories(data / "bibles");
  // Placed where the data folder keeps its bibles, so the start finds it without a --bible option.
  std::ofstream(data / "bibles" / "sfb.json", std::ios::binary) << kModule;
  // The library variable names a file that does not exist. The start still succeeds with an empty
  // library, which shows that the data folder's own library is the one used.
  auto live = start({"--port", "0", "--bind", "127.0.0.1", "--data", data.string(), "--ccli-license", "123456"},
                    {{"ZINTRA_LIBRARY", "/nonexistent/never-read.sqlite"}});
  ASSERT_TRUE(live->wait_until_serving()) << live->err();
  const auto err = normalized(broadcast_lines_last(*live));
  const auto data_text = data.string();
  // Compared up to the address block, which the test without a data folder covers in full. The
  // data folder adds the "data:", "media:" and licence lines and gives the library, the bible and
  // the recording their values.
  EXPECT_EQ(err.substr(0, err.find("Live-översättning:")),
            "data:              " + data_text + "\n"
            "sångbibliotek:     0 sånger\n"
            "bibel:             Svenska Folkbibeln\n"
            "media:             " + data_text + "/media\n"
            "CCLI-licens:       123456\n"
            "översättning:      (fyll API-nyckel i operatören)\n"
            "mixer:             (ingen — --x32 demo eller --x32 192.168.1.10)\n"
            "ndi:               (installera NDI Runtime från https://ndi.video/tools/, eller --ndi demo)\n"
            "obs:               (ingen — --obs demo eller --obs 127.0.0.1)\n"
            "inspelning:        demo → " + data_text + "/predikan  (flik Inspelning)\n"
            "sändning:          ffmpeg libx264 → sandning/  (flik Sändning, valfri RTMP)\n"
            "youtube/sdi:       ffmpeg libx264, sätt ZINTRA_STREAM_KEY → rtmp://a.rtmp.youtube.com/live2\n");
  // Neither file was there before: the start itself creates the library and the operator's token.
  EXPECT_TRUE(fs::exists(data / "library.sqlite"));
  EXPECT_TRUE(fs::exists(data / "operator-token.txt"));
  live->stop();
}

// The warning belongs to a wildcard bind without a required token. The last row has both the
// wildcard and the requirement, and shows the token line instead.
TEST_F(LiveStartup, TokenLinesAndTheWildcardWarning) {
  const struct {
    std::vector<std::string> args;
    bool warning;
    bool required_line;
  } cases[] = {
      {{"--port", "0", "--bind", "127.0.0.1", "--require-token"}, false, true},
      {{"--port", "0", "--bind", "0.0.0.0"}, true, false},
      {{"--port", "0", "--bind", "0.0.0.0", "--require-token"}, false, true},
  };
  for (const auto& c : cases) {
    auto live = start(c.args);
    ASSERT_TRUE(live->wait_until_serving()) << live->err();
    const auto err = live->err();
    EXPECT_EQ(err.find("VARNING: servern lyssnar på 0.0.0.0 (hela nätverket)") != std::string::npos, c.warning)
        << err;
    EXPECT_EQ(err.find("--require-token:   alla skrivande anrop kräver tokenen") != std::string::npos,
              c.required_line)
        << err;
    live->stop();
  }
}

TEST_F(LiveStartup, Ipv6WildcardListensInBracketsAndPrintsTheLoopback) {
  auto live = start({"--port", "0", "--bind", "::"});
  // On a machine without IPv6 the start must still fail in the proper way, naming the bracketed
  // address, before the test is skipped.
  if (!live->wait_until_serving()) {
    ASSERT_NE(live->err().find("fel: [::]:0: "), std::string::npos) << live->err();
    GTEST_SKIP() << "no IPv6 here: " << live->err();
  }
  // The warning names the bind as given, without brackets, while the addresses below it use the
  // loopback.
  EXPECT_NE(live->err().find("VARNING: servern lyssnar på :: (hela nätverket)"), std::string::npos);
  EXPECT_NE(live->err().find("State JSON:         http://127.0.0.1:"), std::string::npos);
  const auto port = live->port();
  ASSERT_TRUE(port);
  auto health = request(*port, "GET", "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  live->stop();
}

TEST_F(LiveStartup, TheTokenGuardsWritesAndTheLoginSetsTheCookie) {
  // The token comes from the environment so that the requests below can name it.
  auto live = start({"--port", "0", "--bind", "127.0.0.1", "--require-token"}, {{"ZINTRA_OPERATOR_TOKEN", "hemligt-token-1234"}});
  ASSERT_TRUE(live->wait_until_serving()) << live->err();
  const auto port = *live->port();
  // A write without credentials is refused; the next line sends the same request with the token in
  // its header and gets through.
  EXPECT_EQ(request(port, "POST", "/api/next", "", "{}")->status, 401);
  EXPECT_EQ(request(port, "POST", "/api/next", "Authorization: Bearer hemligt-token-1234\r\n", "{}")->status, 200);
  auto login = request(port, "GET", "/login?token=hemligt-token-1234");
  ASSERT_TRUE(login);
  // A successful login answers with a redirect that carries the cookie.
  EXPECT_EQ(login->status, 302);
  const auto cookie = login->header("Set-Cookie");
  ASSERT_TRUE(cookie);
  // Just the part before the first semicolon goes back, the cookie's name and value; what follows
  // are attributes meant for the browser.
  EXPECT_EQ(request(port, "POST", "/api/next", "Cookie: " + cookie->substr(0, cookie->find(';')) + "\r\n", "{}")->status,
            200);
  // A login without a token is a malformed request, and a POST to a page is a wrong method;
  // neither is reported as a missing token.
  EXPECT_EQ(request(port, "GET", "/login")->status, 400);
  EXPECT_EQ(request(port, "POST", "/overlay/live")->status, 405);
  // Each page route answers with its page or says it is not there yet; none fails.
  for (const auto* page : {"/overlay", "/overlay/lower-third", "/projector", "/stage", "/control", "/install",
                           "/overlay/live", "/overlay/live.js"}) {
    auto reply = request(port, "GET", page);
    ASSERT_TRUE(reply) << page;
    EXPECT_TRUE(reply->status == 200 || reply->status == 501) << page << " " << reply->status;
  }
  // The caption stream never ends by itself: its head only.
  auto stream = request(port, "HEAD", "/live/stream");
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->status, 200);
  EXPECT_EQ(stream->header("Content-Type"), "text/event-stream");
  live->stop();
}

TEST_F(LiveStartup, TheConsoleStepsThroughATerminal) {
  // Three slides, so that next, previous and a direct jump each lead to a text that can be told
  // apart.
  const auto service = write("gudstjanst.json", R"({"format":"zintrax.service.v1","title":"Söndag","items":[
    {"id":"c1","plugin":"custom","title":"Välkommen","notes":null,"slides":[
      {"kind":"custom","title":"Välkommen","body":["rad ett"]},
      {"kind":"custom","title":"Välkommen","body":["rad två"]},
      {"kind":"custom","title":"Välkommen","body":["rad tre"]}]}]})");
  // A terminal as standard input is what makes the console loop read commands.
  auto live = start({"--port", "0", "--bind", "127.0.0.1", service.string()}, {}, StdinKind::Terminal);
  ASSERT_TRUE(live->wait_until_serving()) << live->err();
  ASSERT_TRUE(live->wait_for_out("[1/3] Välkommen  (OBS: Custom)\n  rad ett\n")) << live->out();
  live->write_input("n\n");
  ASSERT_TRUE(live->wait_for_out("[2/3] Välkommen  (OBS: Custom)\n  rad två\n")) << live->out();
  // Blanking stays on slide 2 but moves the scene to Logo and leaves out the slide's lines.
  live->write_input("b\n");
  ASSERT_TRUE(live->wait_for_out("[2/3] Välkommen  (OBS: Logo) BLANK\n")) << live->out();
  // Three commands in one write: back to live, one slide back to the first, then a jump to slide
  // 3. The wait is for the last printout.
  live->write_input("l\np\n3\n");
  ASSERT_TRUE(live->wait_for_out("[3/3] Välkommen  (OBS: Custom)\n  rad tre\n")) << live->out();
  // The number is too large for any built-in integer type and must not move the slide. The unknown
  // word after it serves as a marker: commands are read in order, so once its message is out the
  // number has been handled.
  live->write_input("999999999999999999999999999999\njunk\n");
  ASSERT_TRUE(live->wait_for_err("okänt kommando: junk  (n/p/b/l/q eller slidnummer)\n")) << live->err();
  EXPECT_TRUE(live->running());
  live->write_input("q\n");
  EXPECT_EQ(live->wait_for_exit(), 0);
  // The slide printed after the thirty nines is the live one, unchanged.
  const auto out = live->out();
  // The two positions are equal when the last "[3/3]" header begins a full, unblanked printout, so
  // nothing shorter or different came after it.
  EXPECT_EQ(out.rfind("[3/3]"), out.rfind("[3/3] Välkommen  (OBS: Custom)\n  rad tre\n"));
}

TEST_F(LiveStartup, FailuresStopTheStartUpWithTheirText) {
  // JSON cut off after a key, so reading the bible must fail.
  const auto broken = write("broken.json", "{\"id\": ");
  const auto data = home_.path() / "data-broken";
  auto live = start({"--port", "0", "--bind", "127.0.0.1", "--data", data.string(), "--bible", broken.string()});
  ASSERT_EQ(live->wait_for_exit(), 1) << live->err();
  // The failure comes before the first status line, so no half-finished status list is left above
  // the error.
  EXPECT_EQ(live->err().find("data:"), std::string::npos) << live->err();
  // Searching backwards from position 0 can match just at the start, so this asks whether the
  // output begins with "fel: ".
  EXPECT_EQ(live->err().rfind("fel: ", 0), 0u) << live->err();

  auto missing = start({"--port", "0", "--bind", "127.0.0.1", (files_.path() / "saknas.json").string()});
  ASSERT_EQ(missing->wait_for_exit(), 1);
  EXPECT_EQ(missing->err().rfind("fel: ", 0), 0u) << missing->err();

  // A service past what a running order holds is refused at the start as at every route.
  std::string slides;
  // Counting from 0 up to and including 5000 makes 5001 slides, one past the limit. A comma goes
  // before each slide but the first.
  for (int i = 0; i <= 5000; ++i)
    slides += std::string(i ? "," : "") + R"({"kind":"custom","title":"S","body":["rad"]})";
  const auto long_service = write("lang.json", R"({"format":"zintrax.service.v1","title":"Lång","items":[)"
                                               R"({"id":"c1","plugin":"custom","title":"Ord","slides":[)" +
                                                   slides + "]}]}");
  auto too_long = start({"--port", "0", "--bind", "127.0.0.1", long_service.string()});
  ASSERT_EQ(too_long->wait_for_exit(), 1) << too_long->err();
  EXPECT_NE(too_long->err().find("gudstjänsten ger för många slides (max 5000)"), std::string::npos) << too_long->err();

  auto first = start({"--port", "0", "--bind", "127.0.0.1"});
  ASSERT_TRUE(first->wait_until_serving());
  const auto port = std::to_string(*first->port());
  // Neither program has a data folder, so the taken port is what stops the second one, and its
  // error names the address with that port.
  auto second = start({"--port", port, "--bind", "127.0.0.1"});
  ASSERT_EQ(second->wait_for_exit(), 1);
  EXPECT_NE(second->err().find("fel: 127.0.0.1:" + port + ": "), std::string::npos) << second->err();
  first->stop();
}

// Every file of a folder and its bytes.
std::map<std::string, std::string> folder_files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Folders themselves are left out, so an added empty folder does not show in a comparison.
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // Names relative to the folder and full contents: two snapshots are equal just when the same
    // files hold the same bytes.
    files[fs::relative(entry.path(), folder).string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// One program on a data folder: a second, on another port or on the same, refuses at start naming
// the first one's page, and writes nothing there. A first program that is killed holds nothing.
TEST_F(LiveStartup, ASecondProgramOnTheSameDataFolderRefusesAndNamesTheFirst) {
  const auto data = home_.path() / "data-held";
  auto first = start({"--port", "0", "--bind", "127.0.0.1", "--data", data.string()});
  ASSERT_TRUE(first->wait_until_serving()) << first->err();
  const auto port = std::to_string(*first->port());
  const std::string page = "http://127.0.0.1:" + port + "/";
  // The page is written once the port is known, so the test waits for it. A lock file that does
  // not exist yet reads as an empty text through the map's operator and simply fails the
  // comparison.
  ASSERT_TRUE(eventually([&] { return folder_files(data)[".zintrax.lock"].starts_with(page + "\n"); }));
  // Taken after the page is written, so the first program's own start does not count as a change.
  const auto before = folder_files(data);

  // Another port, the first one's port, and a start with a licence that would be stored in the
  // folder. With the same port the refusal must still name the data folder and not the taken port.
  const std::vector<std::string> seconds[] = {
      {"--port", "0", "--bind", "127.0.0.1", "--data", data.string()},
      {"--port", port, "--bind", "127.0.0.1", "--data", data.string()},
      {"--port", "0", "--bind", "127.0.0.1", "--data", data.string(), "--ccli-license", "999999"},
  };
  for (const auto& args : seconds) {
    auto second = start(args);
    ASSERT_EQ(second->wait_for_exit(), 1) << second->err();
    EXPECT_EQ(
        second->err().rfind("fel: datamappen «" + data.string() + "» används redan av zintrax på " + page + " — ", 0),
        0u)
        << second->err();
    EXPECT_EQ(second->err().find("data:"), std::string::npos) << second->err();
    // The snapshot includes the lock file, so the refused program must not have put its own text
    // there either.
    EXPECT_EQ(folder_files(data), before);
  }
  EXPECT_TRUE(first->running());

  // Killed, the first holds nothing: the next one starts and names itself.
  ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
  first->wait_for_exit();
  auto next = start({"--port", "0", "--bind", "127.0.0.1", "--data", data.string()});
  ASSERT_TRUE(next->wait_until_serving()) << next->err();
  const std::string next_page = "http://127.0.0.1:" + std::to_string(*next->port()) + "/";
  // The lock file now begins with the new page; the dead program's text has been replaced.
  EXPECT_TRUE(eventually([&] { return folder_files(data)[".zintrax.lock"].starts_with(next_page + "\n"); }));
  next->stop();
}

// An offline command that writes the folder of a running program is refused naming its page at
// every moment of a restore through that program (its head sent, half its archive sent, after it),
// and leaves the folder's files as they were; the restore itself goes through.
TEST_F(LiveStartup, AnOfflineCommandBesideARestoreIsRefusedNamingThePage) {
  const auto data = home_.path() / "data-restoring";
  auto live = start({"--port", "0", "--bind", "127.0.0.1", "--data", data.string()});
  ASSERT_TRUE(live->wait_until_serving()) << live->err();
  const auto port = *live->port();
  const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/";
  ASSERT_TRUE(eventually([&] { return folder_files(data)[".zintrax.lock"].starts_with(page + "\n"); }));
  // A small backup whose licence, 7777, is easy to recognise in the folder after the restore.
  const std::string archive =
      zx::testing::make_zip({{"backup.json", R"({"format":"zintrax.backup.v1","created_unix":1,"files":[]})"},
                             {"ccli.json", R"({"license":"7777"})"}});
  const auto other = write("annan.zinxbak", archive);
  // Three commands that would write to the folder. The imported file is empty, yet the expected
  // error is about the folder in use and not about its content.
  const std::vector<std::string> commands[] = {
      {"ccli", "set-license", "9999999", "--data", data.string()},
      {"backup", "restore", other.string(), "--dir", data.string()},
      {"import-zintra", write("tom.zpk", "").string(), "--data", data.string()},
  };
  // Takes a new snapshot at each call, because the restore changes the folder between the calls.
  // Within one call the three commands must leave it as it was.
  const auto offline_is_refused = [&] {
    const auto before = folder_files(data);
    for (const auto& args : commands) {
      SCOPED_TRACE(args.front());
      zx::testing::RunOptions options;
      options.env = base_env(home_);
      options.cwd = home_.path();
      // Runs the command to its end, so the folder is compared after the command has finished.
      const auto run = zx::testing::run_program(zx::testing::zintrax_binary(), args, options);
      EXPECT_EQ(run.exit_code, 1) << run.err;
      EXPECT_EQ(run.err.rfind("fel: datamappen «" + data.string() + "» används redan av zintrax på " + page + " — ", 0),
                0u)
          << run.err;
      EXPECT_EQ(folder_files(data), before);
    }
  };
  // Announces the full length of the archive but sends none of it, so the server is left waiting
  // for the body in the middle of the request.
  const std::string head =
      "POST /api/backup HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(archive.size()) +
      "\r\nConnection: close\r\n\r\n";
  RawClient restorer(port);
  ASSERT_TRUE(restorer.send(head));
  {
    SCOPED_TRACE("head sent");
    offline_is_refused();
  }
  // Half the bytes keep the request open, now with part of the archive received.
  ASSERT_TRUE(restorer.send(std::string_view(archive).substr(0, archive.size() / 2)));
  {
    SCOPED_TRACE("half the archive sent");
    offline_is_refused();
  }
  // The second half completes the announced length, and the restore can be carried out and
  // answered.
  ASSERT_TRUE(restorer.send(std::string_view(archive).substr(archive.size() / 2)));
  const auto restored = restorer.read_reply();
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->status, 200) << restored->body;
  // The refusals in between have not disturbed the restore: the archive's licence is in the
  // folder.
  EXPECT_NE(folder_files(data)["ccli.json"].find("7777"), std::string::npos);
  {
    SCOPED_TRACE("after the restore");
    // The restore replaces files in the folder, but the running program must still hold it and be
    // named by its page.
    offline_is_refused();
  }
  live->stop();
}

// The bible an import made the main one stays the main one after a restart, though another
// bible's file comes first by name.
TEST_F(LiveStartup, TheBibleChosenByAnImportIsKeptAfterARestart) {
  const auto data = home_.path() / "data-bibles";
  // Returns the id of the bible marked as primary in the library list. The text is empty without a
  // reply, with a body that does not parse, or with no bible marked; parsing runs without
  // exceptions, so these cases end in a failed comparison.
  const auto primary = [](std::uint16_t port) {
    auto reply = request(port, "GET", "/api/library");
    std::string id;
    if (!reply) return id;
    const auto body = nlohmann::json::parse(reply->body, nullptr, false);
    if (!body.is_object() || !body.contains("bibles")) return id;
    for (const auto& bible : body["bibles"]) {
      if (bible.value("primary", false)) id = bible.value("id", "");
    }
    return id;
  };
  // Both modules carry the id "x" and differ in name alone; the ids expected below are formed from
  // the names, "Svenska 1917" giving "svenska-1917". The status 0 stands for no reply.
  const auto import = [](std::uint16_t port, std::string_view name) {
    const std::string module = R"({"id":"x","name":")" + std::string(name) +
                               R"(","lang":"sv","verses":[{"book":"john","chapter":3,"verse":16,"text":"Ord"}]})";
    auto reply = request(port, "POST", "/api/bible/import", "X-Filename: bibel.json\r\n", module);
    return reply ? reply->status : 0;
  };
  {
    auto live = start({"--port", "0", "--bind", "127.0.0.1", "--data", data.string()});
    ASSERT_TRUE(live->wait_until_serving()) << live->err();
    ASSERT_EQ(import(*live->port(), "Svenska 1917"), 200);
    ASSERT_EQ(import(*live->port(), "Bibel 2000"), 200);
    // The first import became the main bible and the second did not take its place.
    EXPECT_EQ(primary(*live->port()), "svenska-1917");
    // The first program must have ended before the next start, which would otherwise be refused
    // because the data folder is in use.
    live->stop();
  }
  auto again = start({"--port", "0", "--bind", "127.0.0.1", "--data", data.string()});
  ASSERT_TRUE(again->wait_until_serving()) << again->err();
  EXPECT_EQ(primary(*again->port()), "svenska-1917");
  again->stop();
}

// A restore that was stopped half way is rolled back before the start reads the data folder, and
// the start says so.
TEST_F(LiveStartup, AnUnfinishedRestoreIsRolledBackAndNamed) {
  const auto data = home_.path() / "data-restore";
  // The state a restore leaves when it stops half way: the earlier a.jpg set aside as
  // "media_a.jpg", both files in the media folder partly written, and a record of what was being
  // replaced.
  fs::create_directories(data / "fore-aterstallning" / "2026-12-14_093244");
  fs::create_directories(data / "media");
  std::ofstream(data / "fore-aterstallning" / "2026-12-14_093244" / "media_a.jpg", std::ios::binary) << "före";
  std::ofstream(data / "media" / "a.jpg", std::ios::binary) << "halvklar";
  std::ofstream(data / "media" / "ny.jpg", std::ios::binary) << "halvklar";
  // The record says that a.jpg existed before and ny.jpg did not, so rolling back has to put the
  // first one back and remove the second.
  std::ofstream(data / "aterstallning-pagar.json", std::ios::binary)
      << R"({"keep":"2026-12-14_093244","files":[{"path":"media/a.jpg","existed":true},)"
         R"({"path":"media/ny.jpg","existed":false}]})";
  auto live = start({"--port", "0", "--bind", "127.0.0.1", "--data", data.string()});
  ASSERT_TRUE(live->wait_until_serving()) << live->err();
  EXPECT_NE(live->err().find("obs: en återställning av en säkerhetskopia avbröts innan den var klar — datamappen är "
                             "återställd till hur den var före"),
            std::string::npos)
      << live->err();
  std::ifstream restored(data / "media" / "a.jpg", std::ios::binary);
  // The bytes from before the restore, not the half-written ones.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(restored), {}), "före");
  EXPECT_FALSE(fs::exists(data / "media" / "ny.jpg"));
  // With the record gone, the next start finds nothing to roll back.
  EXPECT_FALSE(fs::exists(data / "aterstallning-pagar.json"));
  live->stop();
}

TEST_F(LiveStartup, TheStartUpsTranslationValuesAreSavedIntoTheDataFolder) {
  const auto data = home_.path() / "data-translate";
  fs::create_directories(data);
  // The saved file has an endpoint, a whisper key and a public base, each of which meets a
  // different case below: replaced, not mentioned, and given as blank.
  std::ofstream(data / "translate.json", std::ios::binary)
      << R"({"endpoint":"http://old.example/translate","whisper_key":"viskning","public_base":"https://gammal.example"})";
  // The endpoint and key from the environment go into the file. The base of two spaces counts as
  // not given, so the saved one is kept.
  auto live = start({"--port", "0", "--bind", "127.0.0.1", "--data", data.string()},
                    {{"ZINTRA_TRANSLATE_URL", "https://lt.lan/translate"},
                     {"ZINTRA_TRANSLATE_KEY", "hemlig-nyckel"},
                     {"ZINTRA_TRANSLATE_BASE", "  "}});
  ASSERT_TRUE(live->wait_until_serving()) << live->err();
  EXPECT_NE(live->err().find("översättning:      https://lt.lan/translate\n"), std::string::npos) << live->err();
  std::ifstream in(data / "translate.json", std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The exact text also fixes the order of the keys and shows that whisper_key survives although
  // no variable names it.
  EXPECT_EQ(saved,
            "{\n"
            "  \"endpoint\": \"https://lt.lan/translate\",\n"
            "  \"api_key\": \"hemlig-nyckel\",\n"
            "  \"whisper_key\": \"viskning\",\n"
            "  \"public_base\": \"https://gammal.example\"\n"
            "}");
  // The file holds keys, so it is readable and writable by its owner alone.
  EXPECT_EQ(fs::status(data / "translate.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  auto status = request(*live->port(), "GET", "/api/translate");
  ASSERT_TRUE(status);
  // The status tells that a key is set, while the next line makes sure the key itself is not in
  // the reply.
  EXPECT_NE(status->body.find("\"api_key_set\":true"), std::string::npos) << status->body;
  EXPECT_EQ(status->body.find("hemlig-nyckel"), std::string::npos);
  live->stop();

  // A settings file that cannot be written ends the start-up with the saver's text.
  const auto blocked = home_.path() / "data-blocked";
  // A folder stands where the settings file should be, so the file cannot be written. Unlike
  // permission bits, this also holds when the tests run as root.
  fs::create_directories(blocked / "translate.json");
  auto refused = start({"--port", "0", "--bind", "127.0.0.1", "--data", blocked.string()},
                       {{"ZINTRA_TRANSLATE_KEY", "hemlig-nyckel"}});
  ASSERT_EQ(refused->wait_for_exit(), 1) << refused->err();
  EXPECT_NE(refused->err().find("fel: "), std::string::npos) << refused->err();
  // The error is printed for the operator and must not carry the key that could not be saved.
  EXPECT_EQ(refused->err().find("hemlig-nyckel"), std::string::npos) << refused->err();
}

TEST_F(LiveStartup, OBSStartsFromTheOptionOrTheEnvironmentAndFollowsTheSlides) {
  // The spaces around the value show that it is trimmed before it is compared.
  auto demo = start({"--port", "0", "--bind", "127.0.0.1"}, {{"ZINTRA_OBS", " demo "}});
  ASSERT_TRUE(demo->wait_until_serving()) << demo->err();
  // Checked as one piece, so the order of the mixer, NDI and OBS lines is fixed along with their
  // texts.
  EXPECT_NE(demo->err().find("mixer:             (ingen — --x32 demo eller --x32 192.168.1.10)\n"
                             "ndi:               (installera NDI Runtime från https://ndi.video/tools/, eller "
                             "--ndi demo)\n"
                             "obs:               demo · följer scener · Logo\n"),
            std::string::npos)
      << demo->err();
  EXPECT_EQ(demo->err().find("ZINTRA_OBS»"), std::string::npos);
  auto reply = request(*demo->port(), "GET", "/api/obs");
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->body.find(R"("mode":"demo")"), std::string::npos) << reply->body;
  demo->stop();

  // Live: the option wins over the environment; the client connects at start-up and the scene
  // follower sends the live slide's scene once the server runs.
  obs::testing::ObsTestPeer peer({.scenes = {"Logo", "Custom"}, .current_scene = "Logo"});
  const auto service = write("obs.json", R"({"format":"zintrax.service.v1","title":"Söndag","items":[
    {"id":"c1","plugin":"custom","title":"Välkommen","notes":null,"slides":[
      {"kind":"custom","title":"Välkommen","body":["rad ett"]}]}]})");
  const auto address = "127.0.0.1:" + std::to_string(peer.port());
  // The environment asks for the demo and the option for the peer's address, so connecting to the
  // peer proves that the option won.
  auto live = start({"--port", "0", "--bind", "127.0.0.1", "--obs", address, service.string()}, {{"ZINTRA_OBS", "demo"}});
  ASSERT_TRUE(live->wait_until_serving()) << live->err();
  const auto err = live->err();
  const auto line = err.find("obs:               " + address + " · ");
  ASSERT_NE(line, std::string::npos) << err;
  const auto line_text = err.substr(line, err.find('\n', line) - line);
  // Connecting runs beside the start-up, so the line may show either state depending on which came
  // first.
  EXPECT_TRUE(line_text.ends_with(" · ansluter… · följer scener") || line_text.ends_with(" · kopplad · följer scener"))
      << line_text;
  while (peer.current_scene() != "Custom") std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The client shows the scene once OBS has confirmed it, a moment after the peer took it.
  EXPECT_TRUE(eventually([&] {
    reply = request(*live->port(), "GET", "/api/obs");
    return reply && reply->body.find(R"("scene":"Custom")") != std::string::npos;
  })) << (reply ? reply->body : "");
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->body.find(R"("mode":"live","connected":true,"authenticated":true,"host":"127.0.0.1")"),
            std::string::npos)
      << reply->body;
  live->stop();
}

TEST_F(LiveStartup, TheNdiDemoRunsFromTheOption) {
  // The variable points to a library that does not exist, and the demo starts all the same, so it
  // does not need the NDI runtime.
  auto live = start({"--port", "0", "--bind", "127.0.0.1", "--ndi", "demo"},
                    {{"ZINTRA_NDI_LIB", "/nonexistent/libndi.so.6"}});
  ASSERT_TRUE(live->wait_until_serving()) << live->err();
  EXPECT_NE(live->err().find("ndi:               demo · sänder «Voved (zintrax)» · 1280×720 30p 8-bit SDR · "
                             "6.3-övervakning (flik NDI)\n"),
            std::string::npos)
      << live->err();
  EXPECT_EQ(live->err().find("«--ndi»"), std::string::npos);
  // The worker sends from the running order from the start.
  std::optional<std::string> body;
  // Frames are sent by a worker, so the count is polled: up to 600 looks 50 ms apart, about 30
  // seconds of waiting.
  for (int i = 0; i < 600; ++i) {
    const auto reply = request(*live->port(), "GET", "/api/ndi");
    ASSERT_TRUE(reply);
    body = reply->body;
    // The comma in the pattern closes the number, so it matches a count of zero and nothing else.
    if (body->find("\"frames_sent\":0,") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(body->find("\"frames_sent\":0,"), std::string::npos) << *body;
  EXPECT_NE(body->find("\"mode\":\"demo\""), std::string::npos) << *body;
  live->stop();
}

TEST_F(LiveStartup, NdiIsOffWithoutModeOrRuntime) {
  // A runtime installed on the test machine could change the result, so the variable names a
  // library path that does not exist.
  auto live = start({"--port", "0", "--bind", "127.0.0.1"}, {{"ZINTRA_NDI_LIB", "/nonexistent/libndi.so.6"}});
  ASSERT_TRUE(live->wait_until_serving()) << live->err();
  EXPECT_NE(live->err().find("ndi:               (installera NDI Runtime från https://ndi.video/tools/, eller --ndi "
                             "demo)\n"),
            std::string::npos)
      << live->err();
  live->stop();
}

TEST_F(LiveStartup, TheMixerStartsFromTheOptionOrTheEnvironment) {
  const auto data = home_.path() / "data-mixer";
  fs::create_directories(data);
  // With a count of 16, channel 3 is accepted and channel 40 lies outside, which is why the status
  // line counts one named channel.
  std::ofstream(data / "mixer.json") << R"({"count": 16, "names": {"3": "Predikstol", "40": "x"}})";
  // The address in the variable loses to the option's demo. The name from mixer.json replaces the
  // demo's own name for channel 3.
  auto demo = start({"--port", "0", "--bind", "127.0.0.1", "--data", data.string(), "--x32", "demo"},
                    {{"ZINTRA_X32", "192.0.2.1"}});
  ASSERT_TRUE(demo->wait_until_serving()) << demo->err();
  EXPECT_NE(demo->err().find("mixer-namn:        1 kanaler i mixer.json\n"
                             "mixer:             X32 Producer · 3 Predikstol · 4 Predikan 2 · 7 Sång · 9 Gitarr · "
                             "13 Playback\n"),
            std::string::npos)
      << demo->err();
  EXPECT_EQ(demo->err().find("«--x32»"), std::string::npos);
  const auto reply = request(*demo->port(), "GET", "/api/mixer");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_NE(reply->body.find(R"("label":"Predikstol")"), std::string::npos) << reply->body;
  demo->stop();

  // "off" from the environment, in any case, is no mixer.
  auto off = start({"--port", "0", "--bind", "127.0.0.1"}, {{"ZINTRA_X32", " Off "}});
  ASSERT_TRUE(off->wait_until_serving()) << off->err();
  EXPECT_NE(off->err().find("mixer:             (ingen — --x32 demo eller --x32 192.168.1.10)\n"), std::string::npos)
      << off->err();
  off->stop();

  // The line says that it is connecting, and the server comes up without a mixer having answered.
  auto live = start({"--port", "0", "--bind", "127.0.0.1", "--x32", "127.0.0.1:9"});
  ASSERT_TRUE(live->wait_until_serving()) << live->err();
  EXPECT_NE(live->err().find("mixer:             ansluter till 127.0.0.1:9 …\n"), std::string::npos) << live->err();
  live->stop();

  // Without the option and the variable, hardware.json names the mixer; the variable, even "off", wins.
  std::ofstream(data / "hardware.json") << R"({"x32": " 127.0.0.1:9 "})";
  // The saved address has spaces around it, and the status line shows it trimmed.
  auto saved = start({"--port", "0", "--bind", "127.0.0.1", "--data", data.string()});
  ASSERT_TRUE(saved->wait_until_serving()) << saved->err();
  EXPECT_NE(saved->err().find("mixer:             ansluter till 127.0.0.1:9 …\n"), std::string::npos) << saved->err();
  saved->stop();
  // The same folder still holds hardware.json. The variable's "off" counts as a choice, not as a
  // missing value, so the saved mixer is not used.
  auto overridden = start({"--port", "0", "--bind", "127.0.0.1", "--data", data.string()}, {{"ZINTRA_X32", "off"}});
  ASSERT_TRUE(overridden->wait_until_serving()) << overridden->err();
  EXPECT_NE(overridden->err().find("mixer:             (ingen — --x32 demo eller --x32 192.168.1.10)\n"),
            std::string::npos)
      << overridden->err();
  overridden->stop();
}

TEST_F(LiveStartup, AnEmptyLibraryIsFilledFromAZintraDatabaseOnce) {
  const auto data = home_.path() / "data-import";
  fs::create_directories(data / "zintra");
  // One song in a table with a title and a text is enough for the import to have something to
  // count.
  zx::testing::run_sql_file(data / "zintra" / "songs.sqlite", R"(
    CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT, lyrics TEXT);
    INSERT INTO songs VALUES (1, 'Härlig är jorden', 'Härlig är jorden');)");
  auto live = start({"--port", "0", "--bind", "127.0.0.1", "--data", data.string()});
  ASSERT_TRUE(live->wait_until_serving()) << live->err();
  EXPECT_NE(live->err().find("importerade 1 sånger från " + (data / "zintra" / "songs.sqlite").string() + "\n"),
            std::string::npos)
      << live->err();
  EXPECT_NE(live->err().find("sångbibliotek:     1 sånger\n"), std::string::npos);
  live->stop();
  // The library now holds the imported song and is no longer empty, so the same database beside it
  // is not read in again.
  auto again = start({"--port", "0", "--bind", "127.0.0.1", "--data", data.string()});
  ASSERT_TRUE(again->wait_until_serving());
  EXPECT_EQ(again->err().find("importerade"), std::string::npos);
  again->stop();
}

// The tests that use it put it in the program's environment as well, so that the helpers below can
// send it with their requests.
constexpr std::string_view kToken = "hemligt-token-1234";

// An action without a body is a GET, as for "status", and one with a body is a POST. The token
// goes along in both cases.
std::optional<RawReply> live_api(std::uint16_t port, std::string_view action, std::string_view body = "") {
  return request(port, body.empty() ? "GET" : "POST", "/api/live/" + std::string(action),
                 "Authorization: Bearer " + std::string(kToken) + "\r\n", body);
}

// Asks for the live translation status until `done` holds for its body.
std::string live_status_until(std::uint16_t port, const std::function<bool(const std::string&)>& done) {
  for (;;) {
    auto status = live_api(port, "status");
    if (!status) return "";
    // A reply other than 200 also ends the wait, so the caller has to check the body it gets and
    // cannot assume that the condition holds.
    if (status->status != 200 || done(status->body)) return status->body;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  // The error code keeps a missing folder from throwing: the list is then empty, which is also how
  // a test sees that nothing has been archived.
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    out.push_back(it->path().filename());
  }
  // Folder order is unspecified. Sorting makes an index mean the same file in each run.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(LiveStartup, ATranslationSessionRunsArchivesAndReachesTheCaptionStream) {
  const auto data = home_.path() / "data-live";
  auto live = start({"--port", "0", "--bind", "127.0.0.1", "--data", data.string()},
                    {{"ZINTRA_OPERATOR_TOKEN", std::string(kToken)}});
  ASSERT_TRUE(live->wait_until_serving()) << live->err();
  const auto port = *live->port();

  // A viewer of the Spanish captions, listening before the session starts.
  RawClient viewer(port);
  // Sent without "Connection: close" and before the session starts, so the stream stays open and
  // the first captions are not missed.
  viewer.send("GET /live/stream?lang=es HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");

  // Starting a session asks for the token even though the program runs without --require-token.
  EXPECT_EQ(request(port, "POST", "/api/live/start", "", R"({"speed":60})")->status, 401);
  // Speed 60 shortens the demo, which takes about a minute at speed 1, to about a second.
  auto started = live_api(port, "start", R"({"speed":60,"languages":["es"]})");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status, 200) << started->body;
  EXPECT_NE(started->body.find("\"mode\":\"demo\""), std::string::npos) << started->body;
  const auto ended =
      live_status_until(port, [](const std::string& body) { return body.find("\"state\":\"stopped\"") != std::string::npos; });
  // The session ended because its source ran out, not because somebody stopped it.
  EXPECT_NE(ended.find("\"ended\":\"källan tog slut\""), std::string::npos) << ended;
  EXPECT_NE(ended.find("\"languages\":[\"es\"]"), std::string::npos) << ended;
  EXPECT_NE(ended.find("\"archive_dir\":\"" + (data / "predikan").string() + "\""), std::string::npos) << ended;
  // The archive: four SRT files and the JSON, in the data folder's "predikan".
  const auto archive = files_in(data / "predikan");
  ASSERT_EQ(archive.size(), 5u) << ended;
  EXPECT_EQ(archive[3].extension(), ".json");  // .ar.srt, .es.srt, .fa.srt, .json, .sv.srt

  // The session's captions came through the controller's bus to the viewer.
  while (viewer.pending().find("[demo es] ") == std::string::npos && viewer.fill()) {
  }
  EXPECT_NE(viewer.pending().find("event: translation\n"), std::string::npos) << viewer.pending();
  // Persian captions must not reach a viewer that asked for Spanish.
  EXPECT_EQ(viewer.pending().find("\"lang\":\"fa\""), std::string::npos);

  // Settings changes are saved in the data folder.
  EXPECT_EQ(live_api(port, "config", R"({"font_size":300})")->status, 400);
  EXPECT_EQ(live_api(port, "config", R"({"font_size":60})")->status, 200);
  // The languages come from the start request above and the size from the accepted change.
  EXPECT_EQ(TempDataDir::read(data / "live-translation.json"),
            "{\n  \"languages\": [\n    \"es\"\n  ],\n  \"font_size\": 60\n}");
  live->stop();
}

// A service manager's stop or a closed terminal window ends an open session with its final archive.
TEST_F(LiveStartup, AnEndingSignalEndsAnOpenSessionWithItsFinalArchive) {
  for (const int signal : {SIGTERM, SIGHUP}) {
  SCOPED_TRACE(signal);
  // Each signal gets its own data and archive folder, so files from the first round cannot pass
  // for those of the second.
  const auto data = home_.path() / ("data-signal-" + std::to_string(signal));
  const auto archives = home_.path() / ("arkiv-" + std::to_string(signal));
  auto live = start({"--port", "0", "--bind", "127.0.0.1", "--data", data.string(), "--archive-dir", archives.string()},
                    {{"ZINTRA_OPERATOR_TOKEN", std::string(kToken)}});
  ASSERT_TRUE(live->wait_until_serving()) << live->err();
  EXPECT_EQ(live->err().find("archive-dir"), std::string::npos) << live->err();
  const auto port = *live->port();
  // At speed 1 the demo runs a minute; its first final segment comes after about 5 s.
  ASSERT_EQ(live_api(port, "start", R"({"speed":1})")->status, 200);
  // Waits until a segment is counted. A stopped session also ends the wait, and the next check
  // then fails with the status as its message.
  const auto status = live_status_until(port, [](const std::string& body) {
    return body.find("\"segments\":0") == std::string::npos || body.find("\"state\":\"stopped\"") != std::string::npos;
  });
  // The session must still be open when the signal comes; otherwise the archive could come from
  // its normal end.
  ASSERT_NE(status.find("\"state\":\"running\""), std::string::npos) << status;
  EXPECT_TRUE(files_in(archives).empty());  // no checkpoint within 300 s
  ::kill(live->pid(), signal);
  // The exit code follows the shell's convention of 128 plus the signal's number: 143 for SIGTERM
  // and 129 for SIGHUP.
  EXPECT_EQ(live->wait_for_exit(), 128 + signal);
  const auto archive = files_in(archives);
  ASSERT_EQ(archive.size(), 5u);
  // In sorted order the fourth name is the JSON file, after the .ar, .es and .fa captions and
  // before the .sv ones.
  EXPECT_NE(TempDataDir::read(archives / archive[3]).find("\"segments\""), std::string::npos);
  }
}

TEST_F(LiveStartup, SlidesAreTranslatedAtStartAndServedAsCaptions) {
  const auto service = write("gudstjanst.json", R"({"format":"zintrax.service.v1","title":"Söndag","items":[
    {"id":"c1","plugin":"custom","title":"Välkommen","notes":null,"slides":[
      {"kind":"custom","title":"Välkommen","body":["rad ett"]},
      {"kind":"custom","title":"Välkommen","body":["rad två"]}]}]})");
  zx::testing::TranslationPeer peer;
  auto live = start({"--port", "0", "--bind", "127.0.0.1", "--translate-url", peer.url(), "--target", "es", service.string()},
                    {{"ZINTRA_TRANSLATE_KEY", "nyckel"}});
  ASSERT_TRUE(live->wait_until_serving()) << live->err();
  // The translation's line stands first on standard error, ahead of the status lines, so the
  // slides are translated before those are printed.
  EXPECT_EQ(live->err().rfind("översatte slides sv → es via " + peer.url() + "\n", 0), 0u) << live->err();
  const auto calls = peer.calls();
  // Two slides with one line of text each make two calls, so the titles are not sent for
  // translation.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].q, "rad ett");
  EXPECT_EQ(calls[0].api_key, "nyckel");
  // The first address printed is the translation service's; port() takes the server's.
  ASSERT_TRUE(live->port());
  EXPECT_EQ(peer.url().find(":" + std::to_string(*live->port()) + "/"), std::string::npos);
  const auto port = *live->port();
  const auto state = request(port, "GET", "/api/state");
  EXPECT_NE(state->body.find("[es] rad ett"), std::string::npos) << state->body;
  const auto captions = request(port, "GET", "/api/captions.srt");
  ASSERT_TRUE(captions);
  EXPECT_EQ(captions->status, 200);
  // The captions carry the original text. Each cue lasts 8 seconds and the next begins 50 ms
  // later, so the second runs from 8.050 to 16.050.
  EXPECT_EQ(captions->body, "1\n00:00:00,000 --> 00:00:08,000\nrad ett\n\n2\n00:00:08,050 --> 00:00:16,050\nrad två\n\n");
  live->stop();

  // A failing service stops the start-up with its error.
  zx::testing::TranslationPeer failing(
      [](const zx::testing::TranslationCall&) { return zx::testing::service_error_reply("kvoten är slut"); });
  // The service answers with an error, so the program must exit instead of serving untranslated
  // slides, and the service's own text must reach the operator.
  auto refused = start({"--port", "0", "--bind", "127.0.0.1", "--translate-url", failing.url(), service.string()});
  ASSERT_EQ(refused->wait_for_exit(), 1) << refused->err();
  EXPECT_EQ(refused->err().rfind("fel: ", 0), 0u) << refused->err();
  EXPECT_NE(refused->err().find("kvoten är slut"), std::string::npos) << refused->err();
}

TEST_F(LiveStartup, TheDefaultPortWhenItIsFree) {
  auto live = start({"--bind", "127.0.0.1"});
  // Another program may hold the default port on the test machine. The error must then name that
  // port, and the test is skipped rather than failed.
  if (!live->wait_until_serving(std::chrono::seconds(30))) {
    ASSERT_NE(live->err().find("fel: 127.0.0.1:4316: "), std::string::npos) << live->err();
    GTEST_SKIP() << "port 4316 is taken here: " << live->err();
  }
  EXPECT_EQ(live->port(), 4316);
  EXPECT_EQ(request(4316, "GET", "/health")->status, 200);
  live->stop();
}

// Ctrl-C, a service manager's stop and a closed terminal end the program while the console waits
// at a terminal.
TEST_F(LiveStartup, SignalsEndItWhileTheConsoleReadsATerminal) {
  // A process of its own for each signal, since each one ends the program.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    auto live = start({"--port", "0", "--bind", "127.0.0.1"}, {}, StdinKind::Terminal);
    ASSERT_TRUE(live->wait_until_serving()) << live->err();
    ASSERT_TRUE(live->wait_for_out("(OBS: ")) << live->out();  // the loop reads now
    ::kill(live->pid(), signal);
    EXPECT_EQ(live->wait_for_exit(), 128 + signal);
  }
}

// A process's state, parent and start time, from /proc.
struct ProcessEntry {
  // Stays a question mark when the state could not be read.
  char state = '?';
  pid_t parent = 0;
  // Kept as text, since it is compared for equality and not calculated with.
  std::string started;
};

// Returns nothing when the process is gone or its line cannot be understood.
std::optional<ProcessEntry> process_entry(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  // The second field is the program's name in parentheses and may itself contain spaces or
  // parentheses, so the fields are counted from the last closing one.
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(name_end + 1));
  ProcessEntry entry;
  fields >> entry.state >> entry.parent;
  // State and parent were fields 3 and 4. Each of the 18 reads overwrites the one before it, so
  // the last value left is field 22.
  for (int field = 5; field <= 22; ++field) fields >> entry.started;  // field 22: the start time
  return entry;
}

// Lists direct children alone, each with its start time, so that a process can be recognised later
// even if its number is used again.
std::map<pid_t, std::string> children_of(pid_t parent) {
  std::map<pid_t, std::string> children;
  for (const auto& dir : fs::directory_iterator("/proc")) {
    const std::string name = dir.path().filename().string();
    // Process folders have names made of digits; the other entries of /proc are passed over.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const pid_t pid = std::stoi(name);
    // A process can end between the listing and this read; its entry is then empty and it is
    // skipped.
    if (auto entry = process_entry(pid); entry && entry->parent == parent) children[pid] = entry->started;
  }
  return children;
}

// A zombie has ended and is just waiting to be collected. A different start time means that the
// number now belongs to another process.
bool ended(pid_t pid, const std::string& started) {
  const auto entry = process_entry(pid);
  return !entry || entry->state == 'Z' || entry->started != started;
}

// Takes the first "file" value in a reply, or an empty text when there is none.
std::string file_named_in(const std::string& body) {
  std::smatch match;
  return std::regex_search(body, match, std::regex("\"file\":\"([^\"]+)\"")) ? match[1].str() : "";
}

// Sends the token whether or not it is required, with a JSON content type; the body may be empty.
std::optional<RawReply> operator_post(std::uint16_t port, std::string_view target, std::string_view body) {
  return request(port, "POST", target,
                 "Authorization: Bearer " + std::string(kToken) + "\r\nContent-Type: application/json\r\n", body);
}

// The duration ffprobe reads from a file; 0 when it cannot read one.
double probed_seconds(const fs::path& file) {
  const auto probed = zx::testing::run_program(
      "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()},
      {.env = {{"PATH", "/usr/bin:/bin"}}});
  try {
    // Output that does not begin with a number makes stod throw, and the catch turns that into 0,
    // so callers need to compare with zero alone.
    return probed.exit_code == 0 ? std::stod(probed.out) : 0.0;
  } catch (...) {
    return 0.0;
  }
}

// However the program ends during a broadcast (the console's quit or the end of its input, Ctrl-C,
// a service manager's stop, the terminal's hang-up, a kill), every ffmpeg it started ends with it:
// the broadcast's encoder and its SRT camera decoder, the program encoder, the sermon recorder.
// Except after a kill, each first finishes its file, and the recording's captions are written
// beside it; after a kill the files play up to their last seconds. A terminal's signals go to the
// whole foreground job, as they do when the keys are pressed or the window is closed. The same
// stream key is used each time: an encoder left publishing would refuse the next.
// Started in the background of an interactive shell ("zintrax live … &"), the program is not
// stopped by the terminal when its console reads: it serves, and once brought to the foreground
// ("fg") its console reads the terminal.
TEST_F(LiveStartup, InTheBackgroundOfATerminalItKeepsServing) {
  LiveProcessOptions options;
  options.env = base_env(home_);
  options.cwd = home_.path();
  options.stdin_kind = StdinKind::Terminal;
  // The shell waits for this file before it brings the program to the foreground, so the test
  // decides when that happens.
  const auto foreground = files_.path() / "fram";
  // A shell with job control, as in a terminal window: the program's job is in the background.
  const std::string script = "set -m\n"
                             "\"$0\" live --port 0 --bind 127.0.0.1 &\n"
                             "echo \"bakgrund=$!\"\n"
                             "while [ ! -e \"$1\" ]; do sleep 0.05; done\n"
                             "fg %1 >/dev/null\n"
                             "echo \"slut=$?\"\n";
  // The arguments after the script become its "$0" and "$1": the program and the file to wait for.
  // "set -m" turns on job control, which gives the background job a process group of its own. A
  // read from the terminal would then by default stop the job with SIGTTIN, the situation this
  // test needs.
  LiveProcess shell("/bin/sh", {"-c", script, zx::testing::zintrax_binary().string(), foreground.string()}, options);
  ASSERT_TRUE(shell.wait_for_out("bakgrund=")) << shell.out();
  ASSERT_TRUE(shell.wait_until_serving()) << shell.err();
  ASSERT_TRUE(shell.wait_for_out("(OBS: ")) << shell.out();  // its console reads from here on
  const std::string out = shell.out();
  // The 9 skips "bakgrund=", and the conversion stops at the line's end.
  const pid_t pid = std::stoi(out.substr(out.find("bakgrund=") + 9));
  const auto port = shell.port();
  ASSERT_TRUE(port);
  // A program stopped by its terminal would stand still at once ("T"); this one keeps serving.
  for (int look = 0; look < 10; ++look) {
    const auto entry = process_entry(pid);
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->state, 'T') << "look " << look;
    const auto health = request(*port, "GET", "/health");
    ASSERT_TRUE(health) << "look " << look;
    EXPECT_EQ(health->status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // In the foreground its console reads again.
  write("fram", "");
  // The quit command can end the program just when its console really reads the terminal again.
  shell.write_input("n\nq\n");
  // The shell prints the result of "fg", which is the program's own exit code, so 0 means a normal
  // quit.
  EXPECT_TRUE(shell.wait_for_out("slut=0")) << shell.out() << shell.err();
  EXPECT_EQ(shell.wait_for_exit(), 0);
}

TEST_F(LiveStartup, EveryExitPathEndsEveryChildAndFinishesTheFiles) {
  // A local receiver for the broadcast, so that nothing leaves the machine. It stays up through
  // all the cases.
  zx::testing::RtmpServer rtmp(files_.path());
  ASSERT_TRUE(rtmp.ready());
  // Tells how the end is brought about: typed at the console, sent to the program alone, sent to
  // its whole process group, or by closing the terminal.
  enum class End { Quit, EndOfInput, JobSignal, HangUp, Signal };
  struct Case {
    std::string name;
    End end;
    int signal;
    std::vector<int> codes;  // the exit codes it may end with
  };
  // Each row runs the same broadcast and recording and differs in its ending alone. An exit code
  // of 0 stands for an end through the console, 128 plus the number for one through a signal.
  const Case cases[] = {
      {"q", End::Quit, 0, {0}},
      {"Ctrl-D", End::EndOfInput, 0, {0}},
      {"Ctrl-C", End::JobSignal, SIGINT, {128 + SIGINT}},
      {"SIGTERM", End::Signal, SIGTERM, {128 + SIGTERM}},
      {"SIGHUP", End::JobSignal, SIGHUP, {128 + SIGHUP}},
      // The signal and the end of input come together; whichever is first ends the program.
      {"hang-up", End::HangUp, SIGHUP, {128 + SIGHUP, 0}},
      {"SIGKILL", End::Signal, SIGKILL, {128 + SIGKILL}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, so that files left by an earlier ending cannot satisfy the checks.
    const auto data = home_.path() / ("data-" + c.name);
    auto live = start({"--port", "0", "--bind", "127.0.0.1", "--data", data.string()},
                      {{"ZINTRA_OPERATOR_TOKEN", std::string(kToken)},
                       {"ZINTRA_STREAM_URL", rtmp.address()},
                       {"ZINTRA_STREAM_KEY", "provnyckel"}},
                      StdinKind::Terminal);
    ASSERT_TRUE(live->wait_until_serving()) << live->err();
    ASSERT_TRUE(live->wait_for_out("(OBS: ")) << live->out();
    const auto port = *live->port();

    // SRT runs over UDP, so a free datagram port is asked for.
    const std::string camera_port = std::to_string(free_port(SOCK_DGRAM));
    // Camera 2 is the reason for this setup: its SRT source needs a decoder process of its own
    // even while it is off the air, and that child must end with the others.
    auto configured = operator_post(port, "/api/stream/config",
                                    R"({"width":640,"height":360,"backup":true,"hls":true,"cameras":[)"
                                    R"({"id":1,"label":"A","source":{"kind":"test"},"video_delay_ms":0,"on_air":true},)"
                                    R"({"id":2,"label":"B","source":{"kind":"srt","port":)" +
                                        camera_port + R"(},"video_delay_ms":0,"on_air":false},)"
                                    R"({"id":3,"label":"C","source":{"kind":"test"},"video_delay_ms":0,"on_air":false}]})");
    ASSERT_TRUE(configured && configured->status == 200) << (configured ? configured->body : "");
    auto stream = operator_post(port, "/api/stream/start", "");
    ASSERT_TRUE(stream && stream->status == 200) << (stream ? stream->body : "");
    auto program = operator_post(port, "/api/program", R"({"action":"start"})");
    ASSERT_TRUE(program && program->status == 200) << (program ? program->body : "");
    auto recording = operator_post(port, "/api/record/start", "");
    ASSERT_TRUE(recording && recording->status == 200) << (recording ? recording->body : "");
    // The order matters below: the broadcast at 0, the program recording at 1 and the sermon's MP3
    // at 2. The names come from the start replies.
    const fs::path files[] = {data / "sandning" / file_named_in(stream->body),
                              data / "sandning" / file_named_in(program->body),
                              data / "predikan" / file_named_in(recording->body)};
    // Under way: the broadcast's first HLS segment is out, the program encoder has taken two
    // seconds of pictures, the MP3 holds a second of sound (16 kB at 128 kbit/s): a recording
    // shorter than half a second is not kept, and on a busy machine ffmpeg may have written no
    // more than its header when the other outputs are under way.
    EXPECT_TRUE(eventually([&] { return fs::exists(data / "sandning/hls/stream.m3u8"); }));
    EXPECT_TRUE(eventually([&] {
      auto status = request(port, "GET", "/api/program");
      std::smatch frames;
      return status && std::regex_search(status->body, frames, std::regex("\"frames\":([0-9]+)")) &&
             std::stoi(frames[1].str()) >= 24;
    }));
    // Written as they record: far sooner than in 512 KiB pieces (half a minute of MP3).
    EXPECT_TRUE(eventually([&] {
      // On failure file_size returns the largest possible value, which would pass the comparison,
      // so the error code is checked as well.
      std::error_code ec;
      return fs::file_size(files[2], ec) > 16000 && !ec;
    }, std::chrono::seconds(20)));
    EXPECT_TRUE(eventually([&] { return video::mp4_holds_pictures(files[1]); }, std::chrono::seconds(20)));
    EXPECT_TRUE(eventually([&] { return video::mp4_holds_pictures(files[0]); }));  // the broadcast's, as always
    // Four ffmpeg: the broadcast's encoder and camera decoder, the program encoder, the recorder.
    std::map<pid_t, std::string> children;
    // The assignment inside the condition keeps the last list, whose numbers and start times are
    // checked after the program has ended.
    EXPECT_TRUE(eventually([&] { return (children = children_of(live->pid())).size() >= 4; }))
        << children.size();

    switch (c.end) {
      case End::Quit:
        live->write_input("q\n");
        break;
      case End::EndOfInput:
        // Ctrl-D at the start of a line makes the terminal report the end of input.
        live->write_input("\x04");
        break;
      case End::JobSignal:
        ::kill(-live->pid(), c.signal);  // the program leads its process group
        break;
      case End::HangUp:
        // Closes the terminal's other side, so the program meets the signal and the end of its
        // input together.
        live->hang_up();
        break;
      case End::Signal:
        ::kill(live->pid(), c.signal);
        break;
    }
    // The code is empty when the program has not ended in time, which is why it is asserted before
    // it is read.
    const auto code = live->wait_for_exit();
    ASSERT_TRUE(code) << live->err();
    EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), *code), c.codes.end()) << *code << "\n" << live->err();
    for (const auto& [pid, started] : children) {
      // A child may end a moment after the program, so each is polled. The copies in the capture
      // give the lambda plain variables in place of the structured bindings.
      EXPECT_TRUE(eventually([&, pid = pid, started = started] { return ended(pid, started); })) << pid;
    }
    if (c.signal == SIGKILL) {
      // Cut short: what was written plays.
      EXPECT_TRUE(video::mp4_holds_pictures(files[0])) << files[0];
      EXPECT_GT(probed_seconds(files[1]), 0.0) << files[1];
      EXPECT_GT(probed_seconds(files[2]), 0.0) << files[2];
      // Finished files and captions are not expected after a kill, so the remaining checks are
      // passed over.
      continue;
    }
    // After an orderly end ffprobe must read a duration from all three files; an unfinished or
    // empty file would give 0.
    for (const auto& file : files) EXPECT_GT(probed_seconds(file), 0.0) << file << "\n" << live->err();
    // Without slides the captions are one "Predikan" cue as long as the recording.
    fs::path captions = files[2];
    // The captions have the recording's name with another ending, in the same folder.
    captions.replace_extension("srt");
    EXPECT_NE(TempDataDir::read(captions).find("Predikan"), std::string::npos) << captions;
  }
}

}  // namespace
}  // namespace zx::app::runner
