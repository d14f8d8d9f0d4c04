/*
 * Runs one cue through an English cache twice, first for another target and then for English. It
 * checks that lines without a translation stay as they are, that the target language is set
 * regardless, and that the caller's list is not changed.
 */
#include "app/commands/cue_translation.h"

#include <gtest/gtest.h>

namespace zx::app::commands {
namespace {

TEST(TranslateCaptionCues, CacheOfAnotherLanguageKeepsTheLinesAndMarksTheTarget) {
  std::vector<translation::CaptionCue> cues(1);
  cues[0].lines = {"Amen", "Halleluja"};
  cues[0].lang = "sv";
  cues[0].start = 10;
  cues[0].end = 20;
  cues[0].number = 3;
  const LineTranslationCache english{"en", {{"Amen", "Amen!"}}};
  auto same = translate_caption_cues(cues, english, "fa");
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)[0].lines, cues[0].lines);
  EXPECT_EQ((*same)[0].lang, "fa");
  EXPECT_EQ((*same)[0].number, 3u);
  auto translated = translate_caption_cues(cues, english, "en");
  ASSERT_TRUE(translated);
  EXPECT_EQ((*translated)[0].lines, (std::vector<std::string>{"Amen!", "Halleluja"}));
  EXPECT_EQ(cues[0].lines[0], "Amen");
  EXPECT_EQ(lookup_cached_translation(LineTranslationCache{"en", {}}, "Amen", "en"), "Amen");
}

}  // namespace
}  // namespace zx::app::commands
