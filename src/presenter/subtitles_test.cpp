/*
 * Checks the subtitle code at two levels. The LoadSubtitles tests feed tables of raw bytes to
 * load_subtitles and compare the full WebVTT text or the exact refusal. The SubtitleTracks tests
 * build a presenter with six slides and three media files, then attach and remove tracks and look
 * at the media map, the revision counter, the playback flag and the returned snapshot. The slide
 * order set in the fixture decides which refusal a slide number leads to.
 */
#include "presenter/subtitles.h"

#include <gtest/gtest.h>

#include "core/testing/outside_texts.h"
#include "core/testing/temp_data_dir.h"

namespace zx::presenter {
namespace {

using K = ServiceItemKind;
using zx::testing::TempDataDir;

// UTF-16 bytes of ASCII and the letters å, ä, ö.
std::string utf16(std::u16string_view text, bool little_endian) {
  std::string bytes = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t unit : text) {
    // Each 16-bit unit is split into two bytes and written in the chosen order: å (U+00E5) becomes
    // E5 00 in little-endian and 00 E5 in big-endian. A character outside the 16-bit range would
    // arrive as two units, each written the same way.
    const char lo = static_cast<char>(unit & 0xFF), hi = static_cast<char>(unit >> 8);
    bytes += little_endian ? lo : hi;
    bytes += little_endian ? hi : lo;
  }
  return bytes;
}

TEST(LoadSubtitles, DecodesEveryEncodingAndConvertsSubRip) {
  // The start that many expected results share: the added header, the cue number and the time line
  // with its commas already turned into dots. Cases with other times or without a cue number spell
  // out their whole result.
  const std::string cue = "WEBVTT\n\n1\n00:00:01.000 --> 00:00:04.500\n";
  const struct {
    const char* what;
    std::string bytes;
    std::string vtt;
  } cases[] = {
      {"UTF-8 with BOM and CR LF",
       "\xEF\xBB\xBF"
       "1\r\n00:00:01,000 --> 00:00:04,500\r\nHej, hej\r\n",
       cue + "Hej, hej\n"},
      {"lone CR", "1\r00:00:01,000 --> 00:00:04,500\rHej", cue + "Hej\n"},
      {"UTF-16 LE", utf16(u"1\r\n00:00:01,000 --> 00:00:04,500\r\nS\u00e5ng \u00e4r \u00f6l\r\n", true),
       cue + "S\u00e5ng \u00e4r \u00f6l\n"},
      {"UTF-16 BE", utf16(u"1\n00:00:01,000 --> 00:00:04,500\nS\u00e5ng\n", false), cue + "S\u00e5ng\n"},
      {"Windows-1252", "1\n00:00:01,000 --> 00:00:04,500\nP\xE5 \x80\n", cue + "P\u00e5 \u20ac\n"},
      {"bad UTF-8 after a BOM is replaced",
       "\xEF\xBB\xBF"
       "1\n00:00:01,000 --> 00:00:04,500\n\xFF\n",
       cue + "\uFFFD\n"},
      {"short cue times and styling pass", "00:01,5 --> 00:02,5 align:start\n<i>Hej</i>, 1,5\n",
       "WEBVTT\n\n00:01.5 --> 00:02.5 align:start\n<i>Hej</i>, 1,5\n"},
      {"a time line without an arrow keeps its commas", "00:00:01,000\n00:00:01,000 --> 00:00:02,000\n",
       "WEBVTT\n\n00:00:01,000\n00:00:01.000 --> 00:00:02.000\n"},
      {"several BOMs",
       "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF"
       "a --> b",
       "WEBVTT\n\na --> b\n"},
      {"WebVTT kept as it is", "WEBVTT\r\n\r\n00:01.000 --> 00:02.000\r\nHej, hej\r\n",
       "WEBVTT\n\n00:01.000 --> 00:02.000\nHej, hej\n"},
      {"WebVTT after white space", "\n  WEBVTT\n\n00:01,000 --> 00:02,000", "\n  WEBVTT\n\n00:01,000 --> 00:02,000"},
      {"lower-case webvtt is SubRip", "webvtt\n\n00:01,000 --> 00:02,000\n",
       "WEBVTT\n\nwebvtt\n\n00:01.000 --> 00:02.000\n"},
      // The lines reach the film's picture: what hides or turns them goes, and a pile of marks on a
      // letter is cut to a handful; a tab between a cue's times and its settings stays a space.
      {"hidden and invisible marks", "1\n00:00:01,000 --> 00:00:02,000\tline:0\nHej\u202E d\u200Fu\u2028!\x07\n",
       "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000 line:0\nHej du!\n"},
      {"a pile of marks", "1\n00:00:01,000 --> 00:00:02,000\n" + zx::testing::piled_marks(3998) + "\n",
       "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\n" + zx::testing::piled_marks(8) + "\n"},
  };
  for (const auto& c : cases) {
    // All cases go through the same assertions, so the trace is what tells which row failed.
    SCOPED_TRACE(c.what);
    auto vtt = load_subtitles(c.bytes);
    // Has to be an ASSERT, because the next line dereferences the result and a refusal holds no
    // text.
    ASSERT_TRUE(vtt.has_value()) << vtt.error();
    EXPECT_EQ(*vtt, c.vtt);
  }
}

TEST(LoadSubtitles, RefusesEmptyAndCuelessFiles) {
  const std::string empty = "undertextfilen är tom";
  const std::string no_cues = "hittade inga repliker i undertextfilen (förväntar .srt eller .vtt)";
  const struct {
    const char* what;
    // A std::string rather than a char pointer, because the random bytes begin with a zero byte.
    // That row passes its length of 10, as the text would otherwise end before its first byte.
    std::string bytes;
    std::string error;
  } cases[] = {
      {"nothing", "", empty},
      {"blank lines", "\r\n\n  \r\n\t", empty},
      {"a BOM alone", "\xEF\xBB\xBF", empty},
      {"UTF-16 with one odd byte", "\xFF\xFE" "a", empty},
      {"plain text", "Hej, hej\nDetta är ingen undertext\n", no_cues},
      {"WebVTT without cues", "WEBVTT\n\n", no_cues},
      {"random bytes", std::string("\x00\x9F\xFE\x13\x80\xC3\x28\xFF\x01\x7F", 10), no_cues},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto vtt = load_subtitles(c.bytes);
    ASSERT_FALSE(vtt.has_value());
    EXPECT_EQ(vtt.error(), c.error);
  }
}

Slide media_slide(K kind, std::optional<std::string> source) {
  Slide s;
  s.kind = kind;
  s.title = "s";
  s.source = std::move(source);
  return s;
}

// A fresh presenter for each test, with one sound file between two films in the media map. The
// slides cover the ways a lookup can end: two films that are found, and four slides that are
// refused for differing reasons.
class SubtitleTracks : public ::testing::Test {
 protected:
  void SetUp() override {
    p = new_presenter_in("G", dir.path());
    p.media["m1"] = MediaFile{"video/webm", dir / "m1.webm", "dop.webm", std::nullopt};
    p.media["m2"] = MediaFile{"audio/mpeg", dir / "m2.mp3", "psalm.mp3", std::nullopt};
    p.media["m3"] = MediaFile{"video/mp4", dir / "m3.mp4", "b.mp4", std::nullopt};
    // 1 film, 2 sound, 3 picture, 4 film not in the media map, 5 media slide without address,
    // 6 a second film.
    p.slides = {media_slide(K::Media, "/media/m1"),  media_slide(K::Media, "/media/m2"),
                media_slide(K::Images, "/media/m9"), media_slide(K::Media, "/media/m7"),
                media_slide(K::Media, std::nullopt), media_slide(K::Media, "/media/m3")};
    // These lists run parallel to the slides, so their length has to follow when a slide is added
    // above.
    p.slide_items.assign(6, "x");
    p.translations.assign(6, {});
    p.clips.assign(6, {});
    // Starts off so that a successful attach can be seen turning it on and a refused one leaving
    // it alone.
    p.playback.subtitles = false;
  }

  // Declared before the presenter so that it is destroyed after it, as the presenter is created on
  // this folder.
  TempDataDir dir;
  Presenter p;
  const std::string srt = "1\n00:00:01,000 --> 00:00:02,000\nHej\n";
};

TEST_F(SubtitleTracks, AttachReplacesWithAHigherRevisionAndShowsTheTrack) {
  // No slide number means the live slide, here the first one, so the track lands on m1. The
  // Windows path checks that the stored name is just its last component.
  auto first = attach_subtitles(p, std::nullopt, "C:\\Filmer\\dop.srt", srt);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(p.media["m1"].subtitle.has_value());
  EXPECT_EQ(p.media["m1"].subtitle->name, "dop.srt");
  EXPECT_EQ(p.media["m1"].subtitle->revision, 1u);
  EXPECT_EQ(first->subtitle_url, "/subtitle/m1.vtt?r=1");
  EXPECT_TRUE(p.playback.subtitles);

  // Slide 1 is the same film as the live one above, so this replaces the track, and the address
  // changes from r=1 to r=2.
  auto second = attach_subtitles(p, 1, "ny.vtt", "WEBVTT\n\n00:01.000 --> 00:02.000\nNy\n");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->subtitle_url, "/subtitle/m1.vtt?r=2");
  EXPECT_EQ(media_subtitle_text(p, "m1"), "WEBVTT\n\n00:01.000 --> 00:02.000\nNy\n");

  // A film that is not live gets its track and turns the flag on all the same.
  p.playback.subtitles = false;
  ASSERT_TRUE(attach_subtitles(p, 6, "b.srt", srt).has_value());
  // The counter belongs to the presenter and not to the film: m1 used 1 and 2, so the first track
  // of m3 gets 3.
  EXPECT_EQ(p.media["m3"].subtitle->revision, 3u);
  EXPECT_TRUE(p.playback.subtitles);
  EXPECT_EQ(p.subtitle_revision, 3u);

  // Removal keeps the revision and the flag; removing again still succeeds.
  for (int i = 0; i < 2; ++i) {
    auto removed = remove_subtitles(p, 0);
    ASSERT_TRUE(removed.has_value());
    // The snapshot's address follows the live film m1, so it is empty even though m3 still has its
    // track.
    EXPECT_FALSE(removed->subtitle_url.has_value());
  }
  EXPECT_FALSE(p.media["m1"].subtitle.has_value());
  EXPECT_EQ(p.subtitle_revision, 3u);
  EXPECT_TRUE(p.playback.subtitles);
  EXPECT_EQ(media_subtitle_text(p, "m1"), std::nullopt);
  EXPECT_EQ(media_subtitle_text(p, "m3"), "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\nHej\n");
  EXPECT_EQ(media_subtitle_text(p, "m9"), std::nullopt);
}

TEST_F(SubtitleTracks, RefusalsChangeNothing) {
  // Slides 2, 3 and 5 share one refusal, as a sound, a picture and a slide without an address all
  // fail to give a video. Slide 7 is one past the end. The last two rows name a valid film, so
  // there it is the file's bytes that are refused.
  const struct {
    std::optional<std::uint64_t> slide;
    std::string bytes;
    std::string error;
  } cases[] = {
      {2, srt, "undertext går bara att lägga till på en film"},
      {3, srt, "undertext går bara att lägga till på en film"},
      {5, srt, "undertext går bara att lägga till på en film"},
      {4, srt, "filmen finns inte i mediaarkivet"},
      {7, srt, "finns ingen sådan slide"},
      {1, "\x01\x02 slumpbytes \xFF\xFE", "hittade inga repliker i undertextfilen (förväntar .srt eller .vtt)"},
      {1, "  \r\n", "undertextfilen är tom"},
  };
  const std::uint64_t revision = p.subtitle_revision;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto attached = attach_subtitles(p, c.slide, "x.srt", c.bytes);
    ASSERT_FALSE(attached.has_value());
    EXPECT_EQ(attached.error(), c.error);
    // The rows share one presenter, so these checks run after each refusal and tie a stray change
    // to the row that made it.
    EXPECT_EQ(p.subtitle_revision, revision);
    EXPECT_FALSE(p.playback.subtitles);
    EXPECT_FALSE(p.media["m1"].subtitle.has_value());
  }
  EXPECT_EQ(remove_subtitles(p, 2).error(), "undertext går bara att ta bort från en film");
}

}  // namespace
}  // namespace zx::presenter
