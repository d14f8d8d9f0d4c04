/*
 * Pins down the state snapshot and the lists drawn from the running order, mostly by comparing
 * whole JSON texts, so a renamed key, a moved member or a null in place of an absent key fails.
 * The fixture holds a Presenter with three unlike slides; its tests change that state, let
 * presenter_snapshot read it and check the result. Another test fills PresenterSnapshot by hand,
 * which tries the writer apart from the code that gathers the values. The remaining tests build
 * presenters of their own for the media lookup, the window, the paging and the service.
 */
#include "presenter/snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/temp_data_dir.h"
#include "presenter/navigation.h"

namespace zx::presenter {
namespace {

using zx::testing::TempDataDir;

// Credits and columns keep their defaults; a test that needs them sets them on the returned slide.
Slide make_slide(ServiceItemKind kind, std::string title, std::optional<std::string> label,
                 std::vector<std::string> body, std::optional<std::string> source = std::nullopt) {
  Slide s;
  s.kind = kind;
  s.title = std::move(title);
  s.label = std::move(label);
  s.body = std::move(body);
  s.source = std::move(source);
  return s;
}

// A song with credits and a translation, a film with subtitles and a range, and a bible
// passage in two columns with an open-start range.
class SnapshotTest : public ::testing::Test {
 protected:
  // slides, slide_items, translations and clips are parallel lists, so a slide added here needs an
  // entry at the same place in each of the others.
  SnapshotTest() : p(new_presenter_in("Högmässa", dir.path())) {
    Slide song = make_slide(ServiceItemKind::Songs, "Psalm 1", "v1", {"Rad ett", "Rad två"});
    song.copyright = "© Förlaget";
    song.ccli = "123";
    Slide bible = make_slide(ServiceItemKind::Bibles, "Joh 3:16", "Joh 3:16", {"För så älskade Gud"});
    bible.columns = {{"SFB", {"a"}, "sv", false}, {"KJV", {"b"}, std::nullopt, false}};
    p.slides = {song, make_slide(ServiceItemKind::Media, "Film", std::nullopt, {}, "/media/m1"), bible};
    p.slide_items = {"songs-1", "media-2", "bibles-3"};
    p.translations = {{"Line one", "Line two"}, {}, {}};
    // Start and end in seconds, either of which may be missing. The list shows 30 to 90 as
    // "0:30–1:30" and an end alone as "till 0:20". The bible passage has body text, so its entry
    // also shows that a range goes before the first line.
    p.clips = {{}, {30, 90}, {std::nullopt, 20}};
    // The key is the last part of the slide's address "/media/m1". The track's revision 3 comes
    // back as "?r=3" in the subtitle address.
    p.media["m1"] = MediaFile{"video/mp4", dir / "m1.mp4", "film.mp4", SubtitleTrack{"WEBVTT", "film.srt", 3}};
  }

  // Declared before p, because members are built in this order and p's initializer calls
  // dir.path().
  TempDataDir dir;
  Presenter p;
};

// One text serves every case below: three slides fit in one window, so neither the live slide nor
// the blank state changes the list or its offset.
constexpr std::string_view kPlaylist =
    R"("playlist":[{"index":1,"title":"Psalm 1","label":"v1","plugin":"songs","first_line":"Rad ett"},)"
    R"({"index":2,"title":"Film","label":null,"plugin":"media","first_line":"0:30–1:30"},)"
    R"({"index":3,"title":"Joh 3:16","label":"Joh 3:16","plugin":"bibles","first_line":"till 0:20"}],"playlist_offset":0)";
constexpr std::string_view kPlayback =
    R"("playback":{"playing":true,"rate":1.0,"looping":false,"subtitles":true,"seek_total":0,)"
    R"("stop_count":0,"play_count":0})";

// Joins raw literals with the shared string_view constants. The parts are copied before the call
// ends, so temporaries may be passed.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (auto part : parts) text += part;
  return text;
}

// Blanking empties the live lines, translation, source, media and credits and sets the scene to
// "Logo", but keeps the live slide's title, label and clip range. The preview then holds the live
// slide itself: blank on slide 2 previews "Film", not "Joh 3:16". On the last slide the preview is
// empty. Keys for credits, columns and subtitles are left out when there is nothing to write,
// while the other optional members become null.
TEST_F(SnapshotTest, JsonOfEachLiveState) {
  const struct {
    const char* name;
    std::uint64_t slide;
    bool blank;
    std::string json;
  } cases[] = {
      {"song with credits and translation", 1, false,
       join({R"({"service_title":"Högmässa","index":1,"total":3,"blank":false,"obs_scene":"Sång",)",
             R"("title":"Psalm 1","label":"v1","lines":["Rad ett","Rad två"],"translated":["Line one","Line two"],)",
             R"("source":null,"plugin":"songs","preview_title":"Film","preview_label":null,"preview_lines":[],)",
             R"("preview_media_url":"/media/m1","preview_media_kind":"video","media_url":null,"media_kind":null,)",
             R"("clip_start":null,"clip_end":null,"preview_clip_start":30,"preview_clip_end":90,)", kPlaylist,
             R"(,"copyright":"© Förlaget","ccli":"123",)", kPlayback, "}"})},
      {"film with subtitles", 2, false,
       join({R"({"service_title":"Högmässa","index":2,"total":3,"blank":false,"obs_scene":"Media",)",
             R"("title":"Film","label":null,"lines":[],"translated":[],"source":"/media/m1","plugin":"media",)",
             R"("preview_title":"Joh 3:16","preview_label":"Joh 3:16","preview_lines":["För så älskade Gud"],)",
             R"("preview_media_url":null,"preview_media_kind":null,"media_url":"/media/m1","media_kind":"video",)",
             R"("clip_start":30,"clip_end":90,"preview_clip_start":null,"preview_clip_end":20,)", kPlaylist,
             R"(,"preview_columns":[{"heading":"SFB","body":["a"],"lang":"sv"},{"heading":"KJV","body":["b"]}],)",
             kPlayback, R"(,"subtitle_url":"/subtitle/m1.vtt?r=3"})"})},
      {"blank on the film", 2, true,
       join({R"({"service_title":"Högmässa","index":2,"total":3,"blank":true,"obs_scene":"Logo",)",
             R"("title":"Film","label":null,"lines":[],"translated":[],"source":null,"plugin":"media",)",
             R"("preview_title":"Film","preview_label":null,"preview_lines":[],)",
             R"("preview_media_url":"/media/m1","preview_media_kind":"video","media_url":null,"media_kind":null,)",
             R"("clip_start":30,"clip_end":90,"preview_clip_start":30,"preview_clip_end":90,)", kPlaylist, ",",
             kPlayback, "}"})},
      {"blank on the song", 1, true,
       join({R"({"service_title":"Högmässa","index":1,"total":3,"blank":true,"obs_scene":"Logo",)",
             R"("title":"Psalm 1","label":"v1","lines":[],"translated":[],"source":null,"plugin":"songs",)",
             R"("preview_title":"Psalm 1","preview_label":"v1","preview_lines":["Rad ett","Rad två"],)",
             R"("preview_media_url":null,"preview_media_kind":null,"media_url":null,"media_kind":null,)",
             R"("clip_start":null,"clip_end":null,"preview_clip_start":null,"preview_clip_end":null,)", kPlaylist,
             ",", kPlayback, "}"})},
      {"last slide", 3, false,
       join({R"({"service_title":"Högmässa","index":3,"total":3,"blank":false,"obs_scene":"Bibel",)",
             R"("title":"Joh 3:16","label":"Joh 3:16","lines":["För så älskade Gud"],"translated":[],)",
             R"("source":null,"plugin":"bibles","preview_title":"","preview_label":null,"preview_lines":[],)",
             R"("preview_media_url":null,"preview_media_kind":null,"media_url":null,"media_kind":null,)",
             R"("clip_start":null,"clip_end":20,"preview_clip_start":null,"preview_clip_end":null,)", kPlaylist,
             R"(,"columns":[{"heading":"SFB","body":["a"],"lang":"sv"},{"heading":"KJV","body":["b"]}],)",
             kPlayback, "}"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // p carries over from case to case, so both the slide, counted from 1, and the blank state are
    // set each time and no case leans on the one before.
    goto_slide(p, c.slide);
    set_blank(p, c.blank);
    EXPECT_EQ(serialize_presenter_snapshot(presenter_snapshot(p)), c.json);
  }
}

// The address is worked out from p.media when the snapshot is taken, so a changed entry shows
// without another goto_slide. A new revision makes a new address, which a browser treats as a
// separate resource from the old one.
TEST_F(SnapshotTest, SubtitleAddressFollowsTheTrackRevisionAndNeedsAVideo) {
  goto_slide(p, 2);
  p.media["m1"].subtitle->revision = 4;
  EXPECT_EQ(presenter_snapshot(p).subtitle_url, "/subtitle/m1.vtt?r=4");
  p.media["m1"].subtitle.reset();
  EXPECT_EQ(presenter_snapshot(p).subtitle_url, std::nullopt);
  // This entry has a track again, so only its audio type can be the reason for the missing
  // address.
  p.media["m1"] = MediaFile{"audio/mpeg", dir / "m1.mp3", "sang.mp3", SubtitleTrack{"WEBVTT", "x.srt", 1}};
  EXPECT_EQ(presenter_snapshot(p).subtitle_url, std::nullopt);
}

// translations and clips may be shorter than slides; an index past their end must read as no
// translation and no range. With slide 1 live, the preview members check the same for slide 2.
TEST_F(SnapshotTest, MissingTranslationAndClipEntriesReadAsEmpty) {
  p.translations.clear();
  p.clips.clear();
  goto_slide(p, 1);
  const PresenterSnapshot s = presenter_snapshot(p);
  EXPECT_TRUE(s.translated.empty());
  EXPECT_EQ(s.clip_start, std::nullopt);
  EXPECT_EQ(s.preview_clip_start, std::nullopt);
  EXPECT_EQ(s.preview_clip_end, std::nullopt);
  // Element 1 is the film, counted from 0. With its range gone and no body lines there is nothing
  // left to show.
  EXPECT_EQ(s.playlist[1].first_line, "");
}

// With no slides the index is 0, the plugin falls back to "custom" and the scene is "Logo"
// although blank is false.
TEST(Snapshot, EmptyRunningOrder) {
  TempDataDir dir;
  Presenter p = new_presenter_in("Ny gudstjänst", dir.path());
  const std::string expected =
      R"({"service_title":"Ny gudstjänst","index":0,"total":0,"blank":false,"obs_scene":"Logo","title":"",)"
      R"("label":null,"lines":[],"translated":[],"source":null,"plugin":"custom","preview_title":"",)"
      R"("preview_label":null,"preview_lines":[],"preview_media_url":null,"preview_media_kind":null,)"
      R"("media_url":null,"media_kind":null,"clip_start":null,"clip_end":null,"preview_clip_start":null,)"
      R"("preview_clip_end":null,"playlist":[],"playlist_offset":0,"playback":{"playing":true,"rate":1.0,"looping":false,)"
      R"("subtitles":true,"seek_total":0,"stop_count":0,"play_count":0}})";
  EXPECT_EQ(serialize_presenter_snapshot(presenter_snapshot(p)), expected);
  // set_blank hands back a snapshot itself. With nothing to blank the flag stays false, so the
  // text is the same as before the call.
  EXPECT_EQ(serialize_presenter_snapshot(set_blank(p, true)), expected);
  EXPECT_EQ(serialize_playlist(list_playlist(p)), "[]");
}

// The written snapshot over every member, built directly: each optional one absent and present,
// the lists empty and not, a right-to-left column, the credits and the licence, every playback
// rate, Swedish texts and characters that need escapes.
TEST(PresenterSnapshotJson, WrittenBytes) {
  PresenterSnapshot bare;
  PresenterSnapshot full;
  full.service_title = "Högmässa \"advent\"";
  full.index = 2;
  // The largest 64-bit value: a writer that went through a double would round it to
  // 18446744073709551616.
  full.total = 18446744073709551615u;
  full.blank = true;
  full.obs_scene = "Sång";
  full.title = "Psalm 1\tHärlig är jorden";
  full.label = "";
  full.lines = {"Härlig är jorden", ""};
  full.translated = {"Fair is the earth"};
  full.source = "/media/m1";
  full.plugin = "songs";
  full.preview_title = "Joh 3:16";
  full.preview_label = "v2";
  full.preview_lines = {"För så älskade Gud\\"};
  full.preview_media_url = "/media/m2";
  full.preview_media_kind = "image";
  full.media_url = "/media/m1";
  full.media_kind = "video";
  // Zero is a real start and must not be taken for a missing one.
  full.clip_start = 0;
  full.clip_end = 4294967295u;
  full.preview_clip_start = 30;
  full.preview_clip_end = 90;
  // An entry without a label is written with null, but one without media_url has no such key at
  // all.
  full.playlist = {{1, "Psalm 1", std::nullopt, "songs", "Härlig är jorden", std::nullopt},
                   {2, "Bild", "", "images", "", "/media/m2"}};
  full.copyright = "© Förlaget";
  full.ccli = "";
  full.ccli_license = "1234567";
  // lang is written only when present and rtl only when true; the three columns cover lang alone,
  // both together and rtl alone.
  full.columns = {{"SFB", {"a", "b"}, "sv", false}, {"ترجمه", {}, "fa", true}, {"", {""}, std::nullopt, true}};
  full.preview_columns = {{"KJV", {"c"}, std::nullopt, false}};
  // The rate is held in percent and written as a factor: 150 becomes 1.5, and 50 below becomes
  // 0.5. seek_total is signed, so a negative value must keep its sign.
  full.playback = {false, 150, true, false, -42, 3, 18446744073709551615u};
  full.subtitle_url = "/subtitle/m1.vtt?r=3";
  PresenterSnapshot rates = bare;
  rates.playback.rate = 50;
  const std::string bare_head =
      R"({"service_title":"","index":0,"total":0,"blank":false,"obs_scene":"","title":"","label":null,)"
      R"("lines":[],"translated":[],"source":null,"plugin":"","preview_title":"","preview_label":null,)"
      R"("preview_lines":[],"preview_media_url":null,"preview_media_kind":null,"media_url":null,"media_kind":null,)"
      R"("clip_start":null,"clip_end":null,"preview_clip_start":null,"preview_clip_end":null,"playlist":[],)"
      R"("playlist_offset":0,)";
  const struct {
    const char* name;
    const PresenterSnapshot* snapshot;
    std::string expected;
  } cases[] = {
      {"bare", &bare,
       bare_head + R"("playback":{"playing":true,"rate":1.0,"looping":false,"subtitles":true,"seek_total":0,)" +
           R"("stop_count":0,"play_count":0}})"},
      {"half speed", &rates,
       bare_head + R"("playback":{"playing":true,"rate":0.5,"looping":false,"subtitles":true,"seek_total":0,)" +
           R"("stop_count":0,"play_count":0}})"},
      {"full", &full,
       R"({"service_title":"Högmässa \"advent\"","index":2,"total":18446744073709551615,"blank":true,)"
       R"("obs_scene":"Sång","title":"Psalm 1\tHärlig är jorden","label":"","lines":["Härlig är jorden",""],)"
       R"("translated":["Fair is the earth"],"source":"/media/m1","plugin":"songs","preview_title":"Joh 3:16",)"
       R"("preview_label":"v2","preview_lines":["För så älskade Gud\\"],"preview_media_url":"/media/m2",)"
       R"("preview_media_kind":"image","media_url":"/media/m1","media_kind":"video","clip_start":0,)"
       R"("clip_end":4294967295,"preview_clip_start":30,"preview_clip_end":90,)"
       R"("playlist":[{"index":1,"title":"Psalm 1","label":null,"plugin":"songs","first_line":"Härlig är jorden"},)"
       R"({"index":2,"title":"Bild","label":"","plugin":"images","first_line":"","media_url":"/media/m2"}],)"
       R"("playlist_offset":0,"copyright":"© Förlaget","ccli":"","ccli_license":"1234567",)"
       R"("columns":[{"heading":"SFB","body":["a","b"],"lang":"sv"},{"heading":"ترجمه","body":[],"lang":"fa",)"
       R"("rtl":true},{"heading":"","body":[""],"rtl":true}],"preview_columns":[{"heading":"KJV","body":["c"]}],)"
       R"("playback":{"playing":false,"rate":1.5,"looping":true,"subtitles":false,"seek_total":-42,)"
       R"("stop_count":3,"play_count":18446744073709551615},"subtitle_url":"/subtitle/m1.vtt?r=3"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serialize_presenter_snapshot(*c.snapshot), c.expected);
  }
}

// A picture slide is "image" whenever its address starts with "/media/", even if p.media has no
// such entry. For a media slide a stored audio, image or video type wins, so m5 stays "video"
// despite the label "ljud". The unknown m9 goes by its label, and case matters: "ljud" gives
// "audio", "Ljud" gives "video". Songs and presentations have no media even with a stored address.
TEST(ResolveSlideMedia, KindFromTheSlideTheFileOrTheLabel) {
  TempDataDir dir;
  Presenter p = new_presenter_in("t", dir.path());
  p.media["m1"] = MediaFile{"audio/mpeg", dir / "m1.mp3", "a.mp3", std::nullopt};
  p.media["m2"] = MediaFile{"image/png", dir / "m2.png", "b.png", std::nullopt};
  // m3 and m4 share a type that says nothing, so the file name decides: c.pptx is a presentation,
  // while LOGO falls to video.
  p.media["m3"] = MediaFile{"application/octet-stream", dir / "m3.bin", "c.pptx", std::nullopt};
  p.media["m4"] = MediaFile{"application/octet-stream", dir / "m4.bin", "LOGO", std::nullopt};
  p.media["m5"] = MediaFile{"video/mp4", dir / "m5.mp4", "d.mp4", std::nullopt};
  using K = ServiceItemKind;
  const struct {
    K kind;
    std::optional<std::string> source;
    std::optional<std::string> label;
    std::optional<std::string> kind_text;  // none: no media
  } cases[] = {
      {K::Images, "/media/x.png", std::nullopt, "image"},
      {K::Images, "bild.png", std::nullopt, std::nullopt},
      {K::Images, "/media/", std::nullopt, "image"},  // the prefix alone is long enough
      {K::Images, std::nullopt, std::nullopt, std::nullopt},
      {K::Media, "/media/m1", std::nullopt, "audio"},
      {K::Media, "/media/m2", std::nullopt, "image"},
      {K::Media, "/media/m3", std::nullopt, "presentation"},
      {K::Media, "/media/m4", std::nullopt, "video"},
      {K::Media, "/media/m5", "ljud", "video"},
      {K::Media, "/media/m9", "ljud", "audio"},
      {K::Media, "/media/m9", "Ljud", "video"},
      {K::Media, "/media/m1.mp3", "ljud", "audio"},
      {K::Songs, "/media/m1", std::nullopt, std::nullopt},
      {K::Presentations, "/media/m2", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.value_or("none") + " " + std::string(model::service_item_kind_name(c.kind)));
    const Slide slide = make_slide(c.kind, "t", c.label, {}, c.source);
    auto media = resolve_slide_media(p, slide);
    // ASSERT rather than EXPECT: past this line kind_text is known to be set whenever media is, so
    // it may be dereferenced.
    ASSERT_EQ(media.has_value(), c.kind_text.has_value());
    if (media) {
      EXPECT_EQ(media->url, *c.source);
      EXPECT_EQ(media->kind, *c.kind_text);
    }
  }
}

// Only the picture under "/media/" gets a media_url here. The external picture and the film, whose
// own address does start with "/media/", are listed without the key.
TEST(Playlist, PictureSlidesCarryTheirAddress) {
  TempDataDir dir;
  Presenter p = new_presenter_in("t", dir.path());
  p.slides = {make_slide(ServiceItemKind::Images, "Bild", std::nullopt, {"under"}, "/media/m1"),
              make_slide(ServiceItemKind::Images, "Extern", std::nullopt, {}, "https://x/y.png"),
              make_slide(ServiceItemKind::Media, "Film", std::nullopt, {"rad"}, "/media/m2")};
  p.clips = {{}, {}, {}};
  EXPECT_EQ(serialize_playlist(list_playlist(p)),
            R"([{"index":1,"title":"Bild","label":null,"plugin":"images","first_line":"under","media_url":"/media/m1"},)"
            R"({"index":2,"title":"Extern","label":null,"plugin":"images","first_line":""},)"
            R"({"index":3,"title":"Film","label":null,"plugin":"media","first_line":"rad"}])");
}

// The state carries a window of the running order around the live slide: ten lines before it
// (fewer at the start), kept full at the end; the whole running order when it is short.
TEST(StateList, IsAWindowAroundTheLiveSlide) {
  // The offset is the position less 10, held between 0 and the total less 50. For 5000 slides,
  // 4959 gives 4949, while 4960 and 4999 both give 4950, where the last 50 slides begin.
  const struct {
    std::size_t total, position, offset;
  } cases[] = {
      {0, 0, 0},          {3, 2, 0},          {50, 49, 0},        {51, 0, 0},         {51, 10, 0},
      {51, 11, 1},        {51, 50, 1},        {5000, 0, 0},       {5000, 10, 0},      {5000, 11, 1},
      {5000, 3999, 3989}, {5000, 4959, 4949}, {5000, 4960, 4950}, {5000, 4999, 4950},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + " slides, live " + std::to_string(c.position));
    EXPECT_EQ(state_list_offset(c.total, c.position), c.offset);
  }
  TempDataDir dir;
  Presenter p = new_presenter_in("Lång", dir.path());
  for (std::size_t i = 0; i < 5000; ++i)
    p.slides.push_back(make_slide(ServiceItemKind::Custom, "S", std::nullopt, {"rad"}));
  // Set directly and counted from 0, so slide number 4000 is live. The window starts at 3999 - 10
  // = 3989, and its entries, counted from 1, run from 3990 to 4039.
  p.position = 3999;
  const PresenterSnapshot s = presenter_snapshot(p);
  EXPECT_EQ(s.total, 5000u);
  EXPECT_EQ(s.playlist_offset, 3989u);
  ASSERT_EQ(s.playlist.size(), kStateListLength);
  EXPECT_EQ(s.playlist.front().index, 3990u);
  EXPECT_EQ(s.playlist.back().index, 4039u);
  // A page of the whole list, and its end.
  const auto page = build_playlist_entries(p, 3999, 3);
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page.front().index, 4000u);
  // A page that runs past the end is cut: from offset 4998 only slides 4999 and 5000 are left.
  EXPECT_EQ(build_playlist_entries(p, 4998, 10).size(), 2u);
  EXPECT_TRUE(build_playlist_entries(p, 5000, 10).empty());
}

// However long the running order and its texts, a state reply stays within a fixed size: every
// listed title, label and first line is cut, and only the window is listed.
TEST(StateList, AStateReplyOfTheLongestRunningOrderStaysSmall) {
  // The window alone would not keep this reply small: 50 entries with three texts of 2000
  // characters come to 300,000 bytes, against a limit of 65,536.
  TempDataDir dir;
  Presenter p = new_presenter_in("Lång", dir.path());
  const std::string long_text(2000, 'x');
  for (std::size_t i = 0; i < 5000; ++i) {
    p.slides.push_back(make_slide(ServiceItemKind::Songs, long_text, long_text, {long_text, long_text}));
  }
  for (const std::size_t position : {std::size_t{0}, std::size_t{2500}, std::size_t{4999}}) {
    p.position = position;
    const std::string reply = serialize_presenter_snapshot(presenter_snapshot(p));
    EXPECT_LT(reply.size(), 64u * 1024) << "live " << position;
  }
}

// The whole running order becomes a single item, whatever its slides are: a song and a bible
// passage sit together under Custom. The item takes the service title and has no notes.
TEST(RunningOrderService, OneLiveCustomItemWithEverySlide) {
  TempDataDir dir;
  Presenter p = new_presenter_in("Högmässa", dir.path());
  p.slides = {make_slide(ServiceItemKind::Songs, "a", "v1", {"x"}), make_slide(ServiceItemKind::Bibles, "b", {}, {})};
  const services::Service service = build_running_order_service(p);
  EXPECT_EQ(service.title, "Högmässa");
  ASSERT_EQ(service.items.size(), 1u);
  EXPECT_EQ(service.items[0].id, "live");
  EXPECT_EQ(service.items[0].plugin, ServiceItemKind::Custom);
  EXPECT_EQ(service.items[0].title, "Högmässa");
  EXPECT_EQ(service.items[0].notes, std::nullopt);
  EXPECT_EQ(service.items[0].slides, p.slides);
}

}  // namespace
}  // namespace zx::presenter
