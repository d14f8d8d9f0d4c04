/*
 * Pins the translation settings and the JSON replies built around them, mostly through tables of
 * input and exact expected output. One group parses and writes the settings record in memory,
 * including the wording and column of each parse error. Another goes through real files in a
 * temporary directory and checks the owner-only mode, the fallback to defaults and the refusal of
 * hidden characters. The rest cover the step from settings to a usable service, the merging of a
 * posted key with the stored one, and the bytes of the caption, listener, status and hall replies.
 */
#include "translation/translate_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/testing/temp_data_dir.h"

namespace zx::translation {
namespace {

TEST(TranslateSettingsRecord, ReadsSettingsAndRates) {
  TranslateSettings two;
  two.endpoint = "https://lt.example.org";
  // An empty string stays a set value, distinct from an absent one, so the parsed api_key must
  // compare equal to "" and not to nullopt.
  two.api_key = "";
  TranslateSettings default_cost;
  // An empty cost object or array still yields a present CostRates holding its defaults, while a
  // null cost leaves the member unset.
  default_cost.cost = CostRates{};
  TranslateSettings rates;
  // Only the first rate comes from the input [0.1]; the remaining three must equal the defaults
  // 200, 800 and 2.
  rates.cost = CostRates{0.1, 200.0, 800.0, 2};
  TranslateSettings counted;
  // Parsing keeps the surrounding blanks; trimming belongs to a later step, as the endpoint cases
  // of configured_translator show.
  counted.whisper_endpoint = " http://127.0.0.1:9000 ";
  // Rates get no range check when parsed, so -1 is accepted, and targets takes 4294967295, the
  // largest value of an unsigned 32-bit integer.
  counted.cost = CostRates{-1.0, 150.0, 900.0, 4294967295u};
  const struct {
    std::string_view text;
    TranslateSettings settings;
  } cases[] = {
      {"{}", {}},
      {"[]", {}},
      {R"({"cost": null, "api_key": null, "unknown": {"a": [1, 2]}})", {}},
      {R"(["https://lt.example.org", ""])", two},
      {R"({"cost": {}})", default_cost},
      {R"({"cost": []})", default_cost},
      {R"({"cost": [0.1]})", rates},
      {R"({"whisper_endpoint": " http://127.0.0.1:9000 ", "cost": {"whisper_sek_per_min": -1,
          "translate_sek_per_million_chars": 150, "chars_per_min": 900, "targets": 4294967295}})",
       counted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto settings = read_translate_settings_file(c.text);
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(*settings, c.settings);
    // The request reader must agree with the file reader on every accepted input, so one table
    // covers both.
    EXPECT_EQ(read_translate_settings_request(c.text), settings);
  }
}

// Error texts are compared whole, column included. A wrong value is reported at its last
// character: in {"cost": {"targets": 2.0}} the number fills columns 22 to 24, giving column 24. A
// surplus array element is reported at its first character: the record has six fields, so the
// seventh null, starting at column 38, is the one refused.
TEST(TranslateSettingsRecord, Refusals) {
  // The duplicate row shows that a key counts as seen even when its first value was null. The
  // targets rows show that 2.0 is refused although it is a whole number, and that 4294967296 is
  // one past the range.
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {R"([null, null, null, null, null, null, null])", "trailing characters at line 1 column 38"},
      {R"({"cost": {"targets": 2.0}})", "invalid type: floating point `2.0`, expected u32 at line 1 column 24"},
      {R"({"cost": {"targets": -1}})", "invalid value: integer `-1`, expected u32 at line 1 column 23"},
      {R"({"cost": {"targets": 4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 31"},
      {R"({"cost": {"chars_per_min": null}})", "invalid type: null, expected f64 at line 1 column 31"},
      {R"({"cost": [1, 2, 3, 4, 5]})", "trailing characters at line 1 column 23"},
      {R"({"cost": "billig"})", "invalid type: string \"billig\", expected struct CostRates at line 1 column 17"},
      {R"({"api_key": null, "api_key": "x"})", "duplicate field `api_key` at line 1 column 27"},
      {R"({"endpoint": 5})", "invalid type: integer `5`, expected a string at line 1 column 14"},
      {"\"x\"", "invalid type: string \"x\", expected struct TranslateSettings at line 1 column 3"},
      {"7", "invalid type: integer `7`, expected struct TranslateSettings at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto settings = read_translate_settings_file(c.text);
    // This must be an ASSERT, since the next line reads error(), which exists only when parsing
    // failed.
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().message, c.message);
  }
  // \xC3 opens a two-byte UTF-8 sequence, but the closing quote follows it. The error points at
  // that quote, column 15, where the continuation byte was due.
  auto bad_bytes = read_translate_settings_request("{\"api_key\": \"\xC3\"}");
  ASSERT_FALSE(bad_bytes);
  EXPECT_EQ(bad_bytes.error().message, "invalid unicode code point at line 1 column 15");
}

// Checks the saved form from three sides: the exact text, the file's permission bits, and a read
// back that must give equal settings.
TEST(TranslateSettingsRecord, SavedOwnerOnlyWithAbsentKeysLeftOut) {
  // With nothing set the output is a bare {} without line breaks, unlike the indented form used as
  // soon as one key is present.
  EXPECT_EQ(write_translate_settings_file({}), "{}");
  TranslateSettings settings;
  settings.endpoint = "https://lt.example.org";
  settings.whisper_key = "hemlig";
  // A default CostRates is written out in full, so the file holds the rates of the time of saving
  // and doesn't follow later changes to the defaults.
  settings.cost = CostRates{};
  EXPECT_EQ(write_translate_settings_file(settings),
            "{\n  \"endpoint\": \"https://lt.example.org\",\n  \"whisper_key\": \"hemlig\",\n  \"cost\": {\n"
            "    \"whisper_sek_per_min\": 0.06,\n    \"translate_sek_per_million_chars\": 200.0,\n"
            "    \"chars_per_min\": 800.0,\n    \"targets\": 2\n  }\n}");

  zx::testing::TempDataDir dir;
  const auto file = dir / "translate.json";
  ASSERT_TRUE(save_translate_settings(file, settings));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // st_mode also carries the file type, so the mask keeps just the permission bits; 0600 means
  // read and write for the owner and nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read_translate_settings_file(zx::testing::TempDataDir::read(file)), settings);
}

// The bytes of "translate.json", each setting absent, empty and set: absent ones are left out,
// the rest written as they are in declared order; the rates, when present, whole.
TEST(TranslateSettingsRecord, WrittenBytes) {
  // The three rows together set every field at least once and leave every field out at least once.
  // Rates are doubles and keep a decimal part, so 0 becomes 0.0, while the integer targets stays
  // 0. 1.0 / 3 is written as 0.3333333333333333, enough digits to read back the same double.
  const struct {
    TranslateSettings settings;
    std::string_view text;
  } cases[] = {
      {{"", "", "", "", "", std::nullopt},
       "{\n  \"endpoint\": \"\",\n  \"api_key\": \"\",\n  \"whisper_key\": \"\",\n  \"whisper_endpoint\": \"\",\n"
       "  \"public_base\": \"\"\n}"},
      {{std::nullopt, "k\"1\"", std::nullopt, "http://w.lan/", std::nullopt, CostRates{0, 0, 0, 0}},
       "{\n  \"api_key\": \"k\\\"1\\\"\",\n  \"whisper_endpoint\": \"http://w.lan/\",\n  \"cost\": {\n"
       "    \"whisper_sek_per_min\": 0.0,\n    \"translate_sek_per_million_chars\": 0.0,\n    \"chars_per_min\": 0.0,\n"
       "    \"targets\": 0\n  }\n}"},
      {{"e", std::nullopt, "w\n", std::nullopt, "https://p.example/", CostRates{0.5, 1e300, 1.0 / 3, 4294967295u}},

       "{\n  \"endpoint\": \"e\",\n  \"whisper_key\": \"w\\n\",\n  \"public_base\": \"https://p.example/\",\n"
       "  \"cost\": {\n    \"whisper_sek_per_min\": 0.5,\n    \"translate_sek_per_million_chars\": 1e300,\n"
       "    \"chars_per_min\": 0.3333333333333333,\n    \"targets\": 4294967295\n  }\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(write_translate_settings_file(c.settings), c.text);
  }
}

// A file that is missing, empty or blank counts as no settings and gives the defaults, while one
// with unusable content is an error. That keeps a first start apart from a damaged file.
TEST(ReadTranslateSettings, MissingBlankAndMarkedFiles) {
  zx::testing::TempDataDir dir;
  TranslateSettings configured;
  configured.endpoint = "http://lt.lan/translate";
  // \xEF\xBB\xBF is the UTF-8 byte order mark. Leading marks are skipped even when doubled, and
  // blanks alone after a mark still count as an empty file.
  const struct {
    const char* name;
    std::optional<std::string> content;  // none: no file
    TranslateSettings settings;
  } cases[] = {
      {"missing", std::nullopt, {}},
      {"empty", "", {}},
      {"marks and blanks", "\xEF\xBB\xBF \n\t\r\n", {}},
      {"two marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"endpoint\":\"http://lt.lan/translate\"}\n", configured},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / (std::string(c.name) + ".json");
    // Rows without content write nothing, so the path handed to the reader doesn't exist.
    if (c.content) dir.write(std::string(c.name) + ".json", *c.content);
    auto settings = read_translate_settings(file);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(*settings, c.settings);
  }
  // A directory at the settings path is treated like a missing file and yields the defaults.
  std::filesystem::create_directory(dir / "folder.json");
  EXPECT_EQ(read_translate_settings(dir / "folder.json"), TranslateSettings{});

  // A parse error passes through the file reader with its text unchanged, here as a plain string
  // and not as a struct with a message.
  auto broken = read_translate_settings(dir.write("broken.json", "{\"endpoint\": 5}"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "invalid type: integer `5`, expected a string at line 1 column 14");
  // \xe5 is a letter in Latin-1 but an incomplete sequence in UTF-8. The file reader answers with
  // its own message about the encoding, not the parser's message about a code point.
  auto latin1 = read_translate_settings(dir.write("latin1.json", "{\"endpoint\": \"\xe5\"}"));
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error(), "filen är inte giltig UTF-8-text");
  // Addresses and keys go into requests: the rule of stored texts names the field.
  const struct {
    const char* content;
    const char* refusal;
  } hidden[] = {
      {R"({"endpoint": "http://lt.lan/\u202Etranslate"})",
       "adressen till översättningstjänsten får inte innehålla styrtecken, riktningstecken eller osynliga tecken: ta "
       "bort dem och försök igen"},
      {R"({"api_key": "abc\r\nX-Evil: 1"})",
       "API-nyckeln får inte innehålla styrtecken, riktningstecken eller osynliga tecken: ta bort dem och försök igen"},
      {R"({"whisper_endpoint": "http://w.lan/\u2066"})",
       "adressen till taligenkänningen får inte innehålla styrtecken, riktningstecken eller osynliga tecken: ta bort "
       "dem och försök igen"},
  };
  for (const auto& h : hidden) {
    SCOPED_TRACE(h.content);
    auto refused = read_translate_settings(dir.write("hidden.json", h.content));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), h.refusal);
  }
  TranslateSettings long_endpoint;
  // The prefix is 14 characters, so the endpoint has 2014, above the limit of 2000. The rule is
  // called directly here, with no file involved.
  long_endpoint.endpoint = "http://lt.lan/" + std::string(2000, 'a');
  EXPECT_EQ(translate_settings_refusal(long_endpoint), "adressen till översättningstjänsten får vara högst 2000 tecken");
}

// A service results only from an endpoint that is non-blank after trimming and isn't a
// placeholder. The example.com match looks at the whole address, query included, and is
// case-sensitive, so EXAMPLE.COM passes.
TEST(ConfiguredTranslator, EndpointTrimmedPlaceholdersRefusedKeyKept) {
  const struct {
    std::optional<std::string> endpoint;
    std::optional<std::string> service_endpoint;  // none: no service
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"   ", std::nullopt},
      {" http://lt.lan:5000/translate\n", "http://lt.lan:5000/translate"},
      {"https://example.com/translate", std::nullopt},
      {"http://översätt.example.invalid", std::nullopt},
      {"http://lt.lan/?host=example.com", std::nullopt},
      {"https://EXAMPLE.COM/translate", "https://EXAMPLE.COM/translate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint.value_or("(absent)"));
    TranslateSettings settings;
    settings.endpoint = c.endpoint;
    // The key keeps its blanks although the endpoint loses its own.
    settings.api_key = " nyckel ";
    auto service = configured_translator(settings);
    // Stops the test on a mismatch, so that *c.service_endpoint below is read only when the row
    // has one.
    ASSERT_EQ(service.has_value(), c.service_endpoint.has_value());
    if (service) {
      EXPECT_EQ(service->endpoint, *c.service_endpoint);
      EXPECT_EQ(service->api_key, " nyckel ");
    }
  }
}

// A posted key that is absent, blank or equal to the mask of eight asterisks, after trimming,
// keeps the stored one. Anything else replaces it, trimmed: " ny " becomes "ny". Seven asterisks
// are not the mask and are stored as a new key.
TEST(MergeMaskedSecret, TheFormNeverClearsAStoredKey) {
  const std::optional<std::string> stored = "gammal";
  const struct {
    std::optional<std::string> stored;
    std::optional<std::string> posted;
    std::optional<std::string> result;
  } cases[] = {
      {stored, std::nullopt, stored}, {stored, "", stored},         {stored, "  ", stored},
      {stored, "********", stored},   {stored, " ******** ", stored}, {stored, " ny ", "ny"},
      {std::nullopt, "", std::nullopt}, {std::nullopt, "ny", "ny"}, {stored, "*******", "*******"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_masked_secret(c.stored, c.posted), c.result);
}

// The bytes of a caption and a listener feed with their members empty and set: "pending" only
// when something is on its way, "hint" only when there is one (an empty one too).
TEST(TranslationReplies, CaptionAndListenWrittenBytes) {
  const CaptionRecord empty_caption;
  const CaptionRecord caption{18446744073709551615u, "a\"b", "", {{"", ""}, {"fa", "\x01"}}};
  const std::vector<std::string> pending = {"fa", ""};
  // Passing an empty pending list gives the same bytes as passing none. The ninth member of
  // ListenRecord is true in one row and false in another, yet no key for it shows in the output.
  const struct {
    std::string_view name;
    std::string written;
    std::string_view text;
  } cases[] = {
      {"empty caption", write_caption_record_json(empty_caption),
       R"({"unix":0,"source":"","source_lang":"","translations":{}})"},
      {"empty caption, nothing pending", write_caption_record_json(empty_caption, {}),
       R"({"unix":0,"source":"","source_lang":"","translations":{}})"},
      {"empty caption, pending", write_caption_record_json(empty_caption, pending),
       R"({"unix":0,"source":"","source_lang":"","translations":{},"pending":["fa",""]})"},
      {"caption", write_caption_record_json(caption),
       R"({"unix":18446744073709551615,"source":"a\"b","source_lang":"","translations":{"":"","fa":"\u0001"}})"},
      {"caption, pending", write_caption_record_json(caption, pending),
       R"({"unix":18446744073709551615,"source":"a\"b","source_lang":"","translations":{"":"","fa":"\u0001"},)"
       R"("pending":["fa",""]})"},
      {"empty listen", write_listen_record_json(ListenRecord{}),
       R"({"from":"","to":"","label":"","rtl":false,"source":"","translated":"","api_key_set":false})"},
      {"listen, empty hint", write_listen_record_json({"", "", "", false, "", "", true, "", true}),
       R"({"from":"","to":"","label":"","rtl":false,"source":"","translated":"","api_key_set":true,"hint":""})"},
      {"listen, hint", write_listen_record_json({"sv", "ar", "l", true, "s\n", "t", false, "h", false}),
       R"({"from":"sv","to":"ar","label":"l","rtl":true,"source":"s\n","translated":"t","api_key_set":false,)"
       R"("hint":"h"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.written, c.text);
  }
}

TEST(TranslationReplies, StatusHallCaptionAndListen) {
  TranslationStatus status;
  status.configured = true;
  status.endpoint = "http://lt.lan";
  status.api_key_set = true;
  status.pairs = {{"sv", "fa", "Svenska → Persiska", "سوئدی → فارسی", "http://h/listen?from=sv&to=fa", true}};
  // JSON has no infinity or NaN, so both become null. Absent optional texts in the status are also
  // written as null, unlike in the settings file, where their keys are left out.
  status.cost = {0.38, 0.06, std::numeric_limits<double>::infinity(), 9.5, std::nan(""), 2};
  EXPECT_EQ(translation_status_json(status),
            R"({"configured":true,"endpoint":"http://lt.lan","api_key_set":true,"whisper_key_set":false,)"
            R"("whisper_endpoint":null,"public_base":null,"pairs":[{"from":"sv","to":"fa","label":"Svenska → Persiska",)"
            R"("label_native":"سوئدی → فارسی","listen_url":"http://h/listen?from=sv&to=fa","rtl":true}],)"
            R"("rates":{"whisper_sek_per_min":0.06,"translate_sek_per_million_chars":200.0,"chars_per_min":800.0,"targets":2},)"
            R"("cost":{"sek_per_min":0.38,"whisper_sek_per_min":0.06,"translate_sek_per_min":null,"sermon_25_min_sek":9.5,)"
            R"("hour_sek":null,"targets":2}})");

  // Each row names the line it translates: Spanish still shows the line before, and says why (its
  // note only when it has one).
  HallTranslation hall{"Guds nåd",
                       "sv",
                       {{"fa", "فیض", true, "Guds nåd", 0, std::nullopt},
                        {"es", "paz", false, "Frid", 1, "Översättningen svarar inte just nu"}}};
  // Keys come out in alphabetical order here, not in member order: behind is given fifth in the
  // initialiser but written first. The caption and listener writers keep declared order instead.
  EXPECT_EQ(json::write_record(hall),
            R"({"lines":[{"behind":0,"lang":"fa","rtl":true,"source":"Guds nåd","text":"فیض"},)"
            R"({"behind":1,"lang":"es","note":"Översättningen svarar inte just nu","rtl":false,"source":"Frid",)"
            R"("text":"paz"}],"source":"Guds nåd","source_lang":"sv"})");

  // Translations are given as fa, ar but written as ar, fa, since they are sorted by language
  // code.
  CaptionRecord caption{1733050000, "Guds nåd", "sv", {{"fa", "فیض"}, {"ar", "نعمة"}}};
  EXPECT_EQ(write_caption_record_json(caption),
            R"({"unix":1733050000,"source":"Guds nåd","source_lang":"sv","translations":{"ar":"نعمة","fa":"فیض"}})");
  caption.translations["fa"] = "Guds nåd";  // on its way: the line itself, and named last
  EXPECT_EQ(write_caption_record_json(caption, {"fa"}),
            R"({"unix":1733050000,"source":"Guds nåd","source_lang":"sv","translations":{"ar":"نعمة","fa":"Guds nåd"},)"
            R"("pending":["fa"]})");
  ListenRecord listen{"sv", "fa", "Svenska → Persiska", true, "hej", "سلام", false, std::nullopt};
  EXPECT_EQ(write_listen_record_json(listen),
            R"({"from":"sv","to":"fa","label":"Svenska → Persiska","rtl":true,"source":"hej","translated":"سلام","api_key_set":false})");
  listen.hint = "på väg";  // only when there is one, last
  EXPECT_EQ(write_listen_record_json(listen),
            R"({"from":"sv","to":"fa","label":"Svenska → Persiska","rtl":true,"source":"hej","translated":"سلام","api_key_set":false,"hint":"på väg"})");
}

}  // namespace
}  // namespace zx::translation
