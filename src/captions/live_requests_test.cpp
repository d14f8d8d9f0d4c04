/*
 * Table-driven checks of the two request readers: a row's JSON text is parsed into a generic
 * value, the value goes to a reader, and the outcome is compared as a whole. Accepted rows compare
 * the complete struct, so a field filled by mistake fails too. Refused rows compare the exact
 * error text, which ties these tests to the wording of the JSON reader.
 */
#include "captions/live_requests.h"

#include <gtest/gtest.h>

#include <string_view>

#include <nlohmann/json.hpp>

namespace zx::captions {
namespace {

// A body that does not parse fails the test here but does not stop it: the caller goes on with a
// null value, which both readers refuse. Rows therefore have to be well-formed JSON, even those
// meant to be refused.
nlohmann::json parsed(std::string_view body) {
  auto value = json::parse_value(body);
  EXPECT_TRUE(value) << value.error().message;
  return value ? *value : nlohmann::json();
}

using Languages = std::vector<std::string>;

// Array elements fill the fields in the order mode, languages, speed, device, so [null, null, 0.5,
// "hw:1"] sets only the last two. An empty list is present and differs from null, which leaves the
// field absent. Keys match by exact case, unknown keys are ignored, the later of two equal keys
// wins, and a negative speed is accepted.
TEST(StartRequest, ReadsBothForms) {
  const struct {
    std::string_view body;
    StartRequest request;
  } cases[] = {
      {"{}", {}},
      {"[]", {}},
      {R"({"mode": "demo", "languages": ["en", "ar"], "speed": 1.5, "device": "Mic 1"})",
       {"demo", Languages{"en", "ar"}, 1.5, "Mic 1"}},
      {R"({"speed": 2})", {std::nullopt, std::nullopt, 2.0, std::nullopt}},
      {R"({"speed": -3})", {std::nullopt, std::nullopt, -3.0, std::nullopt}},
      {R"({"languages": []})", {std::nullopt, Languages{}, std::nullopt, std::nullopt}},
      {R"({"languages": null, "mode": null, "speed": null, "device": null})", {}},
      {R"(["whisper", ["fa", "en"]])", {"whisper", Languages{"fa", "en"}, std::nullopt, std::nullopt}},
      {R"([null, null, 0.5, "hw:1"])", {std::nullopt, std::nullopt, 0.5, "hw:1"}},
      {R"({"Mode": "x", "extra": {"deep": [1, 2]}})", {}},
      {R"({"mode": "a", "mode": "b"})", {"b", std::nullopt, std::nullopt, std::nullopt}},
      {R"({"languages": ["EN-us", ""]})", {std::nullopt, Languages{"EN-us", ""}, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto request = read_start_request(parsed(c.body));
    // Stops the test before a refused request is dereferenced, so the rows after it do not run.
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(*request, c.request);
  }
}

// font_size takes the whole 32-bit range, from 0 to 4294967295, and 0 is a present value, not an
// absent one.
TEST(ConfigRequest, ReadsBothForms) {
  const struct {
    std::string_view body;
    ConfigRequest request;
  } cases[] = {
      {"{}", {}},
      {"[]", {}},
      {R"({"font_size": 48})", {std::nullopt, 48u}},
      {R"({"font_size": 4294967295})", {std::nullopt, 4294967295u}},
      {R"({"font_size": 0, "languages": ["sv"]})", {Languages{"sv"}, 0u}},
      {R"({"font_size": 20, "font_size": 48})", {std::nullopt, 48u}},
      {R"({"theme": "dark"})", {}},
      {R"([["en"]])", {Languages{"en"}, std::nullopt}},
      {R"([null, 32])", {std::nullopt, 32u}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto request = read_config_request(parsed(c.body));
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(*request, c.request);
  }
}

// A row expects one message, that of the first error met. In {"speed": "x", "mode": 5} both
// members are wrong, but mode sorts before speed, so its error is the one reported. For font_size
// the written form counts: 48.0 and 4.8e1 are refused as floating point although whole, and
// 4294967296 is one past the largest value.
TEST(LiveRequests, Refusals) {
  const struct {
    bool start;  // else config
    std::string_view body;
    std::string_view message;
  } cases[] = {
      {true, "5", "invalid type: integer `5`, expected struct StartRequest"},
      {true, "null", "invalid type: null, expected struct StartRequest"},
      {true, R"("demo")", "invalid type: string \"demo\", expected struct StartRequest"},
      {true, R"({"speed": "2"})", "invalid type: string \"2\", expected f64"},
      {true, R"({"speed": true})", "invalid type: boolean `true`, expected f64"},
      {true, R"({"mode": 5})", "invalid type: integer `5`, expected a string"},
      {true, R"({"device": ["a"]})", "invalid type: sequence, expected a string"},
      {true, R"({"languages": "en"})", "invalid type: string \"en\", expected a sequence"},
      {true, R"({"languages": 3})", "invalid type: integer `3`, expected a sequence"},
      {true, R"({"languages": ["en", 3]})", "invalid type: integer `3`, expected a string"},
      {true, R"({"languages": ["en", null]})", "invalid type: null, expected a string"},
      // The members are judged in ascending byte order of their keys.
      {true, R"({"speed": "x", "mode": 5})", "invalid type: integer `5`, expected a string"},
      {true, R"(["a", [], 1, "d", 5])", "invalid length 5, expected fewer elements in array"},
      {true, R"([5])", "invalid type: integer `5`, expected a string"},
      {false, "5", "invalid type: integer `5`, expected struct ConfigRequest"},
      {false, "null", "invalid type: null, expected struct ConfigRequest"},
      {false, R"({"font_size": 48.0})", "invalid type: floating point `48.0`, expected u32"},
      {false, R"({"font_size": 4.8e1})", "invalid type: floating point `48.0`, expected u32"},
      {false, R"({"font_size": -0})", "invalid type: floating point `-0.0`, expected u32"},
      {false, R"({"font_size": -1})", "invalid value: integer `-1`, expected u32"},
      {false, R"({"font_size": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {false, R"({"font_size": "48"})", "invalid type: string \"48\", expected u32"},
      {false, R"({"languages": {"en": null}})", "invalid type: map, expected a sequence"},
      {false, R"([[], 16, 3])", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto value = parsed(c.body);
    if (c.start) {
      auto request = read_start_request(value);
      ASSERT_FALSE(request);
      EXPECT_EQ(request.error().message, c.message);
    } else {
      auto request = read_config_request(value);
      ASSERT_FALSE(request);
      EXPECT_EQ(request.error().message, c.message);
    }
  }
}

}  // namespace
}  // namespace zx::captions
