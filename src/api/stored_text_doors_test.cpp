// The one rule of texts from outside at every door of the route table: a form's text with a hidden
// control, a direction mark, an invisible mark or a pile of marks on a letter is refused with a
// Swedish text that names the field, what is wrong and what to do (never a "too long"), and
// nothing of it is kept; a file from another program (a song database, a dropped text file) is
// cleaned instead, so nothing of it that hides or turns a line reaches a page. The table below
// names every row that changes state: a door, with the payloads tried through it, or why no text
// of it is kept or shown. A row added later fails the first test until it is named here.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/route_table.h"
#include "api/test_fixture.h"
#include "api/translation_state.h"
#include "core/paths.h"
#include "core/testing/outside_texts.h"
#include "core/testing/sqlite_file.h"
#include "http/testing/test_client.h"

namespace zx::api {
namespace {

using testing::LiveFixture;
using zx::testing::OutsideText;
using Headers = std::vector<std::pair<std::string, std::string>>;

// One door: the request that carries a text (`{}` stands for the text, JSON-escaped where the
// body is JSON, percent-encoded where it is a query), the field as the refusal names it, and
// where the text can be read back.
struct TextDoor {
  std::string method;
  std::string target;
  std::string body;
  std::string what;
  std::string read_back;
};

// The doors whose texts come from a form: each refuses.
const std::vector<TextDoor>& text_doors() {
  static const std::vector<TextDoor> doors = {
      {"POST", "/api/rooms/notices", R"({"room":"hall","text":"{}"})", "meddelandet", "/api/rooms/notices"},
      {"POST", "/api/rooms/notices", R"({"room":"lekrum","text":"","child":"{}"})", "barnnumret", "/api/rooms/notices"},
      {"POST", "/api/title?name={}", "", "titeln", "/api/state"},
      {"POST", "/api/ndi", R"({"send_name":"{}"})", "NDI-namnet", "/api/ndi"},
      // A source is looked for on the network: only the refusal of its name is looked at.
      {"POST", "/api/ndi", R"({"receive":"{}"})", "namnet på NDI-källan", ""},
      {"POST", "/api/mixer/settings", R"({"count":16,"names":{"3":"{}"}})", "namnet på kanal 3", "/api/mixer"},
      {"POST", "/api/translate/settings", R"({"endpoint":"http://lt.lan/{}"})", "adressen till översättningstjänsten",
       "/api/translate"},
      // A typed caption is translated, not kept: only its refusal is looked at.
      {"POST", "/api/translate/caption", R"({"text":"{}"})", "raden", ""},
      {"POST", "/api/songs", R"({"title":"{}","lyrics":"Rad"})", "titeln", "/api/library/search?q=a"},
      {"POST", "/api/songs", R"({"title":"Sång","lyrics":"Vers 1\n{}"})", "sångtexten", "/api/library/search?q=a"},
      {"POST", "/api/songs", R"({"title":"Sång","verses":[{"label":"v1","text":"{}"}]})", "versen",
       "/api/library/search?q=a"},
      {"PUT", "/api/songs/1", R"({"title":"Sång","lyrics":"{}"})", "sångtexten", "/api/songs/1"},
      {"POST", "/api/ccli/settings", R"({"church":"{}"})", "kyrkans namn", "/api/ccli"},
  };
  return doors;
}

// The other rows that change state, and where the rule of texts from outside stands at each (or
// why none of their input is a text that is kept or shown). A door tried with the payloads by a
// test of this file says so.
const std::map<std::string, std::string>& other_rows() {
  static const std::map<std::string, std::string> rows = {
      {"POST /api/package", "a package's texts are cleaned (services::clean_service_texts)"},
      {"POST /api/next", "no text"},
      {"POST /api/prev", "no text"},
      {"POST /api/blank", "no text"},
      {"POST /api/live", "no text"},
      {"GET /api/goto", "a slide number"},
      {"POST /api/goto", "a slide number"},
      {"GET /api/title", "the form door POST /api/title (the same action)"},
      {"GET /api/clip", "a slide number and two times"},
      {"POST /api/clip", "a slide number and two times"},
      {"GET /api/media/control", "an action of a fixed list and a number"},
      {"POST /api/media/control", "an action of a fixed list and a number"},
      {"POST /api/media/subtitle", "the track's lines are cleaned (presenter::load_subtitles, its own test)"},
      {"POST /api/media/subtitle/remove", "a slide number"},
      {"POST /api/slide/image", "a picture"},
      {"POST /api/import", "tried here: a dropped text file's lines are cleaned"},
      {"POST /api/remove", "a slide number"},
      {"POST /api/library/media", "the id of a file the library lists (its name kept to the name rule)"},
      {"GET /api/library/song", "a song's id; the song's texts are read under the rule (songs::get_song)"},
      {"POST /api/library/song", "a song's id; the song's texts are read under the rule (songs::get_song)"},
      {"POST /api/library/file", "tried here: a file name is refused naming what is wrong"},
      {"POST /api/library/bible", "a bible's names and verses are cleaned by its reader (bibles::import)"},
      {"POST /api/library/zintra", "tried here: a song database's lyrics are cleaned"},
      {"GET /api/bible", "a reference looked up, not kept"},
      {"POST /api/bible", "a reference looked up, not kept"},
      {"POST /api/bible/step", "no text"},
      {"POST /api/bible/select", "ids of loaded bibles"},
      {"POST /api/bible/import", "a bible's names and verses are cleaned by its reader (bibles::import)"},
      {"POST /api/bible/update", "refuses under the rule (bibelns namn, upphovsrätten: handlers_bible_store)"},
      {"POST /api/bible/delete", "an id"},
      {"POST /api/bible/restore", "an id"},
      {"POST /api/theme", "colours, sizes and choices of fixed lists"},
      {"POST /api/alert", "tried here: the alert line is cleaned"},
      {"POST /api/transpose", "a number"},
      {"POST /api/program", "settings of fixed lists and numbers"},
      {"POST /api/hardware", "device names of a safe character set (check_hardware_request)"},
      {"POST /api/stream/config", "settings of fixed lists and numbers"},
      {"POST /api/stream/start", "no body"},
      {"POST /api/stream/stop", "no body"},
      {"POST /api/stream/cut", "a camera number"},
      {"POST /api/camera/frame", "a picture"},
      {"POST /api/obs", "scene choices checked against what OBS lists"},
      {"POST /api/obs/configure", "an address and a password, never shown"},
      {"POST /api/mixer/gain", "numbers"},
      {"POST /api/record/start", "no text"},
      {"POST /api/record/stop", "no text"},
      {"POST /api/ccli/submit", "no body"},
      {"POST /api/translate/slides", "language codes; the translations are cleaned (translate_client)"},
      {"POST /api/translate/listen", "language codes and a switch"},
      {"POST /api/backup", "a restore: names kept to the name rule, songs read under the rule (songs::get_song)"},
  };
  return rows;
}

std::vector<std::string> method_keys(Methods methods) {
  std::vector<std::string> keys;
  const auto bits = static_cast<std::uint8_t>(methods);
  if (bits & static_cast<std::uint8_t>(Methods::Get)) keys.emplace_back("GET");
  if (bits & static_cast<std::uint8_t>(Methods::Post)) keys.emplace_back("POST");
  if (bits & static_cast<std::uint8_t>(Methods::Put)) keys.emplace_back("PUT");
  return keys;
}

// The row a door's request comes in by, as the tables name it ("POST /api/songs").
std::string door_row(const TextDoor& door) {
  std::string path = door.target.substr(0, door.target.find('?'));
  const auto* route = find_route(door.method, path);
  return route ? door.method + " " + std::string(route->path) : door.method + " " + path;
}

// Every row of the route table that changes state is a door tried below or is named with why its
// input keeps to the rule or is no text: a row added later is not left out unseen.
TEST(OutsideTextRows, EveryRowThatChangesStateIsADoorOrSaysWhyNot) {
  std::set<std::string> doors;
  for (const auto& door : text_doors()) doors.insert(door_row(door));
  for (const auto& route : route_table()) {
    if (!route.changes_state) continue;
    for (const auto& method : method_keys(route.methods)) {
      const std::string row = method + " " + std::string(route.path);
      EXPECT_TRUE(doors.contains(row) || other_rows().contains(row))
          << row << ": a door for text from outside? Name it in this file's tables.";
    }
  }
  // No name in the tables that the route table has not.
  for (const auto& [row, why] : other_rows()) {
    const auto space = row.find(' ');
    const auto* route = find_route(row.substr(0, space), row.substr(space + 1));
    EXPECT_TRUE(route && route->changes_state) << row;
  }
}

std::string filled(std::string pattern, std::string_view text) {
  const auto at = pattern.find("{}");
  return pattern.replace(at, 2, text);
}

// Every byte but the unreserved ones percent-encoded.
std::string percent_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

// Whether a page's reply shows `text`'s hidden part: its text with the hidden character, or the
// pile of marks (more than a letter keeps), as UTF-8 or as a JSON escape.
bool shows(const std::string& body, const OutsideText& t) {
  if (body.find(t.text) != std::string::npos) return true;
  if (t.visible != t.text && t.text.size() > 3 && body.find(t.text.substr(1, t.text.size() - 2)) != std::string::npos)
    return true;
  return body.find(zx::testing::piled_marks(9).substr(1)) != std::string::npos;
}

class StoredTextDoors : public ::testing::Test {
 protected:
  void SetUp() override {
    f_.set_running_order({testing::text_slide("Välkommen", {"God morgon"})});
    f_.context.translate.replace(make_translation_state(f_.data, zx::translation::TranslateSettings{}));
    port_ = f_.start();
    // The song the edit door changes.
    const auto made = testing::ask(port_, "POST", "/api/songs", json_headers(),
                                   std::string_view(R"({"title":"Första","lyrics":"Rad"})"));
    ASSERT_EQ(made.status, 200) << made.body;
  }
  static Headers json_headers() {
    return {{"Authorization", "Bearer " + std::string(LiveFixture::kToken)}, {"Content-Type", "application/json"}};
  }
  http::testing::RawReply send(const TextDoor& door, std::string_view json_text, std::string_view query_text) {
    const auto target = door.target.find("{}") == std::string::npos ? door.target : filled(door.target, query_text);
    if (door.body.empty()) return testing::ask(port_, door.method, target, json_headers(), std::string_view());
    const auto body = filled(door.body, json_text);
    return testing::ask(port_, door.method, target, json_headers(), std::string_view(body));
  }
  http::testing::RawReply upload(std::string_view target, const std::string& name, const std::string& bytes) {
    return testing::ask(port_, "POST", target, {{"X-Filename", percent_encoded(name)}}, std::string_view(bytes));
  }

  LiveFixture f_;
  std::uint16_t port_ = 0;
};

// Each form door refuses every payload naming its field, what is wrong and what to do, and keeps
// nothing of it.
TEST_F(StoredTextDoors, EveryHostileTextIsRefusedNamingTheFieldAndNothingIsKept) {
  for (const auto& door : text_doors()) {
    for (const auto& h : zx::testing::hostile_outside_texts()) {
      SCOPED_TRACE(door.method + " " + door.target + " " + door.body + ": " + h.name);
      const auto reply = send(door, h.json, percent_encoded(h.text));
      EXPECT_EQ(reply.status / 100, 4) << reply.body.substr(0, 300);
      // A query longer than a request's head may be is refused before the door looks at it.
      if (door.body.empty() && percent_encoded(h.text).size() > 4096) continue;
      EXPECT_EQ(reply.status, 400) << reply.body.substr(0, 300);
      const auto error = nlohmann::json::parse(reply.body, nullptr, false).value("error", std::string());
      EXPECT_TRUE(error.starts_with(door.what + " ") && error.ends_with(": ta bort dem och försök igen")) << error;
      if (door.read_back.empty()) continue;
      const auto back = testing::ask(port_, "GET", door.read_back);
      EXPECT_FALSE(shows(back.body, h)) << back.body.substr(0, 300);
    }
  }
}

// A control character (a bell) is named as what it is, as it always was.
TEST_F(StoredTextDoors, AControlCharacterIsRefusedWithTheSameText) {
  for (const auto& door : text_doors()) {
    SCOPED_TRACE(door.method + " " + door.target + " " + door.body);
    const auto reply = send(door, "a\\u0007b", "a%07b");
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_EQ(reply.body, http::error_response(400, door.what + " får inte innehålla styrtecken, riktningstecken "
                                                                "eller osynliga tecken: ta bort dem och försök igen")
                              .body);
  }
}

TEST_F(StoredTextDoors, RealTextsOfEveryScriptAreKeptWhole) {
  for (const auto& door : text_doors()) {
    if (door.read_back.empty()) continue;
    for (const auto& t : zx::testing::kept_outside_texts()) {
      SCOPED_TRACE(door.method + " " + door.target + " " + door.body + ": " + t.name);
      // A field may have rules of its own (a console's short names, an address): never this rule.
      const auto reply = send(door, t.json, percent_encoded(t.text));
      EXPECT_EQ(reply.body.find("tecken"), std::string::npos) << reply.body;
    }
    const auto reply = send(door, "Åsa", "%C3%85sa");
    EXPECT_EQ(reply.status, 200) << reply.body;
    if (door.read_back.find("search") != std::string::npos) continue;  // a title or a verse: not listed
    const auto back = testing::ask(port_, "GET", door.read_back);
    EXPECT_NE(back.body.find("Åsa"), std::string::npos) << back.body;
  }
}

// A file name given with what hides or turns it is refused naming the name and what to do, never
// as a missing name.
TEST_F(StoredTextDoors, AnUploadsFileNameIsRefusedNamingWhatIsWrong) {
  for (const auto& h : zx::testing::hostile_outside_texts()) {
    SCOPED_TRACE(h.name);
    const auto reply = upload("/api/library/file", "Ab" + h.text + "Cd.mp3", "ID3");
    // A name longer than a request's head may be is refused before the door looks at it.
    if (percent_encoded(h.text).size() > 4096) {
      EXPECT_EQ(reply.status, 431) << reply.body;
      continue;
    }
    EXPECT_EQ(reply.status, 400) << reply.body;
    const auto error = nlohmann::json::parse(reply.body, nullptr, false).value("error", std::string());
    EXPECT_TRUE(error.starts_with("filnamnet «Ab" + h.visible + "Cd.mp3» ")) << error;
    EXPECT_TRUE(error.ends_with(": byt namn på filen och försök igen")) << error;
  }
  const auto reply = upload("/api/library/file", "Ab\u202ECd.mp3", "ID3");
  EXPECT_EQ(nlohmann::json::parse(reply.body)["error"],
            "filnamnet «AbCd.mp3» innehåller styrtecken, riktningstecken eller osynliga tecken: byt namn på filen och "
            "försök igen");
}

// What another program wrote is cleaned, not refused: a Zintra song database's lyrics and titles,
// a dropped text file's lines and the alert line reach the library, the running order and every
// page without what hides or turns them, and with at most a handful of marks on a letter.
TEST_F(StoredTextDoors, FilesFromOtherProgramsAreCleanedOnTheirWayIn) {
  int song = 100;
  std::int64_t id = 1;  // the song the fixture made
  for (const auto& h : zx::testing::hostile_outside_texts()) {
    SCOPED_TRACE(h.name);
    // A Zintra song database: the text in the title and in a verse's line (XML holds no NUL).
    if (h.text.find('\0') != std::string::npos) continue;
    const auto file = f_.dir.path() / ("zintra-" + std::to_string(++song)) / "songs.sqlite";
    auto quoted = [](const std::string& text) {
      std::string sql = "'";
      for (const char c : text) {
        sql += c;
        if (c == '\'') sql += '\'';
      }
      return sql + "'";
    };
    zx::testing::run_sql_file(
        file,
        "CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT, lyrics TEXT, temporary BOOLEAN);"
        "INSERT INTO songs VALUES (" +
            std::to_string(song) + ", " + quoted("Sång " + h.text) +
            ", '<?xml version=\"1.0\" encoding=\"UTF-8\"?><song version=\"1.0\"><lyrics><verse label=\"1\" "
            "type=\"v\"><![CDATA[Rad ' || " +
            quoted(h.text) + " || ']]></verse></lyrics></song>', 0);");
    const auto imported = upload("/api/library/zintra", "songs.sqlite", zx::testing::TempDataDir::read(file));
    ASSERT_EQ(imported.status, 200) << imported.body;
    ASSERT_EQ(nlohmann::json::parse(imported.body)["imported"], 1) << imported.body;
    ++id;
    const auto stored = testing::ask(port_, "GET", "/api/songs/" + std::to_string(id));
    EXPECT_FALSE(shows(stored.body, h)) << stored.body.substr(0, 300);
    EXPECT_NE(stored.body.find(nlohmann::json("Rad " + h.visible).dump().substr(1)), std::string::npos)
        << stored.body.substr(0, 300);
    // Live: the state's lines.
    ASSERT_EQ(testing::ask(port_, "POST", "/api/library/song?id=" + std::to_string(id)).status, 200);
    const auto state = testing::ask(port_, "GET", "/api/state");
    EXPECT_FALSE(shows(state.body, h)) << state.body.substr(0, 300);

    // A dropped text file: a slide of its lines.
    const auto dropped = upload("/api/import", "rader.txt", "Rad ett\n" + h.text + "\n");
    ASSERT_EQ(dropped.status, 200) << dropped.body;
    {
      auto p = f_.presenter.lock();
      for (const auto& line : p->slides.back().body) EXPECT_FALSE(shows(line, h)) << line;
    }
    // The alert line.
    ASSERT_EQ(testing::ask(port_, "POST", "/api/alert", json_headers(),
                           std::string_view(R"({"text":"Bil )" + h.json + R"("})"))
                  .status,
              200);
    EXPECT_EQ(f_.context.alert.copy(), "Bil " + h.visible);
  }
}

}  // namespace
}  // namespace zx::api
