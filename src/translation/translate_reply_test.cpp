/*
 * Runs tables of reply texts through read_translate_reply: the first pins the two fields each
 * accepted text gives, the second the exact message and position of each refusal.
 */
#include "translation/translate_reply.h"

#include <gtest/gtest.h>

namespace zx::translation {
namespace {

TEST(TranslateReply, ReadsWhatTheServiceSends) {
  const struct {
    std::string_view text;
    std::optional<std::string> translated;
    std::optional<std::string> error;
  } cases[] = {
      {"{\"translatedText\": \"Peace\"}", "Peace", std::nullopt},
      {"{\"detectedLanguage\": {\"confidence\": 90, \"language\": \"sv\"}, \"translatedText\": \"Peace\"}", "Peace",
       std::nullopt},
      {"{\"error\": \"Too many requests\"}", std::nullopt, "Too many requests"},
      {"{}", std::nullopt, std::nullopt},
      {"[null, \"fel\"]", std::nullopt, "fel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto reply = read_translate_reply(c.text);
    // Fatal, because the lines below dereference the reply; a failure leaves the test, so the
    // later cases do not run.
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->translated_text, c.translated);
    EXPECT_EQ(reply->error, c.error);
  }
}

TEST(TranslateReply, Refusals) {
  const struct {
    std::string_view text;
    // Columns count from 1 and name the last character read: the second `error` key ends at
    // character 23, and the number in the third case is character 20.
    std::string_view message;
  } cases[] = {
      {"[]", "invalid length 0, expected struct LibreTranslateResponse with 2 elements at line 1 column 2"},
      {"[\"a\"]", "invalid length 1, expected struct LibreTranslateResponse with 2 elements at line 1 column 5"},
      {"{\"translatedText\": 1}", "invalid type: integer `1`, expected a string at line 1 column 20"},
      {"{\"error\": null, \"error\": \"x\"}", "duplicate field `error` at line 1 column 23"},
      {"<html>", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto reply = read_translate_reply(c.text);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, c.message);
  }
}

}  // namespace
}  // namespace zx::translation
