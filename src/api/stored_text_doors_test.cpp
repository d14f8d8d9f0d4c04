// The rule of stored texts at every door where a text from a form comes in: a text with a hidden
// control or a bidirectional override is refused with a Swedish text that names the field and
// the reason (never a "too long"), a cap counts characters, and nothing is kept of a refused one.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "api/test_fixture.h"
#include "api/translation_state.h"
#include "core/paths.h"
#include "http/testing/test_client.h"

namespace zx::api {
namespace {

using testing::LiveFixture;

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
  };
  return doors;
}

std::string filled(std::string pattern, std::string_view text) {
  const auto at = pattern.find("{}");
  return pattern.replace(at, 2, text);
}

class StoredTextDoors : public ::testing::Test {
 protected:
  void SetUp() override {
    f_.set_running_order({testing::text_slide("Välkommen", {"God morgon"})});
    f_.context.translate.replace(make_translation_state(f_.data, zx::translation::TranslateSettings{}));
    port_ = f_.start();
  }
  http::testing::RawReply send(const TextDoor& door, std::string_view json_text, std::string_view query_text) {
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Authorization", "Bearer " + std::string(LiveFixture::kToken)}, {"Content-Type", "application/json"}};
    const auto target = door.target.find("{}") == std::string::npos ? door.target : filled(door.target, query_text);
    if (door.body.empty()) return testing::ask(port_, door.method, target, headers, std::string_view());
    const auto body = filled(door.body, json_text);
    return testing::ask(port_, door.method, target, headers, std::string_view(body));
  }

  LiveFixture f_;
  std::uint16_t port_ = 0;
};

TEST_F(StoredTextDoors, ABidiOverrideIsRefusedNamingTheFieldAndNothingIsKept) {
  const struct {
    const char* name;
    std::string json;
    std::string query;
    std::string shown;  // what must not be read back
  } hostile[] = {
      {"right-to-left override", "a\\u202Eb", "a%E2%80%AEb", "a\u202Eb"},
      {"right-to-left isolate", "a\\u2067b\\u2069", "a%E2%81%A7b%E2%81%A9", "a\u2067b"},
      {"a control character", "a\\u0007b", "a%07b", "a\u0007b"},
  };
  for (const auto& door : text_doors()) {
    for (const auto& h : hostile) {
      SCOPED_TRACE(door.method + " " + door.target + " " + door.body + ": " + h.name);
      const auto reply = send(door, h.json, h.query);
      EXPECT_EQ(reply.status, 400) << reply.body;
      EXPECT_EQ(reply.body,
                http::error_response(400, door.what + " får inte innehålla styrtecken eller riktningstecken").body);
      if (door.read_back.empty()) continue;
      const auto back = testing::ask(port_, "GET", door.read_back);
      EXPECT_EQ(back.body.find(h.shown), std::string::npos) << back.body;
    }
  }
}

TEST_F(StoredTextDoors, SwedishTextsAreKeptWhole) {
  for (const auto& door : text_doors()) {
    if (door.read_back.empty()) continue;
    SCOPED_TRACE(door.method + " " + door.target + " " + door.body);
    const auto reply = send(door, "Åsa", "%C3%85sa");
    EXPECT_EQ(reply.status, 200) << reply.body;
    const auto back = testing::ask(port_, "GET", door.read_back);
    EXPECT_NE(back.body.find("Åsa"), std::string::npos) << back.body;
  }
}

}  // namespace
}  // namespace zx::api
