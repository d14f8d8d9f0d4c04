/*
 * Checks the readers of the caption, slides and listen requests from both sides. A table fixes the
 * exact refusal text and position for each reader, and a second test shows which bodies leave
 * members unset and which set them. Together they separate a member without a value from one
 * holding a value such as 0.
 */
#include "api/records_translate.h"

#include <gtest/gtest.h>

namespace zx::api {
namespace {

template <class T>
std::string translate_outcome(const Result<T, ReadError>& r) {
  return r ? std::string("ok") : r.error().message;
}

// Rows worth knowing: 4294967296 is one above the largest u32, so it is an invalid value, while
// 2.5 is an invalid type. A null counts as the first appearance of a field, so `lang` is refused
// as a duplicate at its second key, column 21. The byte 0xff stands in column 11 but is reported
// at the closing quote, column 12.
TEST(TranslateRequestRecords, RefusalsOfEachRecord) {
  const struct {
    std::string (*read)(std::string_view);
    std::string_view body;
    std::string_view outcome;
  } cases[] = {
      {[](std::string_view b) { return translate_outcome(read_caption_request(b)); }, "",
       "EOF while parsing a value at line 1 column 0"},
      {[](std::string_view b) { return translate_outcome(read_caption_request(b)); }, "[\"a\",\"b\",\"c\",\"d\",\"e\"]",
       "trailing characters at line 1 column 18"},
      {[](std::string_view b) { return translate_outcome(read_caption_request(b)); }, "\"text\"",
       "invalid type: string \"text\", expected struct CaptionIn at line 1 column 6"},
      {[](std::string_view b) { return translate_outcome(read_caption_request(b)); }, "{\"text\": 5}",
       "invalid type: integer `5`, expected a string at line 1 column 10"},
      {[](std::string_view b) { return translate_outcome(read_slides_request(b)); }, "", "ok"},
      {[](std::string_view b) { return translate_outcome(read_slides_request(b)); }, "{\"target\": \"en\", \"target\": \"de\"}",
       "duplicate field `target` at line 1 column 25"},
      {[](std::string_view b) { return translate_outcome(read_listen_request(b)); }, "", "ok"},
      {[](std::string_view b) { return translate_outcome(read_listen_request(b)); }, "{\"seconds\": 2.5}",
       "invalid type: floating point `2.5`, expected u32 at line 1 column 15"},
      {[](std::string_view b) { return translate_outcome(read_listen_request(b)); }, "{\"seconds\": -1}",
       "invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {[](std::string_view b) { return translate_outcome(read_listen_request(b)); }, "{\"seconds\": 4294967296}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
      {[](std::string_view b) { return translate_outcome(read_listen_request(b)); }, "{\"seconds\": \"8\"}",
       "invalid type: string \"8\", expected u32 at line 1 column 15"},
      {[](std::string_view b) { return translate_outcome(read_listen_request(b)); }, "{\"lang\": null, \"lang\": \"en\"}",
       "duplicate field `lang` at line 1 column 21"},
      {[](std::string_view b) { return translate_outcome(read_listen_request(b)); }, "{\"lang\": \"\xff\"}",
       "invalid unicode code point at line 1 column 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(c.read(c.body), c.outcome);
  }
}

TEST(TranslateRequestRecords, AbsentNullAndShortArraysLeaveNoValue) {
  // All three forms must give the same record: no keys, no array elements, and each key present
  // with null.
  for (std::string_view body : {"{}", "[]", "{\"source_lang\": null, \"lang\": null, \"text\": null, \"source\": null}"}) {
    SCOPED_TRACE(body);
    auto caption = read_caption_request(body);
    ASSERT_TRUE(caption) << caption.error().message;
    EXPECT_EQ(*caption, CaptionIn{});
  }
  auto caption = read_caption_request("[\"sv\", \"en\"]");
  ASSERT_TRUE(caption);
  EXPECT_EQ(*caption, (CaptionIn{"sv", "en", std::nullopt, std::nullopt}));

  // The unknown key `extra` is skipped together with its array, and the spaces around the text
  // survive, since the reader doesn't trim.
  auto both = read_caption_request("{\"text\": \" Guds frid \", \"source\": \"\", \"extra\": [1]}");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->text, " Guds frid ");
  EXPECT_EQ(both->source, "");

  auto slides = read_slides_request("[\"sv\"]");
  ASSERT_TRUE(slides);
  EXPECT_EQ(*slides, (SlidesIn{"sv", std::nullopt}));

  auto listen = read_listen_request("{\"seconds\": 8}");
  ASSERT_TRUE(listen);
  EXPECT_EQ(listen->seconds, 8u);
  // A null holds its place in the array, so "en" still lands in the second member and 0 in the
  // third.
  auto zero = read_listen_request("[null, \"en\", 0]");
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, (ListenIn{std::nullopt, "en", 0u}));
  auto null_seconds = read_listen_request("{\"seconds\": null}");
  ASSERT_TRUE(null_seconds);
  // Tests whether the optional holds a value, not whether the number is zero: a stored 0 would
  // fail here.
  EXPECT_FALSE(null_seconds->seconds);
}

}  // namespace
}  // namespace zx::api
