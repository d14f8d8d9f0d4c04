#include "translation/segment.h"

#include <gtest/gtest.h>

namespace zx::translation {
namespace {

Segment seg(std::uint64_t id, std::uint64_t start, std::uint64_t end, bool is_final, std::string lang = "sv") {
  return Segment{id, start, end, "text", std::move(lang), is_final};
}

TEST(ReadSegmentsJson, ReadsObjectsAndArrays) {
  auto segments = read_segments_json(
      R"( [{"id":1,"start_ms":2000,"end_ms":3500,"text":"Välkomna","lang":"sv","is_final":false,"x":[1]},
           [1, 2000, 5000, "", "sv", true]] )");
  ASSERT_TRUE(segments) << segments.error().message;
  const std::vector<Segment> expected{{1, 2000, 3500, "Välkomna", "sv", false}, {1, 2000, 5000, "", "sv", true}};
  EXPECT_EQ(*segments, expected);
  EXPECT_EQ(read_segments_json("[]"), std::vector<Segment>{});
}

TEST(ReadSegmentsJson, Refusals) {
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {R"([{"id":1,"start_ms":0,"end_ms":0,"text":"","lang":"sv"}])", "missing field `is_final` at line 1 column 55"},
      {R"([[1,0,0,"","sv"]])", "invalid length 5, expected struct Segment with 6 elements at line 1 column 16"},
      {R"([{"id":-1,"start_ms":0,"end_ms":0,"text":"","lang":"sv","is_final":true}])",
       "invalid value: integer `-1`, expected u64 at line 1 column 9"},
      {R"({"id":1})", "invalid type: map, expected a sequence at line 1 column 0"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"nej", "expected ident at line 1 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto segments = read_segments_json(c.text);
    ASSERT_FALSE(segments);
    EXPECT_EQ(segments.error().message, c.message);
  }
  auto twice = read_segments_json(R"([{"id":1,"id":2,"start_ms":0,"end_ms":0,"text":"","lang":"sv","is_final":true}])");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().message.find("duplicate field `id`"), std::string::npos) << twice.error().message;
}

TEST(ValidateSegments, FirstBrokenRuleWithPositionAndId) {
  const struct {
    std::string_view name;
    std::vector<Segment> segments;
    std::string_view error;  // empty: passes
  } cases[] = {
      {"empty", {}, ""},
      {"partial then finals", {seg(1, 0, 100, false), seg(1, 0, 200, true), seg(2, 300, 400, true)}, ""},
      {"skipped ids and shared times", {seg(1, 0, 100, false), seg(1, 0, 100, true), seg(5, 0, 100, true)}, ""},
      {"final at the previous final's start", {seg(1, 1000, 2000, true), seg(2, 1000, 3000, true)}, ""},
      {"partial after its final",
       {seg(1, 0, 100, false), seg(1, 0, 200, true), seg(1, 0, 300, false)},
       "segment 2 (id 1): kommer efter sitt slutgiltiga segment"},
      {"id backwards", {seg(1, 0, 1, true), seg(3, 0, 1, false), seg(2, 0, 1, false)}, "segment 2 (id 2): id går bakåt"},
      {"final before an earlier final",
       {seg(1, 10000, 11000, true), seg(2, 9000, 12000, true)},
       "segment 1 (id 2): börjar före ett tidigare slutgiltigt segment"},
      {"blank language", {seg(4, 0, 1, true, "  ")}, "segment 0 (id 4): segmentet saknar språk"},
      {"ends before it starts",
       {seg(1, 1000, 900, true)},
       "segment 0 (id 1): segmentet slutar (900 ms) före det börjar (1000 ms)"},
      {"first rule wins", {seg(1, 1000, 900, true, "")}, "segment 0 (id 1): segmentet slutar (900 ms) före det börjar (1000 ms)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = validate_segments(c.segments);
    if (c.error.empty()) {
      EXPECT_TRUE(result);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, EngineError::Kind::InvalidSegment);
    EXPECT_EQ(result.error().text, c.error);
  }
}

}  // namespace
}  // namespace zx::translation
