/*
 * Pins down the request readers, mostly through tables of input and expected result, with nullopt
 * standing for an absent or refused value. Each loop puts its input in a SCOPED_TRACE, so a
 * failing row names itself. The upload tests cover the refusal of an empty body, the choice of
 * file name and both sides of the size limit, and compare error bodies as exact JSON text.
 */
#include "api/request_reading.h"

#include <gtest/gtest.h>

namespace zx::api {
namespace {

// Broken escapes such as "%zz", "%4" or a closing "%" stay as written, while "%FF", a well-formed
// escape for a byte that is not UTF-8, becomes U+FFFD, the bytes EF BF BD. "na%6De" would decode
// to "name" but does not match it.
TEST(QueryParam, KeysAreComparedAsWrittenAndValuesDecoded) {
  const struct {
    std::string_view query, name;
    std::optional<std::string> value;
  } cases[] = {
      {"a=1&name=x&name=y", "name", "x"},
      {"x=1&name", "name", std::nullopt},
      {"name=", "name", ""},
      {"Name=x", "name", std::nullopt},
      {"na%6De=x", "name", std::nullopt},
      {"q=a+b%2Bc", "q", "a b+c"},
      {"q=%zz", "q", "%zz"},
      {"q=50%", "q", "50%"},
      {"q=%C3%A5", "q", "å"},
      {"q=%FF", "q", "\xEF\xBF\xBD"},
      {"q=%4", "q", "%4"},
      {"", "q", std::nullopt},
      {"&&q=1=2", "q", "1=2"},
      {"q=%2e%2e%2f", "q", "../"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query));
    EXPECT_EQ(query_param(c.query, c.name), c.value);
  }
}

TEST(QueryNumber, DigitsWithOnePlusOnly) {
  EXPECT_EQ(query_number("n=+3", "n"), 3u);
  EXPECT_EQ(query_number("n=%2B3", "n"), 3u);
  EXPECT_EQ(query_number("n=18446744073709551615", "n"), 18446744073709551615u);
  // 18446744073709551616 is 2^64, one more than the largest value accepted above; "%203" decodes
  // to " 3", and the space is not trimmed.
  for (auto bad : {"n=-3", "n=abc", "n=18446744073709551616", "n=%203", "n=++3", "n=1.5", "n=", "N=3"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(query_number(bad, "n"));
  }
}

TEST(SongIdPath, SignedSixtyFourBitNumbersAndNothingElse) {
  const struct {
    std::string_view path;
    std::optional<std::int64_t> id;
    bool digits;  // routed to the GET row: any number of digits after one optional sign
  } cases[] = {
      {"/api/songs/12", 12, true},
      {"/api/songs/-1", -1, true},
      {"/api/songs/+7", 7, true},
      {"/api/songs/007", 7, true},
      {"/api/songs/9223372036854775807", INT64_MAX, true},
      {"/api/songs/-9223372036854775808", INT64_MIN, true},
      {"/api/songs/9223372036854775808", std::nullopt, true},
      {"/api/songs/99999999999999999999", std::nullopt, true},
      {"/api/songs/", std::nullopt, false},
      {"/api/songs/12/", std::nullopt, false},
      {"/api/songs/1x", std::nullopt, false},
      {"/api/songs/+", std::nullopt, false},
      {"/api/songs/+-1", std::nullopt, false},
      {"/api/songs/ 1", std::nullopt, false},
      {"/api/songs", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(song_id_of_path(c.path), c.id);
    EXPECT_EQ(is_song_id_path(c.path), c.id.has_value());
    // The two path checks differ when the digits overflow: 9223372036854775808 is INT64_MAX + 1,
    // so it has no id but still counts as digits.
    EXPECT_EQ(is_song_digits_path(c.path), c.digits);
  }
}

TEST(QuerySigned, ARawPlusIsTheSignAndNothingIsTrimmed) {
  const struct {
    std::string_view query;
    std::optional<std::int64_t> id;
  } cases[] = {
      {"id=5", 5},
      {"id=+5", 5},
      {"id=%2B5", 5},
      {"id=-5", -5},
      {"id=%205", std::nullopt},
      {"id=5%20", std::nullopt},
      {"id=", std::nullopt},
      {"id=abc", std::nullopt},
      {"x=5", std::nullopt},
      {"id=99999999999999999999", std::nullopt},
      {"id=++5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query));
    EXPECT_EQ(query_signed(c.query, "id"), c.id);
  }
}

TEST(ReadUpload, EmptyFirstThenSizeThenTheName) {
  // A file name is given here to show that it does not rescue an empty body.
  auto empty = read_upload("", std::string("sång.xml"), "bibel.xml");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().status, 400);
  EXPECT_EQ(empty.error().body, R"({"error":"tom fil"})");

  const struct {
    std::optional<std::string> header;
    std::string name;
  } names[] = {
      {std::nullopt, "bibel.xml"},   {"%20%20", "bibel.xml"},
      {"s%C3%A5ng.xml", "sång.xml"}, {"%20a.xml%20", " a.xml "},  // untrimmed
      {"%FF", "\xEF\xBF\xBD"},
  };
  for (const auto& c : names) {
    SCOPED_TRACE(c.header.value_or("(none)"));
    auto upload = read_upload("x", c.header, "bibel.xml");
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->file_name, c.name);
    EXPECT_EQ(upload->bytes, "x");
  }
}

TEST(ReadUpload, TheLimitIsInclusive) {
  std::string body(kUploadLimit, 'a');
  // Passes a copy, because body is needed again: one more byte takes it from 268435456 to
  // 268435457 and over the limit.
  EXPECT_TRUE(read_upload(body, std::nullopt, "f"));
  body.push_back('a');
  auto refused = read_upload(std::move(body), std::nullopt, "f");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 413);
  EXPECT_EQ(refused.error().body, R"x({"error":"filen är för stor (max 256 MB)"})x");
}

}  // namespace
}  // namespace zx::api
