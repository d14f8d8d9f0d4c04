/*
 * Table-driven checks of the JSON exchanged with OBS: requests are built and compared as exact
 * text, the authentication string is computed from a password, salt and challenge, and responses
 * are parsed back. Response texts go through json::parse_value first, so parse_obs_response is
 * handed a finished value and judges only the shape of the message. Table rows run under
 * SCOPED_TRACE, so a failed expectation shows which row it came from. The tests share no state and
 * can run in any order.
 */
#include "obs/obs_messages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/reader.h"

namespace zx::obs {
namespace {

using Json = nlohmann::json;

// The whole text is compared, so member order and spacing count. Plain sorting would put "d"
// before "op", yet "op" must lead; inside "d" the order is sorted, as in requestData, requestId,
// requestType. Leaving the data out drops requestData altogether, while passing Json(nullptr)
// writes it as null.
TEST(ObsMessages, BuildersWriteSortedMembersWithTheEnvelopeFirst) {
  const struct {
    const char* name;
    ObsMessage message;
    const char* expected;
  } cases[] = {
      {"identify", build_obs_identify(1), R"({"op":1,"d":{"eventSubscriptions":0,"rpcVersion":1}})"},
      {"identify with authentication", build_obs_identify_with_auth(1, "abc="),
       R"({"op":1,"d":{"authentication":"abc=","eventSubscriptions":0,"rpcVersion":1}})"},
      {"request without data", build_obs_request("GetSceneList", "1"),
       R"({"op":6,"d":{"requestId":"1","requestType":"GetSceneList"}})"},
      {"request with data", build_obs_request("CreateScene", "2", Json{{"sceneName", "Text"}}),
       R"({"op":6,"d":{"requestData":{"sceneName":"Text"},"requestId":"2","requestType":"CreateScene"}})"},
      {"request with null data keeps it", build_obs_request("X", "3", Json(nullptr)),
       R"({"op":6,"d":{"requestData":null,"requestId":"3","requestType":"X"}})"},
      {"scene", build_set_scene_request("cli", "Predikan"),
       R"({"op":6,"d":{"requestData":{"sceneName":"Predikan"},"requestId":"cli","requestType":"SetCurrentProgramScene"}})"},
      {"scene with quotes and letters", build_set_scene_request("7", "Sång \"1\""),
       R"({"op":6,"d":{"requestData":{"sceneName":"Sång \"1\""},"requestId":"7","requestType":"SetCurrentProgramScene"}})"},
      {"start record", build_start_record_request("cli"),
       R"({"op":6,"d":{"requestId":"cli","requestType":"StartRecord"}})"},
      {"stop record", build_stop_record_request("cli"),
       R"({"op":6,"d":{"requestId":"cli","requestType":"StopRecord"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(obs_message_text(c.message), c.expected);
  }
}

// The same message as the "scene" row above, so only the layout differs. sceneName sits three
// objects deep and gets six spaces; no newline follows the last brace.
TEST(ObsMessages, PrettyFormIndentsByTwo) {
  EXPECT_EQ(obs_message_text(build_set_scene_request("cli", "Predikan"), json::JsonStyle::Pretty),
            "{\n"
            "  \"op\": 6,\n"
            "  \"d\": {\n"
            "    \"requestData\": {\n"
            "      \"sceneName\": \"Predikan\"\n"
            "    },\n"
            "    \"requestId\": \"cli\",\n"
            "    \"requestType\": \"SetCurrentProgramScene\"\n"
            "  }\n"
            "}");
}

TEST(ObsMessages, AuthenticationHashesTwice) {
  const struct {
    const char* password;
    const char* salt;
    const char* challenge;
    const char* expected;
  } cases[] = {
      {"supersecretpassword", "lM3MkjlwJWiUj5dS0ybMDgWBctciSHY4B5sXIx3uuxQ=",
       "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=", "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4="},
      {"", "", "", "XEB0z23rR/W2r5xf4+C70OQrlZb+iKxU1ca275h+DyA="},
      {"lösen", "salt", "chall", "QHD0Dyj1ocQjSX2KurZOnnicX4VdSA6b6r2RGpU82fk="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    const std::string text = obs_auth_string(c.password, c.salt, c.challenge);
    EXPECT_EQ(text, c.expected);
    // The digest is 32 bytes, which base64 writes as 11 groups of 4 characters: 44, whatever the
    // length of the inputs.
    EXPECT_EQ(text.size(), 44u);
  }
}

TEST(ObsResponses, ReadOnlyCompleteRequestResponses) {
  const struct {
    const char* name;
    const char* message;
    // Whether a response comes back at all, not whether OBS carried out the request: a result of
    // false is still readable. The status code may be missing, but op 7, both texts and a boolean
    // result are required.
    bool read;
  } cases[] = {
      {"complete", R"({"op":7,"d":{"requestType":"GetSceneList","requestId":"1","requestStatus":{"result":true,"code":100}}})", true},
      {"other op", R"({"op":6,"d":{"requestType":"X","requestId":"1","requestStatus":{"result":true}}})", false},
      {"op as fraction", R"({"op":7.5,"d":{"requestType":"X","requestId":"1","requestStatus":{"result":true}}})", false},
      {"op as text", R"({"op":"7","d":{"requestType":"X","requestId":"1","requestStatus":{"result":true}}})", false},
      {"no op", R"({"d":{"requestType":"X","requestId":"1","requestStatus":{"result":true}}})", false},
      {"no d", R"({"op":7})", false},
      {"no status", R"({"op":7,"d":{"requestType":"X","requestId":"1"}})", false},
      {"result not a boolean", R"({"op":7,"d":{"requestType":"X","requestId":"1","requestStatus":{"result":1}}})", false},
      {"status not an object", R"({"op":7,"d":{"requestType":"X","requestId":"1","requestStatus":true}})", false},
      {"id not a string", R"({"op":7,"d":{"requestType":"X","requestId":1,"requestStatus":{"result":true}}})", false},
      {"type missing", R"({"op":7,"d":{"requestId":"1","requestStatus":{"result":false}}})", false},
      {"not an object", R"([7])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = json::parse_value(c.message);
    // The refused rows must be valid JSON too, so that the refusal comes from parse_obs_response.
    // A failure here ends the test before the empty value is dereferenced.
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(parse_obs_response(*value).has_value(), c.read);
  }
}

TEST(ObsResponses, CodeCommentAndDataWhenTheyAreUsable) {
  const struct {
    const char* name;
    const char* status;
    // Empty when the number is not a whole one that fits in 64 signed bits: 9223372036854775807 is
    // kept, one more is dropped. An unusable code or comment is left out without costing the rest
    // of the response.
    std::optional<std::int64_t> code;
    std::optional<std::string> comment;
  } cases[] = {
      {"code without comment", R"({"result":true,"code":100})", 100, std::nullopt},
      {"failure with comment", R"({"result":false,"code":600,"comment":"No source was found"})", 600,
       "No source was found"},
      {"negative code", R"({"result":false,"code":-1})", -1, std::nullopt},
      {"fraction is no code", R"({"result":false,"code":100.5})", std::nullopt, std::nullopt},
      {"too large is no code", R"({"result":false,"code":9223372036854775808})", std::nullopt, std::nullopt},
      {"largest code", R"({"result":false,"code":9223372036854775807})", INT64_MAX, std::nullopt},
      {"comment not text", R"({"result":false,"comment":5})", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A row gives only the status object; the closing "}}" ends "d" and then the message.
    auto value = json::parse_value(std::string(R"({"op":7,"d":{"requestType":"T","requestId":"9","requestStatus":)") +
                                   c.status + "}}");
    ASSERT_TRUE(value.has_value());
    auto response = parse_obs_response(*value);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->request_type, "T");
    EXPECT_EQ(response->request_id, "9");
    EXPECT_EQ(response->code, c.code);
    EXPECT_EQ(response->comment, c.comment);
    // No row carries responseData, and a missing member is told by a null pointer.
    EXPECT_EQ(response->response_data, nullptr);
  }

  auto with_data = json::parse_value(
      R"({"op":7,"d":{"requestType":"GetSceneList","requestId":"1","requestStatus":{"result":true},"responseData":{"scenes":[{"sceneName":"A"}]}}})");
  ASSERT_TRUE(with_data.has_value());
  auto response = parse_obs_response(*with_data);
  ASSERT_TRUE(response.has_value());
  EXPECT_TRUE(response->result);
  ASSERT_NE(response->response_data, nullptr);
  // The extra parentheses are needed: the macro would otherwise split its arguments at the commas
  // inside the braces.
  EXPECT_EQ(*response->response_data, (Json{{"scenes", Json::array({Json{{"sceneName", "A"}}})}}));

  // A responseData that is present but null differs from a missing one: the pointer is set and
  // leads to a JSON null, so callers have to check for both.
  auto null_data = json::parse_value(
      R"({"op":7,"d":{"requestType":"X","requestId":"1","requestStatus":{"result":true},"responseData":null}})");
  ASSERT_TRUE(null_data.has_value());
  auto kept = parse_obs_response(*null_data);
  ASSERT_TRUE(kept.has_value());
  ASSERT_NE(kept->response_data, nullptr);
  EXPECT_TRUE(kept->response_data->is_null());
}

}  // namespace
}  // namespace zx::obs
