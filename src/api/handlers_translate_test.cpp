#include "api/handlers_translate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iterator>
#include <algorithm>
#include <limits>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/handlers_hall.h"
#include "api/handlers_listen.h"
#include "api/test_fixture.h"
#include "api/translation_calls.h"
#include "core/testing/temp_data_dir.h"
#include "core/testing/translation_peer.h"
#include "core/write_atomic.h"
#include "http/testing/test_client.h"
#include "video/test_support.h"

namespace zx::api {
namespace {

using http::ApiResponse;
using nlohmann::json;
using video::testing::eventually;
using zx::testing::HeldTranslationPeer;
using zx::testing::TranslationCall;
using zx::testing::TranslationPeer;

// A translation part with a state in a private data folder.
struct TranslationFixture : ::testing::Test {
  zx::testing::TempDataDir dir;
  TranslationPart part{testing::patient_translation_state(dir.path())};
  TranslationState& state() { return *current_translation_state(part); }
  void use_service(const std::string& url) {
    zx::translation::TranslateSettings settings;
    settings.endpoint = url;
    ASSERT_TRUE(update_translation_settings(state(), settings));
  }
  void use_service(const TranslationPeer& peer) { use_service(peer.url()); }
  json caption(std::string_view body, int status = 200) {
    const auto reply = handle_translate_caption(part, body);
    EXPECT_EQ(reply.status, status) << reply.body;
    return json::parse(reply.body);
  }
};

TEST(TranslationStatus, WithoutADataFolderTheDefaultsShow) {
  const TranslationPart none(nullptr);
  const auto reply = handle_translate_get(none, std::nullopt);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, http::kJsonContentType);
  EXPECT_TRUE(reply.body.starts_with(R"({"configured":false,"endpoint":null,"api_key_set":false,)"
                                     R"("whisper_key_set":false,"whisper_endpoint":null,"public_base":null,"pairs":[)"
                                     R"({"from":"sv","to":"fa","label":"Svenska → Persiska","label_native":"سوئدی → فارسی",)"
                                     R"("listen_url":"http://127.0.0.1:4316/listen?from=sv&to=fa","rtl":true},)"))
      << reply.body;
  const auto body = json::parse(reply.body);
  ASSERT_EQ(body["pairs"].size(), 5u);
  EXPECT_EQ(body["pairs"][2]["rtl"], false);
  EXPECT_EQ(body["pairs"][4]["listen_url"], "http://127.0.0.1:4316/listen?from=ar&to=sv");
  EXPECT_EQ(body["rates"], json::parse(R"({"whisper_sek_per_min":0.06,"translate_sek_per_million_chars":200.0,)"
                                       R"("chars_per_min":800.0,"targets":2})"));
  EXPECT_NEAR(body["cost"]["sek_per_min"].get<double>(), 0.38, 1e-12);
  EXPECT_NEAR(body["cost"]["whisper_sek_per_min"].get<double>(), 0.06, 1e-12);
  EXPECT_NEAR(body["cost"]["translate_sek_per_min"].get<double>(), 0.32, 1e-12);
  EXPECT_NEAR(body["cost"]["sermon_25_min_sek"].get<double>(), 9.5, 1e-12);
  EXPECT_NEAR(body["cost"]["hour_sek"].get<double>(), 22.8, 1e-12);
  EXPECT_EQ(body["cost"]["targets"], 2);
}

TEST(TranslationStatus, CostCountsOddRatesAsTheyShould) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    zx::translation::CostRates rates;
    double sek_per_min;
    std::uint32_t targets;
  } cases[] = {
      {{0.06, 200.0, 800.0, 0}, 0.06 + 0.16, 1},  // no targets counts as one
      {{-1.0, 200.0, 800.0, 3}, 0.48, 3},         // a negative rate counts as nothing
      {{nan, 200.0, -5.0, 2}, 0.0, 2},            // so does one that is not a number
      {{0.1, nan, 800.0, 2}, 0.1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sek_per_min);
    zx::translation::TranslateSettings settings;
    settings.cost = c.rates;
    const auto status = build_translation_status(settings, std::nullopt, true);
    EXPECT_NEAR(status.cost.sek_per_min, c.sek_per_min, 1e-12);
    EXPECT_NEAR(status.cost.hour_sek, c.sek_per_min * 60, 1e-9);
    EXPECT_EQ(status.cost.targets, c.targets);
    EXPECT_EQ(status.rates.targets, c.rates.targets);  // shown as stored
  }
}

TEST(TranslationStatus, PublicBaseThenHostThenLoopback) {
  const struct {
    std::optional<std::string> public_base;
    std::optional<std::string> host;
    std::string base;
  } cases[] = {
      {"https://kyrkan.se//", "x:1", "https://kyrkan.se"},
      {"  https://kyrkan.se/lyssna/ ", std::nullopt, "https://kyrkan.se/lyssna"},
      {"   ", "192.168.1.5:4316", "http://192.168.1.5:4316"},
      {std::nullopt, " https://proxy.local/ ", "https://proxy.local"},
      {std::nullopt, "kyrka:80/", "http://kyrka:80/"},
      {std::nullopt, "  ", "http://127.0.0.1:4316"},
      {std::nullopt, std::nullopt, "http://127.0.0.1:4316"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    zx::translation::TranslateSettings settings;
    settings.public_base = c.public_base;
    EXPECT_EQ(public_base_url(settings, c.host), c.base);
    EXPECT_EQ(listen_url(settings, c.host, "sv", "ar").value(), c.base + "/listen?from=sv&to=ar");
  }
  for (const auto& [from, to] : {std::pair{"SV", "fa"}, {"sv", "de"}, {"es", "sv"}, {"", ""}}) {
    EXPECT_EQ(listen_url({}, std::nullopt, from, to).error(), "språkparet stöds inte (sv↔fa, sv↔ar)");
  }
}

TEST_F(TranslationFixture, SettingsMergeSaveAndNeverShowTheKeys) {
  const auto file = dir.path() / "translate.json";
  const struct {
    std::string body;
    std::string saved;
  } steps[] = {
      {R"({"endpoint":" http://lt:5000/translate ","api_key":"  hemlig-1 ","whisper_key":"w-2"})",
       "{\n  \"endpoint\": \"http://lt:5000/translate\",\n  \"api_key\": \"hemlig-1\",\n  \"whisper_key\": \"w-2\"\n}"},
      // The mask, a blank key and a missing key keep the stored keys; blanks keep the address.
      {R"({"endpoint":"  ","api_key":"********","whisper_key":""})",
       "{\n  \"endpoint\": \"http://lt:5000/translate\",\n  \"api_key\": \"hemlig-1\",\n  \"whisper_key\": \"w-2\"\n}"},
      {R"({"public_base":"https://kyrkan.se/","cost":{}})",
       "{\n  \"endpoint\": \"http://lt:5000/translate\",\n  \"api_key\": \"hemlig-1\",\n  \"whisper_key\": \"w-2\",\n"
       "  \"public_base\": \"https://kyrkan.se/\",\n  \"cost\": {\n    \"whisper_sek_per_min\": 0.06,\n"
       "    \"translate_sek_per_million_chars\": 200.0,\n    \"chars_per_min\": 800.0,\n    \"targets\": 2\n  }\n}"},
      {"{}",
       "{\n  \"endpoint\": \"http://lt:5000/translate\",\n  \"api_key\": \"hemlig-1\",\n  \"whisper_key\": \"w-2\",\n"
       "  \"public_base\": \"https://kyrkan.se/\",\n  \"cost\": {\n    \"whisper_sek_per_min\": 0.06,\n"
       "    \"translate_sek_per_million_chars\": 200.0,\n    \"chars_per_min\": 800.0,\n    \"targets\": 2\n  }\n}"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.body);
    const auto reply = handle_translate_settings(part, step.body, std::string("kyrka:4316"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(zx::testing::TempDataDir::read(file), step.saved);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, kSecretFileMode);
    EXPECT_EQ(reply.body.find("hemlig"), std::string::npos);
    EXPECT_EQ(reply.body.find("w-2"), std::string::npos);
    const auto body = json::parse(reply.body);
    EXPECT_EQ(body["configured"], true);
    EXPECT_EQ(body["api_key_set"], true);
    EXPECT_EQ(body["whisper_key_set"], true);
    EXPECT_EQ(body["endpoint"], "http://lt:5000/translate");
  }
  const auto status = json::parse(handle_translate_get(part, std::string("kyrka:4316")).body);
  EXPECT_EQ(status["pairs"][0]["listen_url"], "https://kyrkan.se/listen?from=sv&to=fa");
  EXPECT_EQ(status["public_base"], "https://kyrkan.se/");
}

TEST_F(TranslationFixture, SettingsRefusals) {
  const TranslationPart none(nullptr);
  EXPECT_EQ(handle_translate_settings(none, "{}", std::nullopt).body,
            R"({"error":"starta med --data ./voved-data så kan API-nycklarna sparas"})");
  const struct {
    std::string_view body;
    std::string_view error_start;
  } cases[] = {
      {"", "tom inställning"},
      {"[", ""},
      {R"({"endpoint":5})", ""},
      {"\"text\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto reply = handle_translate_settings(part, c.body, std::nullopt);
    EXPECT_EQ(reply.status, 400);
    EXPECT_TRUE(json::parse(reply.body)["error"].get<std::string>().starts_with(c.error_start)) << reply.body;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "translate.json"));
}

// The public base address becomes the audience's links, the QR codes and an accepted Host name:
// only an http:// or https:// host with an optional port and path is taken, from the settings
// route and from the start-up alike; a stored value that is none is passed over.
TEST_F(TranslationFixture, OnlyAnHttpAddressCanBeThePublicBase) {
  const struct {
    std::string_view base;
    bool ok;
  } cases[] = {
      {"https://kyrkan.se", true},           {"http://192.168.1.5:4316", true},   {" https://kyrkan.se/lyssna/ ", true},
      {"http://[fe80::1]:4316", true},       {"https://kyrka-1.local:443/", true}, {"javascript:alert(1)", false},
      {"https://kyrkan.se/\"><script>", false}, {"ftp://kyrkan.se", false},        {"kyrkan.se", false},
      {"http://", false},                    {"http://anna:hemlig@kyrkan.se", false}, {"http://kyrkan.se:0", false},
      {"http://kyrkan.se:65536", false},     {"http://kyrkan.se:", false},         {"http://kyrkan.se?x=1", false},
      {"http://kyrkan.se/#a", false},        {"http://kyr kan.se", false},          {"http://-kyrkan.se", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(is_public_base_address(c.base), c.ok);
    const auto reply = handle_translate_settings(part, json{{"public_base", c.base}}.dump(), std::nullopt);
    EXPECT_EQ(reply.status, c.ok ? 200 : 400) << reply.body;
    if (!c.ok) {
      EXPECT_EQ(json::parse(reply.body)["error"], std::string(kBadPublicBaseText));
      EXPECT_FALSE(apply_translation_overrides(state(), std::nullopt, std::nullopt, std::string(c.base)));
    }
  }
  const auto saved = zx::translation::read_translate_settings(dir.path() / "translate.json").value();
  EXPECT_EQ(saved.public_base, "https://kyrka-1.local:443/");
  zx::translation::TranslateSettings stored;
  stored.public_base = "javascript:alert(1)";
  EXPECT_EQ(public_base_url(stored, std::string("192.168.1.5:4316")), "http://192.168.1.5:4316");
}

TEST(TranslationSettings, AFailedSaveChangesNothing) {
  zx::testing::TempDataDir dir;
  const auto state = make_translation_state(dir.path() / "saknas" / "mapp", zx::translation::TranslateSettings{});
  const TranslationPart part(state);
  const auto reply = handle_translate_settings(part, R"({"endpoint":"http://lt"})", std::nullopt);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(clone_translation_config(*state), zx::translation::TranslateSettings{});
}

TEST_F(TranslationFixture, StartUpOverridesAreSaved) {
  ASSERT_TRUE(update_translation_settings(state(), zx::translation::TranslateSettings{.endpoint = "http://gammal",
                                                                          .api_key = "k0",
                                                                          .whisper_key = "w",
                                                                          .whisper_endpoint = std::nullopt,
                                                                          .public_base = std::nullopt,
                                                                          .cost = std::nullopt}));
  ASSERT_TRUE(apply_translation_overrides(state(), std::string("http://ny"), std::string("  "),
                                          std::string("https://kyrkan.se")));
  const auto saved = zx::translation::read_translate_settings(dir.path() / "translate.json").value();
  EXPECT_EQ(saved.endpoint, "http://ny");
  EXPECT_EQ(saved.api_key, "k0");
  EXPECT_EQ(saved.whisper_key, "w");
  EXPECT_EQ(saved.public_base, "https://kyrkan.se");
}

TEST_F(TranslationFixture, ACaptionIsTranslatedIntoEveryTargetAndCached) {
  TranslationPeer peer;
  use_service(peer);
  auto body = caption(R"({"source_lang":"Svenska","text":"  Guds nåd  "})");
  EXPECT_EQ(body["source"], "Guds nåd");
  EXPECT_EQ(body["source_lang"], "sv");
  EXPECT_EQ(body["translations"], json::parse(R"({"ar":"[ar] Guds nåd","es":"[es] Guds nåd","fa":"[fa] Guds nåd"})"));
  EXPECT_GT(body["unix"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(peer.calls().size(), 3u);
  EXPECT_EQ(peer.calls()[0].source, "sv");

  caption(R"({"source":"Guds nåd"})");  // the same line: from the cache
  EXPECT_EQ(peer.calls().size(), 3u);

  const auto hall = latest_sermon_translation(state());
  ASSERT_EQ(hall.lines.size(), 3u);
  EXPECT_EQ(hall.lines[0].lang, "ar");
  EXPECT_TRUE(hall.lines[0].rtl);
  EXPECT_FALSE(hall.lines[1].rtl);

  body = caption(R"({"lang":"FARSI","text":"سلام"})");
  EXPECT_EQ(body["translations"], json::parse(R"({"sv":"[sv] سلام"})"));
  body = caption(R"({"source_lang":"spa","text":"Hola"})");
  EXPECT_EQ(body["translations"], json::object());
  EXPECT_TRUE(latest_sermon_translation(state()).lines.empty());
  EXPECT_EQ(latest_caption_record(state()).source, "Hola");

  // New settings empty the cache; the line stays.
  ASSERT_TRUE(update_translation_settings(state(), zx::translation::TranslateSettings{}));
  caption(R"({"text":"Guds nåd"})");
  EXPECT_EQ(peer.calls().size(), 3u + 1u + 3u);
}

TEST_F(TranslationFixture, CaptionRefusals) {
  const TranslationPart none(nullptr);
  EXPECT_EQ(handle_translate_caption(none, R"({"text":"a"})").body,
            R"({"error":"starta med --data ./voved-data så kan predikanraden skickas"})");
  EXPECT_EQ(caption("", 400)["error"], "tom rad");
  EXPECT_EQ(caption(R"({"text":"   "})", 400)["error"], "tom text");
  EXPECT_EQ(caption(R"({"source_lang":"de","text":"Hallo"})", 400)["error"], "okänt källspråk");
  EXPECT_EQ(caption(R"({"source_lang":"sv-SE","text":"Hej"})", 400)["error"], "okänt källspråk");
  EXPECT_FALSE(caption(R"({"text":5})", 400)["error"].get<std::string>().empty());
  EXPECT_FALSE(caption("inte json", 400)["error"].get<std::string>().empty());
  EXPECT_EQ(latest_caption_record(state()).unix, 0u);
}

TEST_F(TranslationFixture, WithoutAServiceTheLineStandsUntranslated) {
  const auto body = caption(R"({"text":"Amen"})");
  EXPECT_EQ(body["translations"], json::parse(R"({"ar":"Amen","es":"Amen","fa":"Amen"})"));
  EXPECT_TRUE(latest_sermon_translation(state()).lines.empty());
  EXPECT_EQ(require_translation_endpoint(state()).error(), "fyll i översättnings-API (LibreTranslate-URL) och spara");
}

TEST_F(TranslationFixture, AFailedTranslationShowsTheSourceTellsTheOperatorAndIsTriedAgain) {
  const std::optional<std::string> replies[] = {
      zx::testing::service_error_reply("kvoten slut"),
      zx::testing::json_reply(R"({"translatedText":null})"),
      zx::testing::json_reply(R"({"translatedText":"   "})"),
      zx::testing::json_reply("inte json"),
      zx::testing::http_reply(401, "Unauthorized", "{}"),
      zx::testing::http_reply(500, "Internal Server Error", "{}"),
  };
  state().backoff = std::chrono::milliseconds(0);  // no pause between the rounds
  for (const auto& reply : replies) {
    SCOPED_TRACE(*reply);
    TranslationPeer peer([&](const TranslationCall&) { return reply; });
    use_service(peer);
    for (int round = 0; round < 2; ++round) {
      const auto error = caption(R"({"lang":"ar","text":"Fred"})", 400)["error"].get<std::string>();
      EXPECT_TRUE(error.starts_with("översättningen misslyckades (sv); raden visas oöversatt — ")) << error;
      // The line is shown all the same, untranslated.
      EXPECT_EQ(latest_caption_record(state()).source, "Fred");
      EXPECT_EQ(latest_caption_record(state()).translations, (std::map<std::string, std::string>{{"sv", "Fred"}}));
    }
    EXPECT_EQ(peer.calls().size(), 2u);  // never cached
  }
  TranslationPeer peer([](const TranslationCall&) { return zx::testing::service_error_reply("kvoten slut"); });
  use_service(peer);
  EXPECT_EQ(caption(R"({"text":"Fred"})", 400)["error"],
            "översättningen misslyckades (fa, ar, es); raden visas oöversatt — API-svar: kvoten slut");
}

// A service that refuses one language or one text keeps serving the others; only a service that
// fails as a whole is left alone.
TEST_F(TranslationFixture, ARefusalOfOneLanguageKeepsTheOthersGoing) {
  TranslationPeer peer([](const TranslationCall& call) -> std::optional<std::string> {
    if (call.target == "fa") return zx::testing::http_reply(400, "Bad Request", R"({"error":"fa is not supported"})");
    return zx::testing::translated_reply("[" + call.target + "] " + call.q);
  });
  use_service(peer);
  const auto asked_for = [&](std::string_view q) {
    std::set<std::string> targets;
    for (const auto& call : peer.calls()) {
      if (call.q == q) targets.insert(call.target);
    }
    return targets;
  };
  for (const std::string line : {"Guds nåd är stor", "Frid vare med er"}) {
    SCOPED_TRACE(line);
    const auto reply = handle_translate_caption(part, json{{"text", line}}.dump());
    ASSERT_EQ(reply.status, 400) << reply.body;
    EXPECT_EQ(json::parse(reply.body)["error"],
              "översättningen misslyckades (fa); raden visas oöversatt på fa, översatt till ar, es gick ut — "
              "tjänsten svarade 400: fa is not supported");
    EXPECT_EQ(asked_for(line), (std::set<std::string>{"fa", "ar", "es"}));
    EXPECT_EQ(latest_caption_record(state()).translations,
              (std::map<std::string, std::string>{{"ar", "[ar] " + line}, {"es", "[es] " + line}, {"fa", line}}));
    // The hall shows the two languages that went out.
    EXPECT_EQ(latest_sermon_translation(state()).lines.size(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  // The refused pair and text is left alone for a while, the others are not held back by it.
  const auto calls = peer.calls().size();
  caption(R"({"text":"Guds nåd är stor"})", 400);
  EXPECT_EQ(peer.calls().size(), calls);
  const auto* to_es = find_language_pair("sv", "es");
  EXPECT_EQ(translate_for_pair(state(), "Amen", *to_es), "[es] Amen");
}

// Any answer of the service, whatever it is, fails only the language and the line it answers:
// the other languages go on translating, no whole-service pause follows even when every target
// fails, and a language that heals is back with the next line (a 429's after its Retry-After).
TEST_F(TranslationFixture, AnyAnswerFailsOnlyItsLanguageForItsLine) {
  auto now = std::chrono::steady_clock::now();
  state().now = [&] { return now; };
  const std::string oversized = R"({"translatedText":")" + std::string(zx::translation::kTranslateReplyLimit, 'a') + "\"}";
  const struct {
    const char* name;
    std::string reply;
    std::optional<std::chrono::seconds> pause;  // a 429 pauses its language
  } kinds[] = {
      {"400", zx::testing::http_reply(400, "Bad Request", R"({"error":"not supported"})"), std::nullopt},
      {"404", zx::testing::http_reply(404, "Not Found", ""), std::nullopt},
      {"413", zx::testing::http_reply(413, "Payload Too Large", R"({"error":"too long"})"), std::nullopt},
      {"429 with Retry-After", zx::testing::http_reply(429, "Too Many Requests", "", "Retry-After: 30\r\n"),
       std::chrono::seconds(30)},
      {"429 without", zx::testing::http_reply(429, "Too Many Requests", ""),
       std::chrono::duration_cast<std::chrono::seconds>(kTranslationBackoff)},
      {"500", zx::testing::http_reply(500, "Internal Server Error", "{}"), std::nullopt},
      {"502", zx::testing::http_reply(502, "Bad Gateway", "<html>bad gateway</html>"), std::nullopt},
      {"503", zx::testing::http_reply(503, "Service Unavailable", ""), std::nullopt},
      {"504", zx::testing::http_reply(504, "Gateway Timeout", ""), std::nullopt},
      {"the service's own error", zx::testing::service_error_reply("kvoten slut"), std::nullopt},
      {"garbage", zx::testing::json_reply("<html>hej</html>"), std::nullopt},
      {"oversized", zx::testing::json_reply(oversized), std::nullopt},
      {"reset mid-reply", "HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n{\"translatedText\":\"ha", std::nullopt},
  };
  const std::set<std::string> every{"fa", "ar", "es"};
  int line_number = 0;
  for (const auto& kind : kinds) {
    for (const bool all_fail : {false, true}) {
      SCOPED_TRACE(std::string(kind.name) + (all_fail ? ", every target" : ", one target"));
      const std::set<std::string> failing = all_fail ? every : std::set<std::string>{"ar"};
      std::atomic<bool> healed{false};
      TranslationPeer peer(
          [&](const TranslationCall& call) -> std::optional<std::string> {
            if (!healed && failing.contains(call.target)) return kind.reply;
            return zx::testing::translated_reply("[" + call.target + "] " + call.q);
          },
          TranslationPeer::Calls::SideBySide);
      use_service(peer);
      const auto asked_for = [&](const std::string& q) {
        std::set<std::string> targets;
        for (const auto& call : peer.calls()) {
          if (call.q == q) targets.insert(call.target);
        }
        return targets;
      };
      const auto translated_into = [&] {
        std::set<std::string> targets;
        const auto record = latest_caption_record(state());
        for (const auto& [target, text] : record.translations) {
          if (text != record.source) targets.insert(target);
        }
        return targets;
      };
      std::set<std::string> working;
      std::set_difference(every.begin(), every.end(), failing.begin(), failing.end(),
                          std::inserter(working, working.end()));
      // Two lines in a row: the failing languages stand untranslated, the others are translated,
      // and every language is asked again for the second line unless a 429 paused it.
      for (int line = 0; line < 2; ++line) {
        const std::string text = "Rad " + std::to_string(++line_number);
        const auto error = caption(json{{"text", text}}.dump(), 400)["error"].get<std::string>();
        EXPECT_TRUE(error.starts_with("översättningen misslyckades")) << error;
        EXPECT_EQ(error.find("nätverk: tjänsten"), std::string::npos) << error;
        EXPECT_EQ(translated_into(), working);
        EXPECT_EQ(asked_for(text), line == 1 && kind.pause ? working : every);
        now += std::chrono::seconds(1);
      }
      // Healed: the next line is translated into every language at once; a paused one after its
      // Retry-After.
      healed = true;
      std::string text = "Rad " + std::to_string(++line_number);
      caption(json{{"text", text}}.dump(), kind.pause ? 400 : 200);
      if (kind.pause) {
        EXPECT_EQ(translated_into(), working);
        now += *kind.pause;
        text = "Rad " + std::to_string(++line_number);
        caption(json{{"text", text}}.dump(), 200);
      }
      EXPECT_EQ(translated_into(), every);
    }
  }
}

// Only a service that gives no answer at all (no connection, a whole call out of time) for
// several distinct texts, while no call was answered, is left alone for the back-off; the calls
// of one text count as one silence, and one silent text fails only its own calls.
TEST_F(TranslationFixture, OnlyAServiceThatGivesNoAnswerRepeatedlyIsLeftAlone) {
  std::string gone_url;
  {
    TranslationPeer gone;
    gone_url = gone.url();
  }
  zx::testing::LoopbackHttpPeer hung(std::optional<std::string>{});
  state().call_timeout = std::chrono::milliseconds(500);
  auto now = std::chrono::steady_clock::now();
  state().now = [&] { return now; };
  const struct {
    const char* name;
    std::string url;
    bool counted;  // the peer's requests can be counted
  } cases[] = {
      {"no connection", gone_url, false},
      {"time-out", hung.url("/translate"), true},
  };
  const auto* to_fa = find_language_pair("sv", "fa");
  const auto* to_ar = find_language_pair("sv", "ar");
  const auto* to_es = find_language_pair("sv", "es");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_service(c.url);  // new settings forget every earlier failure
    const auto asked = [&](std::size_t n) {
      return !c.counted || eventually([&] { return hung.requests().size() == n; });
    };
    const std::size_t before = hung.requests().size();
    const auto first = translate_pair(state(), "Guds nåd", *to_fa, ServiceWait::ForTheAnswer);
    EXPECT_EQ(first.state, PairTranslation::State::Failed);
    EXPECT_EQ(first.text, "Guds nåd");
    EXPECT_TRUE(first.error->starts_with("nätverk: ")) << *first.error;
    EXPECT_FALSE(first.paused_until);
    EXPECT_TRUE(asked(before + 1));
    // The same text and pair is left alone for the back-off.
    now += state().backoff / 2;
    const auto again = translate_pair(state(), "Guds nåd", *to_fa, ServiceWait::Never);
    EXPECT_EQ(again.state, PairTranslation::State::Failed);
    EXPECT_EQ(again.error, first.error);
    // The same text in the other languages (a line's calls side by side) is one silence: each is
    // asked, and the service is not left alone.
    EXPECT_EQ(translate_pair(state(), "Guds nåd", *to_ar, ServiceWait::ForTheAnswer).state,
              PairTranslation::State::Failed);
    EXPECT_EQ(translate_pair(state(), "Guds nåd", *to_es, ServiceWait::ForTheAnswer).state,
              PairTranslation::State::Failed);
    EXPECT_TRUE(asked(before + 3));
    // A second text without an answer between is: the next text is answered at once, without a
    // call, naming the pause and how long it lasts, then why.
    const auto second = translate_pair(state(), "Frid", *to_ar, ServiceWait::ForTheAnswer);
    EXPECT_EQ(second.state, PairTranslation::State::Failed);
    EXPECT_TRUE(second.paused_until);
    EXPECT_TRUE(asked(before + 4));
    const auto other_text = translate_pair(state(), "Amen", *to_es, ServiceWait::ForTheAnswer);
    EXPECT_EQ(other_text.state, PairTranslation::State::Failed);
    EXPECT_EQ(other_text.error, "översättningstjänsten är pausad i 10 s till — senast: " + *second.error);
    EXPECT_EQ(other_text.paused_until, second.paused_until);
    now += state().backoff / 2;
    EXPECT_EQ(translate_pair(state(), "Amen", *to_es, ServiceWait::Never).error,
              "översättningstjänsten är pausad i 5 s till — senast: " + *second.error);
    EXPECT_TRUE(asked(before + 4));
    // After the back-off the service is asked again.
    now += state().backoff;
    translate_pair(state(), "Amen", *to_es, ServiceWait::ForTheAnswer);
    EXPECT_TRUE(asked(before + 5));
  }
  // An answer between two silent texts starts the count again.
  TranslationPeer answering([](const TranslationCall& call) -> std::optional<std::string> {
    return zx::testing::translated_reply("<" + call.q + ">");
  });
  const auto point_at = [&](const std::string& url) {
    std::lock_guard lock(state().mutex);
    state().settings.endpoint = url;  // the same settings' service, answering or not
  };
  use_service(hung.url("/translate"));
  EXPECT_EQ(translate_pair(state(), "Ett", *to_fa, ServiceWait::ForTheAnswer).state, PairTranslation::State::Failed);
  point_at(answering.url());
  EXPECT_EQ(translate_pair(state(), "Två", *to_ar, ServiceWait::ForTheAnswer).text, "<Två>");
  point_at(hung.url("/translate"));
  EXPECT_EQ(translate_pair(state(), "Tre", *to_fa, ServiceWait::ForTheAnswer).state, PairTranslation::State::Failed);
  auto next = hung.requests().size();
  translate_pair(state(), "Fyra", *to_es, ServiceWait::ForTheAnswer);  // asked: "Tre" alone paused nothing
  EXPECT_TRUE(eventually([&] { return hung.requests().size() == next + 1; }));
  // Two texts of one language without an answer of it between pause that language alone, also
  // when the other languages answered meanwhile.
  use_service(hung.url("/translate"));
  EXPECT_EQ(translate_pair(state(), "Fem", *to_fa, ServiceWait::ForTheAnswer).state, PairTranslation::State::Failed);
  point_at(answering.url());
  EXPECT_EQ(translate_pair(state(), "Sex", *to_ar, ServiceWait::ForTheAnswer).text, "<Sex>");
  point_at(hung.url("/translate"));
  const auto sixth = translate_pair(state(), "Sex", *to_fa, ServiceWait::ForTheAnswer);
  ASSERT_TRUE(sixth.paused_until);
  next = hung.requests().size();
  const auto paused = translate_pair(state(), "Sju", *to_fa, ServiceWait::ForTheAnswer);
  EXPECT_EQ(paused.error, "översättningen till persiska är pausad i 10 s till — senast: " + *sixth.error);
  point_at(answering.url());
  EXPECT_EQ(translate_pair(state(), "Sju", *to_ar, ServiceWait::ForTheAnswer).text, "<Sju>");
  EXPECT_EQ(hung.requests().size(), next);
}

// A line's languages are asked side by side: the service sees all three calls before it answers
// any.
TEST_F(TranslationFixture, ALinesLanguagesAreAskedSideBySide) {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t waiting = 0;
  TranslationPeer peer(
      [&](const TranslationCall& call) -> std::optional<std::string> {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        const bool together = changed.wait_for(lock, std::chrono::seconds(20), [&] { return waiting >= 3; });
        return zx::testing::translated_reply((together ? "[" : "(ensam) [") + call.target + "] " + call.q);
      },
      TranslationPeer::Calls::SideBySide);
  use_service(peer);
  const auto body = caption(R"({"text":"Guds nåd"})");
  EXPECT_EQ(body["translations"], json::parse(R"({"ar":"[ar] Guds nåd","es":"[es] Guds nåd","fa":"[fa] Guds nåd"})"));
}

// Lines are installed in the order they arrived: a line whose translation finishes late never
// replaces a newer one, in the hall and the listen feed alike.
TEST_F(TranslationFixture, ALateTranslationNeverReplacesANewerLine) {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  std::size_t slow_calls = 0;
  TranslationPeer peer(
      [&](const TranslationCall& call) -> std::optional<std::string> {
        if (call.q == "A") {
          std::unique_lock lock(mutex);
          ++slow_calls;
          changed.notify_all();
          changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
        }
        return zx::testing::translated_reply("[" + call.target + "] " + call.q);
      },
      TranslationPeer::Calls::SideBySide);
  use_service(peer);
  json first;
  std::thread a([&] { first = caption(R"({"text":"A"})"); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return slow_calls == 3; }));
  }
  caption(R"({"text":"B"})");
  EXPECT_EQ(latest_caption_record(state()).source, "B");
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  a.join();
  EXPECT_EQ(first["source"], "A");  // its own request is answered with what was known
  EXPECT_EQ(latest_caption_record(state()).source, "B");
  EXPECT_EQ(latest_caption_record(state()).translations.at("fa"), "[fa] B");
  EXPECT_EQ(latest_sermon_translation(state()).source, "B");
  SharedPresenter presenter{testing::make_presenter({testing::text_slide("Psalm", {"Amen"})}, dir.path() / "media")};
  BroadcastContext context = build_http_state(std::nullopt, {}, StoragePaths{}, std::nullopt);
  context.translate = part;
  const auto feed = json::parse(handle_listen_feed(presenter, context, "from=sv&to=fa").body);
  EXPECT_EQ(feed["source"], "B");
  EXPECT_EQ(feed["translated"], "[fa] B");
}

// A line that a later one passed over before its languages could be asked is no failure: its
// post is answered 200, naming the languages passed over, and the service was never asked for it.
TEST_F(TranslationFixture, ALinePassedOverForANewerOneIsNoFailure) {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  std::size_t held = 0;
  TranslationPeer peer(
      [&](const TranslationCall& call) -> std::optional<std::string> {
        if (call.q == "A") {
          std::unique_lock lock(mutex);
          ++held;
          changed.notify_all();
          changed.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
        }
        return zx::testing::translated_reply("[" + call.target + "] " + call.q);
      },
      TranslationPeer::Calls::SideBySide);
  use_service(peer);
  state().max_calls_per_pair = 1;  // A holds every language's one call
  const struct Release {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& release;
    ~Release() {
      {
        std::lock_guard lock(mutex);
        release = true;
      }
      changed.notify_all();
    }
  } let_go{mutex, changed, release};
  json a;
  json b;
  std::thread first([&] { a = caption(R"({"text":"A"})"); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return held == 3; }));
  }
  std::thread second([&] { b = caption(R"({"text":"B"})"); });  // waits for a call of its languages
  ASSERT_TRUE(eventually([&] { return latest_caption_record(state()).source == "B"; }));
  json c;
  std::thread third([&] { c = caption(R"({"text":"C"})"); });
  second.join();  // C passed B over: B is answered without a call
  EXPECT_EQ(b["source"], "B");
  EXPECT_EQ(b["superseded"], json::array({"fa", "ar", "es"})) << b;
  EXPECT_FALSE(b.contains("error")) << b;
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  first.join();
  third.join();
  EXPECT_EQ(a["translations"]["fa"], "[fa] A");
  EXPECT_EQ(c["translations"]["fa"], "[fa] C");
  EXPECT_FALSE(c.contains("superseded")) << c;
  for (const auto& call : peer.calls()) EXPECT_NE(call.q, "B");
  EXPECT_EQ(latest_sermon_translation(state()).source, "C");
}

TEST_F(TranslationFixture, AHungServiceCostsTwoLinesTimeOutsAndThenIsLeftAlone) {
  zx::testing::LoopbackHttpPeer hung(std::optional<std::string>{});  // accepts and never answers
  use_service(hung.url("/translate"));
  state().call_timeout = std::chrono::milliseconds(1000);
  state().caption_wait = std::chrono::seconds(20);  // the operator waits for every language here
  auto now = std::chrono::steady_clock::now();
  state().now = [&] { return now; };

  // One time-out for the three languages, and an error for the operator instead of a success.
  auto error = caption(R"({"text":"Guds nåd"})", 400)["error"].get<std::string>();
  EXPECT_TRUE(error.starts_with("översättningen misslyckades (fa, ar, es); raden visas oöversatt — nätverk: servern "
                                "svarade inte i tid"))
      << error;
  // The three languages were asked side by side: three calls, one time-out.
  ASSERT_TRUE(eventually([&] { return hung.requests().size() == 3; }));
  EXPECT_EQ(latest_caption_record(state()).translations,
            (std::map<std::string, std::string>{{"ar", "Guds nåd"}, {"es", "Guds nåd"}, {"fa", "Guds nåd"}}));
  EXPECT_TRUE(latest_sermon_translation(state()).lines.empty());

  // The three silent calls of one line are one silence: the next line is asked.
  now += state().backoff / 2;
  caption(R"({"text":"Frid"})", 400);
  ASSERT_TRUE(eventually([&] { return hung.requests().size() == 6; }));
  // Two lines without an answer leave the service alone: the next line is answered at once,
  // naming the pause.
  error = caption(R"({"text":"Amen"})", 400)["error"].get<std::string>();
  EXPECT_EQ(error,
            "översättningen misslyckades (fa, ar, es); raden visas oöversatt — översättningstjänsten är pausad i 10 s "
            "till — senast: nätverk: servern svarade inte i tid");
  EXPECT_EQ(latest_caption_record(state()).source, "Amen");
  EXPECT_EQ(hung.requests().size(), 6u);

  // After the back-off it is asked again; new settings ask it at once.
  now += state().backoff;
  caption(R"({"text":"Amen"})", 400);
  EXPECT_TRUE(eventually([&] { return hung.requests().size() == 9; }));
  use_service(hung.url("/translate"));
  caption(R"({"text":"Amen"})", 400);
  EXPECT_TRUE(eventually([&] { return hung.requests().size() == 12; }));
}

TEST_F(TranslationFixture, ThreadsWaitingForTheServiceAreBounded) {
  HeldTranslationPeer peer([](const TranslationCall& call) { return zx::testing::translated_reply("<" + call.q + ">"); });
  use_service(peer.url());
  state().max_calls = 1;
  const auto* pair = find_language_pair("sv", "fa");
  // A poll answers at once and leaves its call to the background, in the one slot.
  const auto first = translate_pair(state(), "Guds nåd", *pair, ServiceWait::Never);
  EXPECT_EQ(first.text, "Guds nåd");
  EXPECT_EQ(first.state, PairTranslation::State::Pending);
  ASSERT_TRUE(peer.wait_for_calls(1));
  // The one slot is taken: a poll for another text does not wait, the operator's line waits for it.
  const auto poll = translate_pair(state(), "Frid", *pair, ServiceWait::Never);
  EXPECT_EQ(poll.text, "Frid");
  EXPECT_EQ(poll.state, PairTranslation::State::Pending);
  PairTranslation line;
  std::thread b([&] { line = translate_pair(state(), "Frid", *pair, ServiceWait::ForTheAnswer); });
  peer.release();
  b.join();
  EXPECT_TRUE(eventually([&] {
    return translate_pair(state(), "Guds nåd", *pair, ServiceWait::NoCall).text == "<Guds nåd>";
  }));
  EXPECT_EQ(line.text, "<Frid>");
  EXPECT_EQ(line.state, PairTranslation::State::Done);
  EXPECT_EQ(translate_pair(state(), "Frid", *pair, ServiceWait::Never).text, "<Frid>");  // from the cache
  EXPECT_EQ(peer.calls().size(), 2u);
}

TEST_F(TranslationFixture, RequestsForOneLineShareOneCall) {
  HeldTranslationPeer peer([](const TranslationCall& call) {
    return zx::testing::service_error_reply("upptagen " + call.q);  // a failure: not cached
  });
  use_service(peer.url());
  const auto* pair = find_language_pair("fa", "sv");
  std::string first;
  std::string second;
  std::thread a([&] { first = translate_for_pair(state(), "Salam", *pair); });
  ASSERT_TRUE(peer.wait_for_calls(1));
  std::thread b([&] { second = translate_for_pair(state(), "Salam", *pair); });
  for (;;) {  // until the second request waits for the first one's call
    {
      std::lock_guard lock(state().mutex);
      const auto found = state().pending.find("fa|sv|Salam");
      if (found != state().pending.end() && found->second->waiters == 1) break;
    }
    std::this_thread::yield();
  }
  // Meanwhile the status and the hall are not held up by the call in flight.
  EXPECT_EQ(handle_translate_get(part, std::nullopt).status, 200);
  EXPECT_EQ(latest_sermon_translation(state()).source, "");
  peer.release();
  a.join();
  b.join();
  EXPECT_EQ(first, "Salam");
  EXPECT_EQ(second, "Salam");
  EXPECT_EQ(peer.calls().size(), 1u);
}

// A running order of two slides (a blank line in the first) and a translation part.
struct SlidesFixture : TranslationFixture {
  SharedPresenter presenter{testing::make_presenter(
      {testing::text_slide("Psalm", {"Guds nåd", "", "är stor"}), testing::text_slide("Bön", {"Amen"})},
      dir.path() / "media")};
  ApiResponse slides(std::string_view body) { return handle_translate_slides(presenter, part, body); }
};

TEST_F(SlidesFixture, EveryLineOfEverySlideIsTranslated) {
  TranslationPeer peer;
  use_service(peer);
  auto reply = slides("");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.content_type, http::kJsonContentType);
  EXPECT_EQ(reply.body, R"({"ok":true,"slides":2,"source":"sv","target":"fa"})");
  EXPECT_EQ(presenter.lock()->translations,
            (std::vector<std::vector<std::string>>{{"[fa] Guds nåd", "", "[fa] är stor"}, {"[fa] Amen"}}));
  EXPECT_EQ(peer.calls().size(), 3u);  // the blank line is not sent

  reply = slides(R"({"source":" fa ","target":"ar"})");
  EXPECT_EQ(reply.body, R"({"ok":true,"slides":2,"source":"fa","target":"ar"})");
  EXPECT_EQ(peer.calls().back().source, "fa");
  EXPECT_EQ(peer.calls().back().target, "ar");
  reply = slides(R"({"source":"  ","target":null})");  // blanks and null take the defaults
  EXPECT_EQ(reply.body, R"({"ok":true,"slides":2,"source":"sv","target":"fa"})");

  presenter.replace(testing::make_presenter({}, dir.path() / "tom"));
  EXPECT_EQ(slides("{}").body, R"({"ok":true,"slides":0,"source":"sv","target":"fa"})");
}

TEST_F(SlidesFixture, RefusalsKeepTheTranslations) {
  const TranslationPart none(nullptr);
  EXPECT_EQ(handle_translate_slides(presenter, none, "").body,
            R"({"error":"starta med --data ./voved-data så kan slides översättas"})");
  const struct {
    std::string_view body;
    std::string_view error;
  } cases[] = {
      {R"({"target":"sv"})", "välj ett annat målspråk"},
      {R"({"source":"fa","target":" fa"})", "välj ett annat målspråk"},
      {"{}", "fyll i översättnings-API (LibreTranslate-URL) och spara"},
  };
  for (const auto& c : cases) {
    const auto reply = slides(c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(json::parse(reply.body)["error"], c.error) << c.body;
  }
  for (const auto body : {"[", R"({"target":5})", "\"fa\""}) {
    EXPECT_EQ(slides(body).status, 400) << body;
  }

  // The second line fails: the first one's translation is not kept.
  TranslationPeer peer([](const TranslationCall& call) -> std::optional<std::string> {
    if (call.q == "är stor") return zx::testing::service_error_reply("kvoten slut");
    return zx::testing::translated_reply("x");
  });
  use_service(peer);
  const auto reply = slides("");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(json::parse(reply.body)["error"], "översättningen av bildspelet misslyckades — API-svar: kvoten slut");
  EXPECT_EQ(presenter.lock()->translations, (std::vector<std::vector<std::string>>{{}, {}}));
}

TEST_F(SlidesFixture, TheRunningOrderStaysFreeDuringTheCallsAndAChangeIsNotOverwritten) {
  HeldTranslationPeer peer([](const TranslationCall& call) { return zx::testing::translated_reply("<" + call.q + ">"); });
  use_service(peer.url());
  ApiResponse reply;
  std::thread request([&] { reply = slides(""); });
  ASSERT_TRUE(peer.wait_for_calls(1));
  {  // the operator goes on editing while the service works
    auto p = presenter.lock();
    p->slides[1].body = {"Amen, amen"};
  }
  peer.release();
  request.join();
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(json::parse(reply.body)["error"], "spellistan ändrades under översättningen — översätt igen");
  EXPECT_EQ(presenter.lock()->translations, (std::vector<std::vector<std::string>>{{}, {}}));

  reply = slides("");  // once it stands still, the new text is translated
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(presenter.lock()->translations[1], std::vector<std::string>{"<Amen, amen>"});
}

TEST_F(SlidesFixture, OneRunAtATimeEachLineOnce) {
  presenter.lock()->slides.push_back(testing::text_slide("Psalm", {"Amen", "Guds nåd"}));
  presenter.lock()->slide_items.push_back("item-3");
  HeldTranslationPeer peer([](const TranslationCall& call) { return zx::testing::translated_reply("<" + call.q + ">"); });
  use_service(peer.url());
  ApiResponse reply;
  std::thread request([&] { reply = slides(""); });
  ASSERT_TRUE(peer.wait_for_calls(1));
  // A second run meanwhile is refused at once, whatever its languages.
  for (const auto* body : {"", R"({"target":"ar"})"}) {
    const auto second = slides(body);
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(json::parse(second.body)["error"], kSlidesRunningText);
  }
  peer.release();
  request.join();
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(presenter.lock()->translations,
            (std::vector<std::vector<std::string>>{
                {"<Guds nåd>", "", "<är stor>"}, {"<Amen>"}, {"<Amen>", "<Guds nåd>"}}));
  std::multiset<std::string> asked;
  for (const auto& call : peer.calls()) asked.insert(call.q);
  EXPECT_EQ(asked, (std::multiset<std::string>{"Guds nåd", "är stor", "Amen"}));
  EXPECT_EQ(slides(R"({"target":"ar"})").status, 200);  // the run is over: the next one goes
}

TEST_F(SlidesFixture, NewSettingsStopTheRun) {
  HeldTranslationPeer peer([](const TranslationCall& call) { return zx::testing::translated_reply("<" + call.q + ">"); });
  use_service(peer.url());
  ApiResponse reply;
  std::thread request([&] { reply = slides(""); });
  ASSERT_TRUE(peer.wait_for_calls(1));
  use_service(peer.url());
  peer.release();
  request.join();
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(json::parse(reply.body)["error"], kSlidesSettingsChangedText);
  EXPECT_EQ(peer.calls().size(), 1u);  // no call after the change
  EXPECT_EQ(presenter.lock()->translations, (std::vector<std::vector<std::string>>{{}, {}}));
}

TEST_F(SlidesFixture, AHungServiceEndsTheRunAndIsLeftAlone) {
  zx::testing::LoopbackHttpPeer hung(std::optional<std::string>{});
  use_service(hung.url("/translate"));
  state().call_timeout = std::chrono::milliseconds(500);
  auto reply = slides("");
  EXPECT_EQ(reply.status, 400);
  const auto error = json::parse(reply.body)["error"].get<std::string>();
  EXPECT_TRUE(error.starts_with("översättningen av bildspelet misslyckades — nätverk: servern svarade inte i tid")) << error;
  ASSERT_TRUE(eventually([&] { return hung.requests().size() == 1; }));
  // Within the back-off the next run is answered at once, without a call.
  reply = slides("");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(json::parse(reply.body)["error"], error);
  EXPECT_EQ(hung.requests().size(), 1u);
}

TEST(TranslationThroughTheServer, SlideRunsNeverHoldTheOperatorUp) {
  testing::LiveFixture f;
  HeldTranslationPeer peer([](const TranslationCall& call) { return zx::testing::translated_reply("<" + call.q + ">"); });
  zx::translation::TranslateSettings settings;
  settings.endpoint = peer.url();
  f.context.translate.replace(make_translation_state(f.data, settings));
  f.presenter.replace(testing::make_presenter(
      {testing::text_slide("Psalm", {"Guds nåd"}), testing::text_slide("Bön", {"Amen"})}, f.dir.path() / "m2"));
  const auto port = f.start();
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Authorization", "Bearer " + std::string(testing::LiveFixture::kToken)}};
  std::thread first([&] { testing::ask(port, "POST", "/api/translate/slides", headers, "{}"); });
  ASSERT_TRUE(peer.wait_for_calls(1));
  std::vector<std::thread> others;
  std::atomic<int> refused{0};
  for (int i = 0; i < 80; ++i) {
    others.emplace_back([&] {
      if (testing::ask(port, "POST", "/api/translate/slides", headers, "{}").status == 409) ++refused;
    });
  }
  for (auto& other : others) other.join();
  EXPECT_EQ(refused.load(), 80);
  const auto next = testing::ask(port, "POST", "/api/next", headers, "");
  EXPECT_EQ(next.status, 200) << next.body;
  EXPECT_EQ(f.presenter.lock()->position, 1u);
  peer.release();
  first.join();
}

// A client that leaves stops its run: the line the service has when it leaves is the last call.
TEST(TranslationThroughTheServer, ASlideRunStopsWhenItsClientLeaves) {
  testing::LiveFixture f;
  HeldTranslationPeer peer([](const TranslationCall& call) { return zx::testing::translated_reply("<" + call.q + ">"); });
  zx::translation::TranslateSettings settings;
  settings.endpoint = peer.url();
  f.context.translate.replace(make_translation_state(f.data, settings));
  f.presenter.replace(testing::make_presenter({testing::text_slide("Psalm", {"Guds nåd"}),
                                               testing::text_slide("Bön", {"Amen"}),
                                               testing::text_slide("Välsignelse", {"Frid"})},
                                              f.dir.path() / "m2"));
  const auto translations_before = f.presenter.lock()->translations;
  const auto port = f.start();
  {
    http::testing::RawClient client(port);
    ASSERT_TRUE(client.send("POST /api/translate/slides HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nAuthorization: Bearer " + std::string(testing::LiveFixture::kToken) +
                            "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"));
    ASSERT_TRUE(peer.wait_for_calls(1));
  }  // the client closes its connection while the first line is with the service
  peer.release();
  const auto state = current_translation_state(f.context.translate);
  ASSERT_TRUE(state);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(state->mutex);
    return !state->slides_running;
  }));
  EXPECT_EQ(peer.calls().size(), 1u);
  EXPECT_EQ(f.presenter.lock()->translations, translations_before);
}

TEST(TranslationThroughTheServer, StatusSettingsCaptionAndHall) {
  testing::LiveFixture f;
  f.context.translate.replace(testing::patient_translation_state(f.data));
  TranslationPeer peer;
  const auto port = f.start();
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Authorization", "Bearer " + std::string(testing::LiveFixture::kToken)}};
  auto reply = testing::ask(port, "GET", "/api/translate", headers);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json::parse(reply.body)["configured"], true);
  const auto url = json::parse(reply.body)["pairs"][0]["listen_url"].get<std::string>();
  EXPECT_TRUE(url.starts_with("http://127.0.0.1") && url.ends_with("/listen?from=sv&to=fa")) << url;
  reply = testing::ask(port, "POST", "/api/translate/settings", headers,
                       R"({"endpoint":")" + peer.url() + R"(","api_key":"hemlig"})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body.find("hemlig"), std::string::npos);
  reply = testing::ask(port, "POST", "/api/translate/caption", headers, R"({"text":"Frid"})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body)["translations"]["fa"], "[fa] Frid");
  ASSERT_FALSE(peer.calls().empty());
  EXPECT_EQ(peer.calls()[0].api_key, "hemlig");
  reply = testing::ask(port, "GET", "/api/hall", headers);
  EXPECT_EQ(reply.status, 200);
  const auto sermon = json::parse(reply.body)["sermon"];
  EXPECT_EQ(sermon["source"], "Frid");
  EXPECT_EQ(sermon["lines"].size(), 3u);
}

}  // namespace
}  // namespace zx::api
