/*
 * Pins the exact Swedish wording for every kind of both error types, using one table per type and
 * comparing whole strings, so a changed prefix or separator fails here.
 */
#include "translation/engine_error.h"

#include <gtest/gtest.h>

namespace zx::translation {
namespace {

TEST(EngineError, DisplayTexts) {
  using K = EngineError::Kind;
  // The InvalidSegment row has colons and parentheses in its detail, which must come through
  // untouched.
  const struct {
    EngineError error;
    std::string_view text;
  } cases[] = {
      {{K::Config, "x"}, "felaktig inställning: x"},
      {{K::MissingKey, "ZINTRA_KEY"}, "nyckeln saknas: sätt miljövariabeln ZINTRA_KEY"},
      {{K::Model, "x"}, "modellen kunde inte laddas: x"},
      {{K::Recognition, "x"}, "taligenkänningen misslyckades: x"},
      {{K::Network, "x"}, "nätverk: x"},
      {{K::InvalidResponse, "x"}, "ogiltigt svar: x"},
      {{K::InvalidSegment, "segment 3 (id 2): id går bakåt"}, "ogiltigt segment: segment 3 (id 2): id går bakåt"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_engine_error(c.error), c.text);
}

TEST(AudioError, DisplayTexts) {
  using K = AudioError::Kind;
  // Rows without a third value leave `seconds` at 0. NoData appears twice to show that 0 is
  // printed like any other number.
  const struct {
    AudioError error;
    std::string_view text;
  } cases[] = {
      {{K::Read, "slut"}, "kunde inte läsa ljudet: slut"},
      {{K::Ffmpeg, "no such device"}, "ffmpeg: no such device"},
      {{K::Device, "upptagen"}, "ljudenhet: upptagen"},
      {{K::NoData, "", 5}, "ingen ljuddata på 5 s"},
      {{K::NoData, "", 0}, "ingen ljuddata på 0 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_audio_error(c.error), c.text);
}

}  // namespace
}  // namespace zx::translation
