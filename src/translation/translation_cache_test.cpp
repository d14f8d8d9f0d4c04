#include "translation/translation_cache.h"

#include <gtest/gtest.h>

namespace zx::translation {
namespace {

TEST(TranslationCache, CapacityZeroIsOff) {
  TranslationCache cache(0);
  cache.put("a", "fa", "A");
  EXPECT_EQ(cache.get("a", "fa"), std::nullopt);
  EXPECT_EQ(cache.size(), 0u);
  // A put into a cache that is off does not tick the clock; the get does.
  EXPECT_EQ(cache.clock(), 1u);
}

TEST(TranslationCache, EvictsTheLeastRecentlyUsed) {
  // Each step: "put K" or "get K"; after all steps the keys expected present.
  const struct {
    std::size_t capacity;
    std::vector<std::string> steps;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {1, {"put A", "put B"}, {"B"}, {"A"}},
      {2, {"put A", "put B", "get A", "put C"}, {"A", "C"}, {"B"}},
      {2, {"put A", "put B", "put C"}, {"B", "C"}, {"A"}},
      // Replacing a present key in a full cache evicts nothing.
      {2, {"put A", "put B", "put A", "put A"}, {"A", "B"}, {}},
      // A miss ticks the clock but touches no entry: B stays older than A.
      {2, {"put B", "put A", "get X", "put C"}, {"A", "C"}, {"B"}},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& step : c.steps) trace += step + "; ";
    SCOPED_TRACE(trace);
    TranslationCache cache(c.capacity);
    for (const auto& step : c.steps) {
      const std::string key = step.substr(4);
      if (step.starts_with("put")) cache.put(key, "fa", key + "!");
      else cache.get(key, "fa");
    }
    // Checking presence with get would change use order, so check on a copy each time.
    for (const auto& key : c.present) {
      TranslationCache copy = cache;
      EXPECT_EQ(copy.get(key, "fa"), key + "!") << key;
    }
    for (const auto& key : c.absent) {
      TranslationCache copy = cache;
      EXPECT_EQ(copy.get(key, "fa"), std::nullopt) << key;
    }
  }
}

TEST(TranslationCache, KeysAreTextAndTargetExactly) {
  TranslationCache cache(8);
  cache.put("nåd", "fa", "F");
  cache.put("nåd", "ar", "A");
  cache.put("nåd ", "fa", "F2");
  cache.put("1:a", "b", "X");
  EXPECT_EQ(cache.size(), 4u);
  EXPECT_EQ(cache.get("nåd", "fa"), "F");
  EXPECT_EQ(cache.get("nåd", "ar"), "A");
  EXPECT_EQ(cache.get("Nåd", "fa"), std::nullopt);
  EXPECT_EQ(cache.get("1:", "ab"), std::nullopt);
  cache.put("nåd", "fa", "F3");
  EXPECT_EQ(cache.get("nåd", "fa"), "F3");
  EXPECT_EQ(cache.size(), 4u);
}

TEST(TranslationCache, ClockCountsLookupsAndInsertions) {
  TranslationCache cache(2);
  cache.put("a", "x", "1");
  cache.get("a", "x");
  cache.get("b", "x");
  cache.put("a", "x", "2");
  EXPECT_EQ(cache.clock(), 4u);
}

}  // namespace
}  // namespace zx::translation
