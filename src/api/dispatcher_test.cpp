/*
 * Drives a running server over loopback HTTP and checks status, headers, body and the presenter
 * state left behind. A fixture fills a presenter, and in most tests a song library, before the
 * server starts. The tests then send requests with a small in-process client, a raw socket or the
 * curl program, and read the presenter under its lock to see what a request changed. The route
 * table itself is walked too, so a new row meets the same checks as the old ones. Requests within
 * one test share one server and one presenter, so their order matters: later expectations build on
 * the slide, title or running order that earlier requests left.
 */
#include "api/dispatcher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "api/handlers_running_order.h"
#include "api/route_table.h"
#include "api/test_fixture.h"
#include "api/zintra_upload.h"
#include "core/ascii.h"
#include "core/testing/run_program.h"
#include "http/gateway.h"
#include "http/testing/test_client.h"
#include "presenter/theme.h"

namespace zx::api {
namespace {

using http::testing::raw_request;
using http::testing::RawClient;
using http::testing::RawReply;
using testing::ask;
using testing::LiveFixture;
using testing::song_slide;
using testing::text_slide;

// Holds one library song with CCLI number 123 and a running order of three slides: the song, then
// "Bön", then "Slut". The tests count on this number and order: n=3 is the last slide, n=99 lies
// past the end, and song id 2 does not exist.
struct Dispatcher : ::testing::Test {
  LiveFixture f{{testing::library_song("Härlig är jorden", {"Ingemann"}, "PD", "123")}};
  std::uint16_t port = 0;
  void SetUp() override {
    // The running order is in place before the server starts, so the first request already finds
    // slide 1 live.
    f.set_running_order({song_slide("Härlig är jorden", {"v1"}), text_slide("Bön", {"Amen"}),
                         text_slide("Slut", {"Gå i frid"})});
    port = f.start();
  }
  // The presenter counts positions from 0, while the "index" in the state reply and the n of
  // /api/goto count from 1; the +1 lets tests compare with those numbers directly. The lock is a
  // temporary and is released when the expression ends, so it is not held during a later request.
  std::uint64_t live_index() { return f.presenter.lock()->position + 1; }
};

// Runs a table of method and target pairs. Lower-case methods match like upper-case ones, whereas
// a path that differs in case, has a trailing slash or holds an encoded slash is a different path.
// The JSON bodies show that a route took the request and failed by itself; the plain "not found"
// shows that no route took it.
TEST_F(Dispatcher, MethodsAndPathsAreMatchedAsTheRulesSay) {
  const struct {
    std::string_view method, target;
    int status;
    std::string_view body;  // empty: not checked
  } cases[] = {
      {"OPTIONS", "/no/such/path", 200, ""},
      {"options", "/api/state", 200, ""},
      {"HEAD", "/api/state", 404, ""},
      {"DELETE", "/api/state", 404, "not found"},
      {"PATCH", "/api/next", 404, "not found"},
      {"get", "/health", 200, "ok\n"},
      {"GET", "/api/health", 200, "ok\n"},
      {"GET", "/API/STATE", 404, "not found"},
      {"GET", "/api/state/", 404, "not found"},
      {"GET", "/api/state%2F", 404, "not found"},
      {"GET", "/api/next", 404, "not found"},
      {"POST", "/api/state", 404, "not found"},
      {"POST", "/api/songs/7", 404, "not found"},
      {"PUT", "/api/songs/abc", 404, "not found"},
      {"PUT", "/api/songs/12/x", 404, "not found"},
      {"PUT", "/api/songs/", 404, "not found"},
      {"GET", "/api/songs", 404, "not found"},
      {"GET", "/api/songs/7/", 404, "not found"},
      {"GET", "/live", 404, "not found"},
      {"GET", "/", 200, ""},
      {"GET", "/live/seg.ts", 404, R"({"error":"ogiltigt segment"})"},
      {"GET", "/api/songs/7", 404, R"({"error":"sången finns inte i biblioteket"})"},
      {"GET", "/api/songs/99999999999999999999", 404, R"({"error":"sången saknas"})"},
      {"GET", "/api/songs/1x", 404, "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    const auto reply = ask(port, c.method, c.target);
    EXPECT_EQ(reply.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body);
    }
    // An empty body in the table means "not checked", so the empty reply to OPTIONS needs its own
    // check here.
    if (c.method == "OPTIONS" || c.method == "options") {
      EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(reply.body, "");
    }
  }
  // The query is cut off before the path is matched, and a parameter without "=" does no harm.
  EXPECT_EQ(ask(port, "GET", "/api/state?x=1&y").status, 200);
}

// Walks the route table and asks the server for each row with each of its methods. The server is
// the same throughout, so what earlier rows changed is still there for later ones; the replies are
// therefore tested loosely.
TEST_F(Dispatcher, EveryRowOfTheTableAnswers) {
  std::set<std::pair<std::string, std::string>> pairs;
  for (const auto& route : route_table()) {
    // Rows that are not matched exactly stand for song ids, so they get a concrete path, the one
    // song the fixture's library has.
    const std::string path = route.match != Match::Exact ? "/api/songs/1" : std::string(route.path);
    std::vector<std::string> methods;
    // The methods of a row are bit flags: a row with both Get and Post gives two requests and two
    // entries in the set.
    if (static_cast<int>(route.methods) & static_cast<int>(Methods::Get)) methods.push_back("GET");
    if (static_cast<int>(route.methods) & static_cast<int>(Methods::Post)) methods.push_back("POST");
    if (static_cast<int>(route.methods) & static_cast<int>(Methods::Put)) methods.push_back("PUT");
    for (const auto& method : methods) {
      SCOPED_TRACE(method + " " + path);
      if (route.match == Match::Exact) {
        // The insertion fails when an earlier row already claimed the same method and path. Song
        // id rows are left out, because they share one made-up path here.
        EXPECT_TRUE(pairs.emplace(method, path).second) << "a row twice";
      }
      // The gateway reads a body exactly for the rows that have one.
      const bool has_body = route.body != BodyKind::None;
      // The gateway's body rule must agree with the table both ways: a rule for a row that has a
      // body, and none for a row without.
      EXPECT_EQ(body_rule_for(method, path).has_value(), has_body);
      const bool upload = route.body == BodyKind::Upload || route.body == BodyKind::UploadNoName;
      // A default file name belongs to the Upload kind alone; UploadNoName must leave it empty.
      EXPECT_EQ(!route.default_name.empty(), route.body == BodyKind::Upload);
      // Rows without a body get no body at all, which differs from an empty one. Uploads get bytes
      // that are no real file, other rows an empty JSON object.
      std::optional<std::string_view> body;
      if (has_body) body = upload ? std::string_view("data") : std::string_view("{}");
      // Every row is built: it answers, though possibly that what it looks for is not there. Its
      // action sees a body exactly when the row has one to look at.
      ASSERT_TRUE(route.action.plain || route.action.with_body);
      // The Unused kind is the odd one out: the gateway reads the body, yet the action is the
      // plain one and does not receive it.
      EXPECT_EQ(route.action.with_body != nullptr, has_body && route.body != BodyKind::Unused);
      // A refusal such as 400, or 404 with a JSON error, passes. What fails is 500, 501 or the
      // dispatcher's plain "not found", which would mean that the row is not reachable.
      const auto reply = ask(port, method, path, {{"Authorization", "Bearer " + std::string(LiveFixture::kToken)}}, body);
      EXPECT_NE(reply.status, 501) << reply.body;
      EXPECT_NE(reply.body, "not found");
      EXPECT_NE(reply.status, 500) << reply.body;
    }
  }
  // The table is the whole protocol: 104 method and path pairs on 89 paths, besides the song ids.
  std::set<std::string> paths;
  // Folds the pairs to distinct paths. 104 pairs on 89 paths leave 15 pairs that share a path with
  // another method, so adding a row or a method means changing one or both numbers below.
  for (const auto& [method, path] : pairs) paths.insert(path);
  EXPECT_EQ(pairs.size(), 104u);
  EXPECT_EQ(paths.size(), 89u);
}

// The server takes this machine's names and the public base's host; any other name is refused
// before the dispatcher, on a server whose state is shared by every hook.
TEST(DispatcherHosts, ThePublicBaseNamesThisMachineToo) {
  for (const bool with_base : {false, true}) {
    SCOPED_TRACE(with_base ? "with a public base" : "without translation settings");
    LiveFixture f;
    if (with_base) {
      zx::translation::TranslateSettings settings;
      settings.public_base = "https://user@Kyrkan.Example:8443/";
      // The context is replaced before start(), so the server is set up with the public base
      // already known.
      f.state->context = with_translate_settings(f.state->context, settings);
    }
    const auto port = f.start();
    const auto p = std::to_string(port);
    const struct {
      std::string host;
      int status;
    } cases[] = {
        {"127.0.0.1:" + p, 200},
        {"localhost:" + p, 200},
        {"evil.example:" + p, 421},
        {"kyrkan.example:8443", with_base ? 200 : 421},
        {"user@kyrkan.example", 421},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.host);
      // The Origin names the same host as the Host header, so the request is not refused as coming
      // from another site and the status depends on the host name alone. The client's own Host
      // header is switched off so that the one in the list is used.
      const auto reply = ask(port, "POST", "/api/next", {{"Host", c.host}, {"Origin", "http://" + c.host}}, "{}",
                             /*with_host=*/false);
      EXPECT_EQ(reply.status, c.status) << reply.body;
    }
    // Earlier refusals leave the server answering ordinary requests.
    EXPECT_EQ(ask(port, "GET", "/health").status, 200);
  }
}

TEST_F(Dispatcher, StateChangingGetsCountAsWrites) {
  // The full list of paths where a GET writes. A route that starts or stops doing so must be
  // changed here as well, since the sets are compared for equality.
  const std::set<std::string_view> expected = {"/api/bible", "/api/library/song", "/api/goto",
                                               "/api/title", "/api/clip",         "/api/media/control"};
  std::set<std::string_view> found;
  for (const auto& route : route_table()) {
    if (changes_state_on_get(route.path)) found.insert(route.path);
  }
  EXPECT_EQ(found, expected);
  // Refused when another site asks for them; a read stays allowed.
  const auto refused = ask(port, "GET", "/api/goto?n=3", {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(refused.status, 403);
  // The refused request asked for slide 3, so slide 1 still being live shows that it was stopped
  // before the route ran, not merely answered with 403.
  EXPECT_EQ(live_index(), 1u);
  // A foreign Origin is enough for a refusal, even without Sec-Fetch-Site.
  EXPECT_EQ(ask(port, "GET", "/api/goto?n=2", {{"Origin", "http://evil.example"}}).status, 403);
  EXPECT_EQ(ask(port, "GET", "/api/state", {{"Sec-Fetch-Site", "cross-site"}}).status, 200);
  EXPECT_EQ(ask(port, "GET", "/api/goto?n=3", {{"Sec-Fetch-Site", "same-origin"}}).status, 200);
  EXPECT_EQ(live_index(), 3u);
}

TEST_F(Dispatcher, TheRunningOrderIsSteeredAndReadBack) {
  // The route takes no input from its body, so an unknown field does not make it fail.
  auto state = ask(port, "POST", "/api/next", {}, std::string_view("{\"ignored\":1}"));
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(live_index(), 2u);
  EXPECT_NE(state.body.find("\"index\":2"), std::string::npos);
  ask(port, "POST", "/api/prev");
  EXPECT_EQ(live_index(), 1u);
  // The live song's state carries the library's credits.
  state = ask(port, "GET", "/api/state");
  EXPECT_NE(state.body.find("\"ccli\":\"123\""), std::string::npos) << state.body;
  // The song was left for slide 2 and shown again by the step back, yet the usage log holds a
  // single entry.
  EXPECT_EQ(f.usage().size(), 1u);

  // No number, a negative one, one past the three slides and an empty value: each answers 200 and
  // leaves slide 1 live. For 99 this shows that the number is not clamped to the last slide.
  for (auto n : {"abc", "-3", "99", ""}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(ask(port, "POST", std::string("/api/goto?n=") + n).status, 200);
    EXPECT_EQ(live_index(), 1u);
  }
  // A plus sign before the number is accepted, and the GET form moves the slide just as POST does.
  ask(port, "GET", "/api/goto?n=+3");
  EXPECT_EQ(live_index(), 3u);

  ask(port, "POST", "/api/blank");
  EXPECT_TRUE(f.presenter.lock()->blank);
  ask(port, "POST", "/api/live");
  EXPECT_FALSE(f.presenter.lock()->blank);

  // The name arrives percent-encoded as UTF-8: %C3%A4 becomes "ä".
  ask(port, "POST", "/api/title?name=Kv%C3%A4llsm%C3%A4ssa");
  EXPECT_EQ(f.presenter.lock()->title, "Kvällsmässa");
  // Without a name the request leaves the title as it was instead of emptying it.
  ask(port, "GET", "/api/title");
  EXPECT_EQ(f.presenter.lock()->title, "Kvällsmässa");
  // What hides or turns text never reaches the pages: refused, saying why.
  const auto refused = ask(port, "POST", "/api/title?name=H%C3%B6g%E2%80%AEm%C3%A4ssa%00");
  // The name carries %E2%80%AE, the right-to-left override U+202E, and %00, a NUL. The whole title
  // is refused, not stripped of them, so the earlier title still stands below.
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(
      refused.body,
      R"({"error":"titeln får inte innehålla styrtecken, riktningstecken eller osynliga tecken: ta bort dem och försök igen"})");
  EXPECT_EQ(f.presenter.lock()->title, "Kvällsmässa");

  const auto playlist = ask(port, "GET", "/api/playlist");
  EXPECT_EQ(playlist.status, 200);
  EXPECT_EQ(playlist.body.front(), '[');
  EXPECT_NE(playlist.body.find("\"first_line\":\"Amen\""), std::string::npos);

  // The running order as captions, one 8 s cue a slide.
  const auto captions = ask(port, "GET", "/api/captions.srt");
  EXPECT_EQ(captions.status, 200);
  EXPECT_EQ(captions.header("Content-Type"), "text/plain; charset=utf-8");
  // Finding the text at position 0 means that the reply starts with it, with no byte order mark or
  // blank line ahead of cue 1.
  EXPECT_EQ(captions.body.rfind("1\n00:00:00,000 --> 00:00:08,000\n", 0), 0u) << captions.body;
  // The second cue starts 50 ms after the first ends and again lasts 8 s: 8.000 + 0.050 = 8.050,
  // and 8.050 + 8.000 = 16.050.
  EXPECT_NE(captions.body.find("\n2\n00:00:08,050 --> 00:00:16,050\n"), std::string::npos) << captions.body;

  // One slide goes per call: three slides become two, the next two calls empty the list, and the
  // fourth has nothing left to remove and answers 400.
  auto removed = ask(port, "POST", "/api/remove");
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(f.presenter.lock()->slides.size(), 2u);
  ask(port, "POST", "/api/remove");
  ask(port, "POST", "/api/remove");
  removed = ask(port, "POST", "/api/remove");
  EXPECT_EQ(removed.status, 400);
  EXPECT_EQ(removed.body, R"({"error":"inget att ta bort"})");
}

TEST_F(Dispatcher, PagesShowTheLiveSlideWithTheTheme) {
  // Theme and transposition are replaced while the server is running. The pages below show the new
  // values, so they are read when a page is asked for and not fixed at start.
  presenter::SlideTheme theme = f.context.theme.copy();
  theme.wrap_chars = 24;
  f.context.theme.replace(theme);
  f.context.transpose.replace(40);
  for (const std::string path : {"/projector", "/overlay", "/overlay/lower-third", "/overlay/lower-thirds", "/stage"}) {
    SCOPED_TRACE(path);
    const auto page = ask(port, "GET", path);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("content-type"), std::optional<std::string>("text/html; charset=utf-8"));
    EXPECT_NE(page.body.find("Härlig är jorden"), std::string::npos) << page.body.substr(0, 400);
    EXPECT_NE(page.body.find("<script>"), std::string::npos);
  }
  EXPECT_NE(ask(port, "GET", "/projector").body.find("let lyricWrap = 24;\nconst LOWER_THIRD = false;"), std::string::npos);
  EXPECT_NE(ask(port, "GET", "/overlay/lower-third").body.find("const LOWER_THIRD = true;"), std::string::npos);
  // The live song's credits reach the notice; the hall's transposition is limited on the stage.
  EXPECT_NE(ask(port, "GET", "/projector").body.find("CCLI 123"), std::string::npos);
  // The stored value is 40, but the stage page shows +12, the upper limit.
  EXPECT_NE(ask(port, "GET", "/stage").body.find("<span id=\"tr-val\">+12</span>"), std::string::npos);
  ask(port, "POST", "/api/next");
  EXPECT_NE(ask(port, "GET", "/projector").body.find("<div class=\"line\">Amen</div>"), std::string::npos);
  // The built-in front-end stands at "/", "/control" and "/index.html", its files under "/assets/".
  for (const std::string path : {"/", "/control", "/index.html"}) {
    const auto page = ask(port, "GET", path);
    EXPECT_EQ(page.status, 200) << path;
    EXPECT_EQ(page.header("content-type"), std::optional<std::string>("text/html; charset=utf-8"));
    EXPECT_NE(page.body.find("<div id=\"root\"></div>"), std::string::npos) << page.body.substr(0, 400);
  }
  // The file name is written out in full and must match a file of the built-in front-end; when
  // that file is renamed, this line has to follow.
  const auto style = ask(port, "GET", "/assets/index-Bcp1FVe3.css");
  EXPECT_EQ(style.status, 200);
  EXPECT_EQ(style.header("content-type"), std::optional<std::string>("text/css; charset=utf-8"));
}

// Replaces song 1 with a full draft. The library held CCLI 123, so finding 999 in the reply shows
// that the draft was taken over.
TEST_F(Dispatcher, ASongIsUpdatedByPut) {
  const std::string draft = R"({"title":"Härlig är jorden","author":"Ingemann","ccli":"999",)"
                            R"("verses":[{"label":"v1","text":"Härlig är jorden"}]})";
  auto reply = ask(port, "PUT", "/api/songs/1", {}, std::string_view(draft));
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find("\"ccli\":\"999\""), std::string::npos) << reply.body;
  // Both the lower-case method and the plus sign in the id are accepted, and lead to the same
  // song.
  reply = ask(port, "put", "/api/songs/+1", {}, std::string_view(draft));
  EXPECT_EQ(reply.status, 200) << reply.body;

  // The draft is valid and the id well formed, so the 404 comes from the library, which holds one
  // song.
  reply = ask(port, "PUT", "/api/songs/2", {}, std::string_view(draft));
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, R"({"error":"sången finns inte i biblioteket"})");
  // JSON that breaks off and JSON that parses but has an empty title and no verses are both the
  // caller's error: 400.
  reply = ask(port, "PUT", "/api/songs/1", {}, std::string_view("{\"title\":"));
  EXPECT_EQ(reply.status, 400);
  reply = ask(port, "PUT", "/api/songs/1", {}, std::string_view(R"({"title":"","verses":[]})"));
  EXPECT_EQ(reply.status, 400);
  // Past 64 bits the path is no song id at all.
  EXPECT_EQ(ask(port, "PUT", "/api/songs/99999999999999999999", {}, std::string_view(draft)).status, 404);
}

// Fixes the order of the checks in a server without a library: an empty body must be reported as a
// bad body, and only a body that parses gets as far as the missing library.
TEST(DispatcherWithoutLibrary, TheBodyIsReadBeforeTheLibraryIsMissed) {
  LiveFixture f({}, std::nullopt, /*with_data=*/false);
  const auto port = f.start();
  auto reply = ask(port, "PUT", "/api/songs/1", {}, std::string_view(""));
  EXPECT_EQ(reply.status, 400);
  EXPECT_NE(reply.body, R"({"error":"inget sångbibliotek — starta med --data"})");
  reply = ask(port, "PUT", "/api/songs/1", {}, std::string_view(R"({"title":"x","verses":[]})"));
  EXPECT_EQ(reply.body, R"({"error":"inget sångbibliotek — starta med --data"})");
}

TEST_F(Dispatcher, UploadsAreCheckedBeforeTheirRoute) {
  auto reply = ask(port, "POST", "/api/library/bible", {}, std::string_view(""));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"error":"tom fil"})");
  // The file name travels percent-encoded in a header. The error must concern the file's content,
  // so it may not contain "anropet", the word for the request.
  reply = ask(port, "POST", "/api/library/bible", {{"X-Filename", "s%C3%A5ng.xml"}}, std::string_view("<x/>"));
  EXPECT_EQ(reply.status, 400);  // read as a bible file, which it is not
  EXPECT_EQ(reply.body.find("anropet"), std::string::npos) << reply.body;
  // Builds the smallest valid zip, an archive without entries: the 4-byte end record signature and
  // 18 zero bytes, 22 in all. The length is passed explicitly, as elsewhere in these tests where
  // binary data is built from a literal.
  std::string empty_zip("PK\x05\x06", 4);
  empty_zip.resize(22, '\0');
  reply = ask(port, "POST", "/api/library/bible", {}, std::string_view(empty_zip));
  EXPECT_EQ(reply.status, 400);  // a zip goes to the Zintra import, which finds nothing in it
  EXPECT_EQ(reply.body, R"({"error":"hittade inga sånger, biblar, text eller media i Zintra-backupen"})");
  // Over the limit the gateway answers from the announced length alone.
  RawClient client(port);
  // Announces 268435457 bytes, one more than 256 MiB (268435456), and sends none of them. A reply
  // can come only if the server decides before it reads the body.
  client.send("POST /api/library/bible HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 268435457\r\n\r\n");
  const auto big = client.read_reply();
  // Stops the test here when no reply came, because the next line dereferences it.
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_EQ(ask(port, "GET", "/health").status, 200);
}

TEST(ZintraUpload, TheFirstBytesDecide) {
  // Three bytes are too few for a zip signature, which has four, so a short body must be turned
  // down without reading past its end.
  EXPECT_FALSE(is_zintra_upload("PK\x03"));
  // The SQLite signature is 16 bytes with its closing NUL; without the explicit length the string
  // would stop at 15.
  EXPECT_TRUE(is_zintra_upload(std::string("SQLite format 3\0", 16)));
  std::string empty_zip("PK\x05\x06", 4);
  empty_zip.resize(22, '\0');
  EXPECT_TRUE(is_zintra_upload(empty_zip));
  EXPECT_TRUE(is_zintra_upload(std::string("PK\x03\x04rest", 8)));
  EXPECT_FALSE(is_zintra_upload("<?xml version=\"1.0\"?>"));
}

// ---------------------------------------------------------------- media over the real server

struct Curl {
  int status = 0;
  std::string head;
  std::string body;
};

// Returns the value of the first header with that name, ignoring case, or none. The search begins
// at the first line break, so the status line is skipped. Each found break leads to the line after
// it; the last one leads to an empty line without a colon, and the loop then ends. Spaces before
// the value are dropped, those after it are kept.
std::optional<std::string> header_of(const std::string& head, std::string_view name) {
  std::size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    const auto end = head.find("\r\n", at);
    const auto line = head.substr(at, end - at);
    const auto colon = line.find(':');
    if (colon != std::string::npos && equal_ignoring_ascii_case(line.substr(0, colon), name)) {
      auto value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      return value;
    }
  }
  return std::nullopt;
}

// curl with the path as given (no "/../" folding), headers and body captured.
Curl curl(std::uint16_t port, std::string_view path, std::vector<std::string> extra = {},
          const std::filesystem::path& out = {}) {
  // "-D -" writes the headers to standard output, ahead of the body. With an output file given,
  // the body goes there instead and Curl::body stays empty, which keeps large films out of memory.
  std::vector<std::string> args = {"-s", "--path-as-is", "-D", "-"};
  if (!out.empty()) args.insert(args.end(), {"-o", out.string()});
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("http://127.0.0.1:" + std::to_string(port) + std::string(path));
  auto run = zx::testing::run_program("/usr/bin/curl", args, {});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  Curl reply;
  // Splits at the blank line. The head keeps the break of its last header, which is why 2 is
  // added, and the body starts after all four characters. When there is no blank line, npos + 2
  // wraps to 1, the head is at most one character and the status stays 0.
  const auto split = run.out.find("\r\n\r\n");
  reply.head = run.out.substr(0, split + 2);
  reply.body = split == std::string::npos ? "" : run.out.substr(split + 4);
  // In "HTTP/1.1 206 Partial Content" the code stands at characters 9 to 11; the length check
  // keeps substr and stoi away from a shorter head.
  if (reply.head.size() > 12) reply.status = std::stoi(reply.head.substr(9, 3));
  return reply;
}

// Registers three media entries: a 1000-byte film, an empty file and one whose file does not exist
// on disk.
struct MediaServer : ::testing::Test {
  LiveFixture f;
  std::uint16_t port = 0;
  std::string bytes;
  void SetUp() override {
    // The letters repeat after 26 bytes, so a range that starts one byte off gives different
    // content and not just the right length.
    for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
    const auto file = f.dir.write("media/m1.mp4", bytes);
    const auto empty = f.dir.write("media/m2.webm", "");
    {
      // The inner block gives the presenter's lock back before the server starts.
      auto p = f.presenter.lock();
      p->media["m1"] = presenter::MediaFile{"video/mp4", file, "film.mp4", std::nullopt};
      p->media["m2"] = presenter::MediaFile{"video/webm", empty, "tom.webm", std::nullopt};
      p->media["gone"] = presenter::MediaFile{"audio/mpeg", f.dir / "media/none.mp3", "x", std::nullopt};
    }
    port = f.start();
  }
};

TEST_F(MediaServer, CurlRunsTheRangeTable) {
  // Each case gives the Range header, or none, and the part of the 1000 bytes expected back.
  // "bytes=-500" means the last 500, so 1000 - 500 = 500 is the first byte. "bytes=990-2000" is
  // cut at byte 999 and leaves 10. "bytes=1000-" starts just past the end and "bytes=-0" asks for
  // nothing: both 416. A form that is not understood, or several ranges at once, gives the whole
  // file.
  const struct {
    std::optional<std::string> range;
    int status;
    std::optional<std::string> content_range;
    std::uint64_t first, count;
  } cases[] = {
      {std::nullopt, 200, std::nullopt, 0, 1000},
      {"bytes=0-0", 206, "bytes 0-0/1000", 0, 1},
      {"bytes=-500", 206, "bytes 500-999/1000", 500, 500},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=990-2000", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=500-100", 200, std::nullopt, 0, 1000},  // an invalid range is ignored
      {"bytes=5-3", 200, std::nullopt, 0, 1000},
      {"bytes=-0", 416, "bytes */1000", 0, 0},
      {"bytes=0-5,10-20", 200, std::nullopt, 0, 1000},
      {"items=0-5", 200, std::nullopt, 0, 1000},
      {"Bytes=0-5", 200, std::nullopt, 0, 1000},
      {"bytes= 0-5", 200, std::nullopt, 0, 1000},
      {"bytes=abc-", 200, std::nullopt, 0, 1000},
      {"bytes=-", 200, std::nullopt, 0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.value_or("(none)"));
    std::vector<std::string> extra;
    if (c.range) extra = {"-H", "Range: " + *c.range};
    const auto reply = curl(port, "/media/m1", extra);
    EXPECT_EQ(reply.status, c.status);
    // Compares optionals, so a 200 must not carry the header at all.
    EXPECT_EQ(header_of(reply.head, "Content-Range"), c.content_range);
    // A 416 has no content: just the size in Content-Range, without the headers that describe a
    // file.
    if (c.status == 416) {
      EXPECT_EQ(reply.body, "");
      EXPECT_FALSE(header_of(reply.head, "Content-Type"));
      EXPECT_FALSE(header_of(reply.head, "Cache-Control"));
      EXPECT_FALSE(header_of(reply.head, "Accept-Ranges"));
    } else {
      EXPECT_EQ(reply.body, bytes.substr(c.first, c.count));
      EXPECT_EQ(header_of(reply.head, "Accept-Ranges"), "bytes");
      EXPECT_EQ(header_of(reply.head, "Cache-Control"), "no-store");
      EXPECT_EQ(header_of(reply.head, "Content-Type"), "video/mp4");
    }
  }
  // An empty file: whole is an empty 200, any range 416.
  EXPECT_EQ(curl(port, "/media/m2").status, 200);
  // Even byte 0 lies past the end of an empty file, so no range can be met.
  const auto empty = curl(port, "/media/m2", {"-H", "Range: bytes=0-"});
  EXPECT_EQ(empty.status, 416);
  EXPECT_EQ(header_of(empty.head, "Content-Range"), "bytes */0");
}

TEST_F(MediaServer, BadNamesAreRefusedAndTheServerStaysUp) {
  // An empty name, parent steps plain and encoded, an encoded NUL, a backslash, a nested path, a
  // wrong case, and a known entry whose file is missing. The same reply for each means that a
  // caller cannot tell an unknown name from a lost file.
  for (auto path : {"/media/", "/media/../x", "/media/..%2fx", "/media/%2e%2e%2fm1", "/media/m1%00", "/media/\\m1",
                    "/media/a/m1", "/media/M1", "/media/gone"}) {
    SCOPED_TRACE(path);
    const auto reply = curl(port, path);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, R"({"error":"filen finns inte"})");
  }
  // The dispatcher's arm (a method spelled in lower case) answers plain "not found".
  const auto lower = ask(port, "get", "/media/%2e%2e%2fm1");
  EXPECT_EQ(lower.status, 404);
  EXPECT_EQ(lower.body, "not found");
  EXPECT_EQ(ask(port, "get", "/media/m1").body, bytes);
  EXPECT_EQ(curl(port, "/health").body, "ok\n");
}

TEST_F(MediaServer, AHundredMegabyteFilmWholeAndInRanges) {
  constexpr std::uint64_t kSize = 100'000'000;
  const auto film = f.dir / "film.mp4";
  {
    std::ofstream out(film, std::ios::binary);
    std::string block(1 << 20, '\0');
    // 100,000,000 is no multiple of the 1 MiB block: 95 blocks make 99,614,720 bytes, and the 96th
    // write is cut to the remaining 385,280.
    for (std::uint64_t written = 0; written < kSize; written += block.size()) {
      // Stamps the first byte of each 4096-byte piece with its running number modulo 251. A block
      // has 256 such pieces, so the same place in the next block gets another value (256 mod 251 =
      // 5), and a swapped or repeated block shows up in the comparison.
      for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>((written + i) / 4096 % 251);
      out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), kSize - written)));
    }
  }
  f.presenter.lock()->media["m9"] = presenter::MediaFile{"video/mp4", film, "film.mp4", std::nullopt};

  const auto whole = f.dir / "whole.out";
  auto reply = curl(port, "/media/m9", {}, whole);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(header_of(reply.head, "Content-Length"), std::to_string(kSize));
  EXPECT_EQ(zx::testing::run_program("/usr/bin/cmp", {film.string(), whole.string()}, {}).exit_code, 0);

  // The dispatcher's arm (a method not spelled "GET") streams the whole film too.
  std::filesystem::remove(whole);
  // The earlier output was removed first, so the comparison below cannot pass on the old copy.
  reply = curl(port, "/media/m9", {"-X", "get"}, whole);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(header_of(reply.head, "Content-Length"), std::to_string(kSize));
  // This header is absent here but present on the media hook's replies, which shows that the
  // request really went the other way.
  EXPECT_FALSE(header_of(reply.head, "Accept-Ranges"));
  EXPECT_EQ(zx::testing::run_program("/usr/bin/cmp", {film.string(), whole.string()}, {}).exit_code, 0);

  // The most that one open-ended range returns, 8,388,608 bytes. "bytes=50000000-" therefore ends
  // at 58,388,607 and a player must ask again for more, while from 99,000,000 the film has just
  // 1,000,000 bytes left.
  const std::uint64_t kEight = 8 * 1024 * 1024;
  const struct {
    std::string range;
    std::uint64_t first, count;
  } ranges[] = {{"bytes=0-", 0, kEight}, {"bytes=50000000-", 50'000'000, kEight}, {"bytes=99000000-", 99'000'000, 1'000'000}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.range);
    const auto part = f.dir / "part.out";
    reply = curl(port, "/media/m9", {"-H", "Range: " + r.range}, part);
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(header_of(reply.head, "Content-Range"), "bytes " + std::to_string(r.first) + "-" +
                                                          std::to_string(r.first + r.count - 1) + "/" + std::to_string(kSize));
    EXPECT_EQ(std::filesystem::file_size(part), r.count);
    // Compares r.count bytes, skipping r.first bytes of the film and none of the part, so the
    // offset is checked as well as the length.
    const auto same = zx::testing::run_program(
        "/usr/bin/cmp", {"-n", std::to_string(r.count), "-i", std::to_string(r.first) + ":0", film.string(), part.string()}, {});
    EXPECT_EQ(same.exit_code, 0) << same.out;
  }
}

// Shortens a film in the middle of its transfer. The length was already announced and can no
// longer be met, so the sole honest signal left is to close the connection early.
TEST_F(MediaServer, AFileThatShrinksWhileSentEndsTheConnection) {
  const auto film = f.dir / "shrink.mp4";
  // Far more than the socket buffers hold, so most of it is still unread when it shrinks.
  std::filesystem::resize_file(f.dir.write("shrink.mp4", ""), 64 * 1024 * 1024);
  f.presenter.lock()->media["m8"] = presenter::MediaFile{"video/mp4", film, "s.mp4", std::nullopt};
  RawClient client(port);
  client.send(raw_request("GET", "/media/m8"));
  // The head and the first pieces are on their way; the file then loses its tail.
  while (client.pending().find("\r\n\r\n") == std::string::npos) ASSERT_TRUE(client.fill());
  // Waiting for the end of the head first makes sure that the full 64 MiB length was announced
  // before the file drops to 1024 bytes.
  std::filesystem::resize_file(film, 1024);
  // Reads on until the client gets nothing more; what has arrived gathers in pending().
  while (client.fill()) {
  }
  EXPECT_LT(client.pending().size(), 64u * 1024 * 1024);  // short of the announced length, then closed
  // A new connection is answered, so the broken transfer cost its own connection and not the
  // server.
  EXPECT_EQ(curl(port, "/health").body, "ok\n");
}

TEST_F(MediaServer, SubtitlesAndFrontEndFallThrough) {
  // Adds a subtitle to the film while the server runs; the lock ends with this statement, before
  // the request that needs the presenter.
  f.presenter.lock()->media["m1"].subtitle = presenter::SubtitleTrack{"WEBVTT\n\n1\n", "u.srt", 3};
  auto reply = curl(port, "/subtitle/m1.vtt?r=3");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(header_of(reply.head, "Content-Type"), "text/vtt; charset=utf-8");
  EXPECT_EQ(curl(port, "/subtitle/.vtt").status, 404);
  // %31 is an encoded "1", but the name is compared undecoded, so this is not m1.
  EXPECT_EQ(curl(port, "/subtitle/m%31.vtt").status, 404);
  EXPECT_EQ(curl(port, "/assets/none.js").body, "not found");
  // Encoded parent steps and a backslash reach the front-end lookup as plain names that match no
  // file there.
  EXPECT_EQ(curl(port, "/%2e%2e%2fetc/passwd").status, 404);
  EXPECT_EQ(curl(port, "/..\\etc").status, 404);
}

}  // namespace
}  // namespace zx::api
