// The versions of the stored settings, through the real server on loopback: every save route of
// the table, two saves naming the same version at the same moment, one wins and the other is told
// what changed; a save without a version is made as before.
#include "api/stored_versions.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/test_fixture.h"
#include "api/translation_state.h"
#include "core/environment.h"
#include "obs/obs_session.h"
#include "translation/translate_settings.h"

namespace zx::api {
namespace {

using VersionedValue = nlohmann::json;

// Two saves of one field of a setting: the key of its version, and the body and the value the
// setting's read then shows, for each of the two operators.
struct VersionedSaveExample {
  std::string key;
  std::function<std::string(const VersionedValue& read, int which)> body;
  VersionedValue shown[2];
};

std::string changed_theme(const VersionedValue& read, int which) {
  VersionedValue theme = read.at("theme");
  theme["background"] = which == 0 ? "#aa0000" : "#00aa00";
  return theme.dump();
}

// An example per save route; a route added to the table needs one here, or the test says so.
const std::map<std::string_view, VersionedSaveExample>& save_examples() {
  const auto fixed = [](std::string a, std::string b) {
    return [a = std::move(a), b = std::move(b)](const VersionedValue&, int which) { return which == 0 ? a : b; };
  };
  static const std::map<std::string_view, VersionedSaveExample> examples = {
      {"/api/theme", {"background", changed_theme, {"#aa0000", "#00aa00"}}},
      {"/api/ccli/settings", {"church", fixed(R"({"church":"Kyrka A"})", R"({"church":"Kyrka B"})"), {"Kyrka A", "Kyrka B"}}},
      {"/api/hardware",
       {"decklink_input", fixed(R"({"decklink_input":"DeckLink Duo 1"})", R"({"decklink_input":"DeckLink Duo 2"})"),
        {"DeckLink Duo 1", "DeckLink Duo 2"}}},
      {"/api/stream/config",
       {"audio_delay_ms", fixed(R"({"audio_delay_ms":120})", R"({"audio_delay_ms":240})"), {120, 240}}},
      {"/api/ndi", {"extra_ips", fixed(R"({"extra_ips":"10.0.0.1"})", R"({"extra_ips":"10.0.0.2"})"), {"10.0.0.1", "10.0.0.2"}}},
      {"/api/translate/settings",
       {"endpoint", fixed(R"({"endpoint":"http://127.0.0.1:9/a"})", R"({"endpoint":"http://127.0.0.1:9/b"})"),
        {"http://127.0.0.1:9/a", "http://127.0.0.1:9/b"}}},
      {"/api/mixer/settings",
       {"names.4", fixed(R"({"channel":4,"name":"Kör"})", R"({"channel":4,"name":"Pastor"})"), {"Kör", "Pastor"}}},
      {"/api/mixer/gain", {"host", fixed(R"({"host":"demo"})", R"({"host":"127.0.0.2"})"), {"demo", "127.0.0.2"}}},
      {"/api/obs/configure",
       {"url", fixed(R"({"url":"http://127.0.0.1:9/a"})", R"({"url":"http://127.0.0.1:9/b"})"),
        {"http://127.0.0.1:9/a", "http://127.0.0.1:9/b"}}},
      {"/api/bible/select",
       {"layout", fixed(R"({"layout":"vers-per-rad"})", R"({"layout":"lopande-text"})"), {"vers-per-rad", "lopande-text"}}},
  };
  return examples;
}

class StoredVersions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The translation settings, as the live program has them with a data folder.
    f_.context.translate.replace(make_translation_state(f_.data, zx::translation::TranslateSettings{}));
    // OBS's demo keeps the lower third's address as OBS would.
    f_.state->context = with_obs(f_.state->context, obs::start_obs(std::string("demo"), Environment{}));
    port_ = f_.start();
  }

  VersionedValue read(const VersionedSetting& setting) {
    const auto reply = testing::ask(port_, "GET", setting.read_path);
    EXPECT_EQ(reply.status, 200) << setting.read_path << " " << reply.body;
    auto value = VersionedValue::parse(reply.body, nullptr, false);
    EXPECT_TRUE(value.is_object()) << reply.body;
    return value;
  }
  testing::RawReply save(std::string_view path, const std::string& version, const std::string& body) {
    const std::string target = version.empty() ? std::string(path) : std::string(path) + "?version=" + version;
    return testing::ask(port_, "POST", target, {{"Content-Type", "application/VersionedValue"}}, body);
  }
  // The value the setting's read shows for the version's key (an entry of a keyed field).
  static VersionedValue shown(const VersionedSetting& setting, const std::string& key, const VersionedValue& read) {
    for (const auto& field : setting.fields) {
      if (!field.keyed && key == field.key) return field_value(setting, field, read);
      if (field.keyed && key.starts_with(std::string(field.key) + ".")) {
        const auto value = field_value(setting, field, read);
        const auto entry = key.substr(field.key.size() + 1);
        return value.is_object() && value.contains(entry) ? value[entry] : VersionedValue();
      }
    }
    ADD_FAILURE() << "no field for " << key;
    return VersionedValue();
  }

  testing::LiveFixture f_;
  std::uint16_t port_ = 0;
};

TEST_F(StoredVersions, EveryReadCarriesTheVersionOfEachField) {
  for (const auto& setting : versioned_settings()) {
    SCOPED_TRACE(std::string(setting.read_path));
    const auto value = read(setting);
    ASSERT_TRUE(value.contains("version"));
    for (const auto& field : setting.fields) {
      if (field.keyed) continue;
      ASSERT_TRUE(value["version"].contains(std::string(field.key))) << field.key;
      EXPECT_EQ(value["version"][std::string(field.key)], value_version(field_value(setting, field, value)));
    }
  }
}

// Two operators who read the same version save at the same moment: exactly one save is made, the
// other is refused with 409 naming the field and the value that holds now, and nothing of the
// refused one is stored. Saved again with the version the refusal gave ("spara ändå"), it is
// made; a save without a version is made as before.
TEST_F(StoredVersions, OfTwoSavesOfOneVersionAtOnceOneWinsAndTheOtherIsTold) {
  for (const auto& setting : versioned_settings()) {
    for (const auto& route : setting.saves) {
      SCOPED_TRACE(std::string(route.path));
      const auto example = save_examples().find(route.path);
      ASSERT_NE(example, save_examples().end()) << "no example save for " << route.path;
      const auto& [key, body, values] = example->second;
      {
        const auto before = read(setting);
        ASSERT_TRUE(before["version"].contains(key)) << before.dump();
        const std::string version = key + "-" + before["version"][key].get<std::string>();
        const std::string bodies[2] = {body(before, 0), body(before, 1)};
        testing::RawReply replies[2];
        std::latch start(2);
        std::vector<std::thread> operators;
        for (int which = 0; which < 2; ++which) {
          operators.emplace_back([&, which] {
            start.arrive_and_wait();
            replies[which] = save(route.path, version, bodies[which]);
          });
        }
        for (auto& one : operators) one.join();
        ASSERT_TRUE((replies[0].status == 200 && replies[1].status == 409) ||
                    (replies[0].status == 409 && replies[1].status == 200))
            << replies[0].status << " " << replies[0].body << "\n" << replies[1].status << " " << replies[1].body;
        const int winner = replies[0].status == 200 ? 0 : 1;
        const int loser = 1 - winner;
        const auto after = read(setting);
        EXPECT_EQ(shown(setting, key, after), values[winner]);

        const auto refusal = VersionedValue::parse(replies[loser].body, nullptr, false);
        ASSERT_TRUE(refusal.is_object()) << replies[loser].body;
        EXPECT_EQ(refusal["changed"], VersionedValue::array({key}));
        EXPECT_EQ(refusal["error"].get<std::string>().rfind("ändrat av någon annan sedan du öppnade: ", 0), 0u)
            << refusal["error"];
        EXPECT_EQ(refusal["version"][key], after["version"][key]);

        // Saved anyway, with the version the refusal named: made.
        const auto anyway = save(route.path, key + "-" + refusal["version"][key].get<std::string>(), bodies[loser]);
        EXPECT_EQ(anyway.status, 200) << anyway.body;
        EXPECT_EQ(shown(setting, key, read(setting)), values[loser]);
        // The version the two read is stale now, also for the winner's value.
        EXPECT_EQ(save(route.path, version, bodies[winner]).status, 409);
      }
      // A script's save without a version is made as before.
      const auto before = read(setting);
      const auto plain = save(route.path, "", body(before, 0));
      EXPECT_EQ(plain.status, 200) << plain.body;
      EXPECT_EQ(shown(setting, key, read(setting)), values[0]);
    }
  }
}

TEST_F(StoredVersions, AVersionThatIsNoneOrNamesNoFieldIsRefused) {
  const auto* setting = setting_saved_at("/api/ccli/settings");
  ASSERT_NE(setting, nullptr);
  const std::string body = R"({"church":"Kyrka C"})";
  for (const std::string version : {"church", "church-xyz", "church-0123", "kyrka-0123456789abcdef"}) {
    SCOPED_TRACE(version);
    const auto reply = save("/api/ccli/settings", version, body);
    EXPECT_EQ(reply.status, 400) << reply.body;
  }
  EXPECT_NE(shown(*setting, "church", read(*setting)), "Kyrka C");
}

TEST(StoredVersionsText, NamedVersionsAreKeyDashSixteenHexDigits) {
  const auto named = named_versions("church-0123456789ABCDEF~names.4-fedcba9876543210~");
  ASSERT_TRUE(named);
  ASSERT_EQ(named->size(), 2u);
  EXPECT_EQ((*named)[0].key, "church");
  EXPECT_EQ((*named)[0].version, "0123456789abcdef");
  EXPECT_EQ((*named)[1].key, "names.4");
  for (const std::string_view bad : {"church", "-0123456789abcdef", "church-0123456789abcde", "church-0123456789abcdeg"}) {
    EXPECT_FALSE(named_versions(bad)) << bad;
  }
  EXPECT_EQ(value_version(VersionedValue("a")).size(), 16u);
  EXPECT_NE(value_version(VersionedValue("a")), value_version(VersionedValue("b")));
}

// After a restore every version moves, and the refusal says the restore came between and names
// only the fields whose values differ from those the form opened with; with none differing it
// still refuses, naming none. A version from an earlier run (a higher count of restores, the
// program started again since) of a value still held is no change at all.
TEST(StoredVersionsText, ARefusalAfterARestoreNamesOnlyWhatDiffers) {
  constexpr VersionedField fields[] = {{"license", "licensnummer"}, {"church", "kyrka"}, {"report_url", "rapport-URL"}};
  const VersionedSetting setting{"/x", "", fields, {}};
  const auto before = VersionedValue::parse(R"({"church":"","license":"1111","report_url":null})");
  const auto after = VersionedValue::parse(R"({"church":"Kyrka R","license":"1111","report_url":null})");
  std::vector<NamedVersion> opened;
  for (const auto& [key, version] : setting_versions(setting, before, 3)) opened.push_back({key, version});

  const auto one_changed = stale_save_refusal(setting, opened, after, 4);
  ASSERT_TRUE(one_changed);
  const auto refusal = VersionedValue::parse(one_changed->body);
  EXPECT_EQ(refusal["error"], "en säkerhetskopia har återställts sedan du öppnade: kyrka Kyrka R");
  EXPECT_EQ(refusal["changed"], VersionedValue::array({"church"}));

  const auto none_changed = stale_save_refusal(setting, opened, before, 4);
  ASSERT_TRUE(none_changed);
  EXPECT_EQ(VersionedValue::parse(none_changed->body)["error"],
            "en säkerhetskopia har återställts sedan du öppnade, med samma värden som formuläret visar");

  // No restore between: another operator's change, named alone.
  const auto saved_since = stale_save_refusal(setting, opened, after, 3);
  ASSERT_TRUE(saved_since);
  EXPECT_EQ(VersionedValue::parse(saved_since->body)["error"], "ändrat av någon annan sedan du öppnade: kyrka Kyrka R");
  // Opened in an earlier run: the same values are no change.
  EXPECT_FALSE(stale_save_refusal(setting, opened, before, 0));
  EXPECT_TRUE(stale_save_refusal(setting, opened, after, 0));
}

// The refusal's bytes: the fields changed in the order named (each once), the values shown now
// (an object has no shown form and is left out), and every version held now, keys in byte order.
TEST(StoredVersionsText, AStaleSaveRefusalWritesWhatChangedAndWhatHoldsNow) {
  constexpr VersionedField fields[] = {
      {"title", "rubrik"}, {"sources", "källor"}, {"count", "antal"}, {"names", "namn", {}, nullptr, true}};
  const VersionedSetting setting{"/x", "", fields, {}};
  const auto read = VersionedValue::parse(
      R"({"count":2.5,"names":{"10":"","4":"Sång \"ett\"","5":"Bas"},"sources":[{"n":1}],"title":"Kör\n"})");
  const std::vector<NamedVersion> named = {{"title", "0000000000000000"},    {"names.4", "0000000000000000"},
                                           {"title", "0000000000000000"},    {"sources", "0000000000000000"},
                                           {"names.10", "0000000000000000"}, {"count", "0000000000000000"}};
  const auto refusal = stale_save_refusal(setting, named, read);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->status, 409);
  EXPECT_EQ(refusal->body,
            R"x({"changed":["title","names.4","sources","names.10","count"],)x"
            R"x("error":"ändrat av någon annan sedan du öppnade: rubrik Kör\n, namn 4: Sång \"ett\", källor, )x"
            R"x(namn 10: (tomt), antal 2.5","now":{"count":"2.5","names.10":"(tomt)","names.4":"Sång \"ett\"",)x"
            R"x("title":"Kör\n"},"version":{"count":"0000af1827cd511c","names.10":"00007607b4949e25",)x"
            R"x("names.4":"00008f0feaa61438","names.5":"00005fd8f38500bd","sources":"00008c13390685a8",)x"
            R"x("title":"00007ffc92dcad05"}})x");
  // Every version still held: no refusal.
  std::vector<NamedVersion> held;
  const auto written = VersionedValue::parse(refusal->body);
  for (const auto& [key, version] : written["version"].items()) {
    held.push_back({key, version.get<std::string>()});
  }
  EXPECT_FALSE(stale_save_refusal(setting, held, read));
}

}  // namespace
}  // namespace zx::api
