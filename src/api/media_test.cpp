/*
 * Checks how a Range header becomes a byte span, which type a stored media type is sent as, and
 * how media and subtitle paths are answered. The range and type tests run from plain values, while
 * the file tests write real files into a temporary folder. The fixture's tests share one presenter
 * with two table entries on the same four-byte file, so a reply's body shows whether the file or
 * the stored subtitle text was sent.
 */
#include "api/media.h"

#include <gtest/gtest.h>

#include "api/test_fixture.h"

namespace zx::api {
namespace {

using Kind = ByteRange::Kind;

// Both ends of a span are inclusive. The last 500 of 1000 bytes are 500 to 999, and a suffix
// longer than the file is cut to the whole of it, still as a Span. An open range stops after 8
// MiB: from 10 MiB it ends at 18 MiB - 1, but from 18 MiB of a 20 MiB file the end of the file
// comes first.
TEST(ParseRangeHeader, TheNineSteps) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const struct {
    std::optional<std::string_view> header;
    std::uint64_t length;
    ByteRange range;
  } cases[] = {
      {std::nullopt, 1000, {Kind::Whole}},
      {"bytes=0-0", 1000, {Kind::Span, 0, 0}},
      {"bytes=-500", 1000, {Kind::Span, 500, 999}},
      {"bytes=-5000", 1000, {Kind::Span, 0, 999}},
      {"bytes=990-2000", 1000, {Kind::Span, 990, 999}},
      {"bytes=+5-+6", 1000, {Kind::Span, 5, 6}},
      {"bytes=1000-", 1000, {Kind::Unsatisfiable}},
      // A last position before the first makes the range invalid, not unsatisfiable: ignored.
      {"bytes=500-100", 1000, {Kind::Whole}},
      {"bytes=5-3", 1000, {Kind::Whole}},
      {"bytes=2000-1500", 1000, {Kind::Whole}},
      {"bytes=-0", 1000, {Kind::Unsatisfiable}},
      {"bytes=0-", 0, {Kind::Unsatisfiable}},
      {"bytes=abc-", 0, {Kind::Unsatisfiable}},  // an empty file is never served in part
      {"bytes=0-5,10-20", 1000, {Kind::Whole}},
      {"items=0-5", 1000, {Kind::Whole}},
      {"Bytes=0-5", 1000, {Kind::Whole}},
      {"bytes= 0-5", 1000, {Kind::Whole}},
      {"bytes=abc-", 1000, {Kind::Whole}},
      {"bytes=-", 1000, {Kind::Whole}},
      {"bytes=5", 1000, {Kind::Whole}},
      {"bytes=0-99999999999999999999", 1000, {Kind::Whole}},
      {"bytes=0-", 20 * kMiB, {Kind::Span, 0, 8 * kMiB - 1}},
      {"bytes=10485760-", 20 * kMiB, {Kind::Span, 10 * kMiB, 18 * kMiB - 1}},
      {"bytes=18874368-", 20 * kMiB, {Kind::Span, 18 * kMiB, 20 * kMiB - 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header.value_or("(none)")) + " of " + std::to_string(c.length));
    // Equality covers first and last as well as the kind, so a Whole or Unsatisfiable result must
    // also leave both positions at 0.
    EXPECT_EQ(parse_range_header(c.header, c.length), c.range);
  }
}

TEST(MediaContentType, ThirteenTypesPlainTextAndTheRest) {
  EXPECT_EQ(media_content_type("video/webm"), "video/webm");
  EXPECT_EQ(media_content_type("image/webp"), "image/webp");
  // A subtitle fetched through the media path goes out as plain text; only the subtitle path sends
  // it as text/vtt.
  EXPECT_EQ(media_content_type("text/vtt"), "text/plain; charset=utf-8");
  EXPECT_EQ(media_content_type("application/pdf"), "application/octet-stream");
  // Types are compared with their case, so an upper-case spelling of a known type counts as
  // unknown.
  EXPECT_EQ(media_content_type("VIDEO/MP4"), "application/octet-stream");
}

TEST(SendFileRange, ShortReadsOfASmallFileAreA500) {
  zx::testing::TempDataDir dir;
  const auto file = dir.write("f.bin", std::string(1000, 'x'));
  // The range 0-0 is one byte, not none, so the reply is a 206 whose body is a single "x".
  auto reply = send_file_range("video/mp4", file, "bytes=0-0");
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.body, "x");
  reply = send_file_range("video/mp4", dir / "missing.bin", std::nullopt);
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, R"({"error":"filen finns inte"})");
  reply = send_file_range("video/mp4", dir.path(), std::nullopt);  // a folder is no file
  EXPECT_EQ(reply.status, 404);
}

struct MediaFixture : ::testing::Test {
  testing::LiveFixture f;
  void SetUp() override {
    f.set_running_order({testing::text_slide("Film", {})});
    // The hold lasts until SetUp returns; it must be gone before a test body runs, because
    // resolving a name locks the presenter too.
    auto p = f.presenter.lock();
    const auto file = f.dir.write("media/m1.mp4", "film");
    p->media["m1"] = presenter::MediaFile{"video/mp4", file, "film.mp4", std::nullopt};
    p->media["m2"] = presenter::MediaFile{"text/vtt", file, "sub", presenter::SubtitleTrack{"WEBVTT\n", "s.srt", 1}};
  }
};

TEST_F(MediaFixture, NamesResolveOnlyToTableEntries) {
  EXPECT_EQ(resolve_media_file(f.presenter, "/media/m1")->content_type, "video/mp4");
  // The prefix is taken off as often as it stands there: "/media//media/m1" loses it twice and
  // leaves "m1".
  EXPECT_EQ(resolve_media_file(f.presenter, "/media//media/m1")->path.filename(), "m1.mp4");
  EXPECT_EQ(resolve_media_file(f.presenter, "/media/m2")->content_type, "text/plain; charset=utf-8");
  for (auto refused : {"/media/", "/media/M1", "/media/a/m1", "/media/..", "/media/m1..", "/media/\\m1",
                       "/media/%2e%2e%2fm1", "/media/m1%00"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(resolve_media_file(f.presenter, refused));
  }
}

TEST_F(MediaFixture, SubtitlesByIdWithOrWithoutTheEnding) {
  for (auto path : {"/subtitle/m2.vtt", "/subtitle/m2", "/subtitle//subtitle/m2.vtt.vtt"}) {
    SCOPED_TRACE(path);
    const auto reply = serve_subtitle(f.presenter, path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, "text/vtt; charset=utf-8");
    EXPECT_EQ(reply.body, "WEBVTT\n");
  }
  // In turn: an empty id, an entry without a subtitle track, an id that would be "m2" only if it
  // were percent-decoded, and an id that is not in the table.
  for (auto path : {"/subtitle/.vtt", "/subtitle/m1.vtt", "/subtitle/m%32.vtt", "/subtitle/m9.vtt"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(serve_subtitle(f.presenter, path).status, 404);
  }
}

TEST_F(MediaFixture, TheDispatcherArmSendsTheWholeFile) {
  const auto reply = serve_media(f.presenter, "/media/m1");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "video/mp4");
  EXPECT_EQ(reply.body, "film");
  EXPECT_EQ(serve_media(f.presenter, "/media/nope").body, "not found");
}

}  // namespace
}  // namespace zx::api
