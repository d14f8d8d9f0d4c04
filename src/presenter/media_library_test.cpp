/*
 * Runs the media library on real files in a temporary folder: listing, searching, picture lookup,
 * uploads and adding to the running order. The TEST_F cases share one tree of ordinary files and
 * awkward ones, built anew for each test, so files that one test adds do not reach the next. Two
 * entries in the presenter's media table give files on disk another display name, which the
 * listing and search tests count on. Tests of refusals also check that the listing or the
 * presenter is as it was before.
 */
#include "presenter/media_library.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <set>
#include <thread>

#include "core/testing/temp_data_dir.h"
#include "presenter/test_media.h"
#include "services/file_kind.h"

namespace zx::presenter {
namespace {

namespace fs = std::filesystem;
using testing::test_media;
using zx::testing::TempDataDir;

std::string read_file(const fs::path& file) { return TempDataDir::read(file); }

std::vector<std::string> ids_of(const std::vector<LibraryMediaEntry>& entries) {
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.id);
  return ids;
}

// CRLF line ends and a comma before the milliseconds, so that a loaded track shows both converted:
// the expected WebVTT has LF and a period.
const std::string kSrt = "1\r\n00:00:01,000 --> 00:00:02,000\r\nHej\r\n";

// A library with sub-folders, a link out of it, a link cycle, a restore folder, hidden files and
// files of no kind, beside a folder outside it.
class MediaLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    media = dir / "media";
    const auto& m = test_media();
    fs::create_directories(media / "film" / "djup");
    fs::copy_file(m.mp4, media / "a.mp4");
    fs::copy_file(m.png, media / "B.png");
    // A subtitle file is neither listed nor counted, and this one has no film beside it either.
    dir.write("media/c.srt", kSrt);
    fs::copy_file(m.webm, media / "film" / "dop.webm");
    dir.write("media/film/dop.srt", kSrt);
    fs::copy_file(m.mp3, media / "film" / "djup" / "psalm 23.mp3");
    fs::copy_file(m.mp3, media / "x.mp3");
    dir.write("media/notes.txt", "Välkommen\n\nTill gudstjänst\n");
    // Kinds in the listing go by the name alone, so the contents need not be a real presentation.
    dir.write("media/tal.pptx", "not really");
    dir.write("media/fore-aterstallning/gammal.mp4", "x");
    // The excluded name below another folder: it must be left out at any depth, not just at the
    // top.
    dir.write("media/film/fore-aterstallning/y.png", "x");
    dir.write("media/fore-aterstallning.mp4", "x");  // only the exact name is left out
    dir.write("media/.dold.mp4", "x");
    dir.write("media/.dold/z.mp4", "x");
    dir.write("media/kopia.zinxbak", "x");
    dir.write("media/paket.zinxz", "x");
    dir.write("media/library.sqlite", "x");
    // An ordinary film but for the ".." in its name; its id could not be added, so it must not be
    // listed.
    dir.write("media/a..b.mp4", "x");
    dir.write("media/m3.mp4", "x");
    dir.write("outside/ute.mp4", "x");
    dir.write("outside/ute.srt", kSrt);
    // Two links lead out, one to a folder and one to a file, and neither may be listed. The link
    // to a.mp4 stays inside and is listed as a file of its own, inne.mp4. The last one points back
    // at the media folder, so a walk that followed folder links would go round in it.
    fs::create_directory_symlink(dir / "outside", media / "ut");
    fs::create_symlink(dir / "outside" / "ute.mp4", media / "ut.mp4");
    fs::create_symlink(media / "a.mp4", media / "inne.mp4");
    fs::create_directory_symlink(media, media / "film" / "runt");
    p = new_presenter_in("G", media);
    // The file m3.mp4 is shown as "Dop 2024.mp4" and x.mp3 as "Psalm.mp3", while their ids stay
    // the paths on disk.
    p.media["m3"] = MediaFile{"video/mp4", media / "m3.mp4", "Dop 2024.mp4", std::nullopt};
    p.media["m4"] = MediaFile{"audio/mpeg", media / "x.mp3", "Psalm.mp3", std::nullopt};
  }

  TempDataDir dir;
  fs::path media;
  Presenter p;
};

// The order is that of the lower-case titles: "B" falls between "a" and "dop", and "dop" comes
// before "Dop 2024" as its prefix. x.mp3 stands among the p's because its title is "Psalm". The
// five videos are a.mp4, dop.webm, m3.mp4, fore-aterstallning.mp4 and the inner link.
TEST_F(MediaLibrary, ListsEveryKindOfFileBelowTheFolderSortedByTitle) {
  const LibraryListing listing = list_library_media(p, std::nullopt, "");
  const std::vector<LibraryMediaEntry> expected = {
      {"a.mp4", "a", "a.mp4", "video"},
      {"B.png", "B", "B.png", "image"},
      {"film/dop.webm", "dop", "dop.webm", "video"},
      {"m3.mp4", "Dop 2024", "Dop 2024.mp4", "video"},
      {"fore-aterstallning.mp4", "fore-aterstallning", "fore-aterstallning.mp4", "video"},
      {"inne.mp4", "inne", "inne.mp4", "video"},
      {"notes.txt", "notes", "notes.txt", "custom"},
      {"x.mp3", "Psalm", "Psalm.mp3", "audio"},
      {"film/djup/psalm 23.mp3", "psalm 23", "psalm 23.mp3", "audio"},
      {"tal.pptx", "tal", "tal.pptx", "presentation"},
  };
  EXPECT_EQ(listing.hits, expected);
  EXPECT_EQ(listing.counts,
            (LibraryCounts{{"audio", 2}, {"custom", 1}, {"image", 1}, {"presentation", 1}, {"video", 5}}));
  EXPECT_EQ(scan_library_media(p, std::nullopt, ""), expected);
  EXPECT_EQ(count_library_media(p), listing.counts);
}

// "PSALM" finds x.mp3 through its display name alone. "  .MP3 " is trimmed and lower-cased first,
// and matches file names only, since the titles have no extension. The kind is compared exactly,
// so "Video" gives nothing.
TEST_F(MediaLibrary, SearchesByKindAndLowerCaseTitleOrFileName) {
  const struct {
    std::optional<std::string_view> kind;
    std::string_view query;
    std::vector<std::string> ids;
  } cases[] = {
      {std::nullopt, "PSALM", {"x.mp3", "film/djup/psalm 23.mp3"}},
      {std::nullopt, "  .MP3 ", {"x.mp3", "film/djup/psalm 23.mp3"}},
      {std::nullopt, "2024", {"m3.mp4"}},
      {"video", "", {"a.mp4", "film/dop.webm", "m3.mp4", "fore-aterstallning.mp4", "inne.mp4"}},
      {"video", "dop", {"film/dop.webm", "m3.mp4"}},
      {"Video", "", {}},
      {"image", "", {"B.png"}},
      {std::nullopt, "ingenting", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind.value_or("-")) + " " + std::string(c.query));
    const LibraryListing listing = list_library_media(p, c.kind, c.query);
    EXPECT_EQ(ids_of(listing.hits), c.ids);
    EXPECT_EQ(listing.counts.at("video"), 5u);  // counts ignore the search
  }
}

// File names and kinds are left empty because the sort reads the titles alone; the ids record the
// order the entries were put in. "Z" after "c" shows the lower-casing, as its own byte 5A would
// sort before "a".
TEST(SortMediaByName, StableOnTheLowerCaseTitleBytewise) {
  std::vector<LibraryMediaEntry> entries = {
      {"1", "b", "", ""}, {"2", "A", "", ""}, {"3", "c", "", ""},  {"4", "Ö", "", ""},
      {"5", "a", "", ""}, {"6", "ab", "", ""}, {"7", "Z", "", ""}, {"8", "ä", "", ""},
  };
  sort_media_by_name(entries);
  // a (2 before 5: stable), ab, b, c, z, then ä (C3 A4) before ö (C3 B6).
  EXPECT_EQ(ids_of(entries), (std::vector<std::string>{"2", "5", "6", "1", "3", "7", "8", "4"}));
}

TEST(LibraryCounts, CountTheWholeLibraryWhileTheListingStopsAt80) {
  TempDataDir dir;
  // The files lie in a sub-folder, so the counts also show that the walk goes below the top.
  for (int i = 0; i < 100; ++i) dir.write("media/bilder/" + std::to_string(i) + ".png", "x");
  Presenter p = new_presenter_in("G", dir / "media");
  const LibraryListing listing = list_library_media(p, std::nullopt, "");
  EXPECT_EQ(listing.hits.size(), 80u);
  EXPECT_EQ(listing.total, 100u);                                  // so that a list cut at 80 can say so
  EXPECT_EQ(list_library_media(p, std::nullopt, "9").total, 19u);  // 9, 19, 29, …, 89 to 99
  EXPECT_EQ(listing.counts,
            (LibraryCounts{{"audio", 0}, {"custom", 0}, {"image", 100}, {"presentation", 0}, {"video", 0}}));

  // A missing media folder lists nothing and counts zeros.
  Presenter none = new_presenter_in("G", dir / "saknas");
  EXPECT_TRUE(scan_library_media(none, std::nullopt, "").empty());
  EXPECT_EQ(count_library_media(none).at("image"), 0u);
}

TEST_F(MediaLibrary, ResolvesPicturesLyingDirectlyInTheFolder) {
  fs::copy_file(test_media().png, media / "Bakgrund.JPEG");
  // This file and a..png do exist, so their refusals below come from the rules for names and not
  // from a missing file.
  dir.write("media/bak grund.png", "x");
  dir.write("media/a..png", "x");
  // A folder with a picture's name, and below it a link with a picture's name that leads out: both
  // pass every check of the text and fall only at is_library_file.
  fs::create_directory(media / "mapp.png");
  fs::create_symlink(dir / "outside" / "ute.mp4", media / "ute.png");
  // 176 letters and the four bytes of ".png" reach the limit exactly; the row with one more "n" in
  // front is one byte over it.
  const std::string long_name = std::string(176, 'n') + ".png";  // 180 bytes
  dir.write("media/" + long_name, "x");
  const struct {
    std::string name;
    std::optional<std::string> type;
  } cases[] = {
      {"Bakgrund.JPEG", "image/jpeg"},
      {"B.png", "image/png"},
      {long_name, "image/png"},
      {"n" + long_name, std::nullopt},
      {"bak grund.png", std::nullopt},
      {"a..png", std::nullopt},
      {"a.mp4", std::nullopt},
      {"film/dop.webm", std::nullopt},
      {"../media/B.png", std::nullopt},
      {"saknas.png", std::nullopt},
      {"mapp.png", std::nullopt},
      {"ute.png", std::nullopt},  // a link out of the folder
      {"B.png\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = resolve_media_image(p, c.name);
    ASSERT_EQ(image.has_value(), c.type.has_value());
    if (image) {
      EXPECT_EQ(image->content_type, *c.type);
      EXPECT_EQ(image->path, media / c.name);
    }
  }
}

// The rows build on each other, so their order matters: "psalm.mp3" is saved three times and gets
// "-2" and "-3" from the second time on, and "B.png" gets "-2" because the fixture already holds
// one. Folder parts are dropped, with "/" as well as "\".
TEST_F(MediaLibrary, SavesUploadsUnderNewNamesAtTheTop) {
  const struct {
    std::string name;
    std::string saved;
    std::string kind;
  } cases[] = {
      {"psalm.mp3", "psalm.mp3", "audio"},
      {"psalm.mp3", "psalm-2.mp3", "audio"},
      {"psalm.mp3", "psalm-3.mp3", "audio"},
      {"Film.MOV", "Film.MOV", "video"},
      {"undertext.srt", "undertext.srt", "subtitle"},
      {"a/b/c.png", "c.png", "image"},
      {"C:\\Bilder\\d.png", "d.png", "image"},
      {"B.png", "B-2.png", "image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = save_library_file(p, c.name, "bytes of " + c.name);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(*saved, (LibraryMediaEntry{c.saved, services::extract_file_name(c.saved), c.saved, c.kind}));
    EXPECT_EQ(read_file(media / c.saved), "bytes of " + c.name);
  }
  EXPECT_EQ(serialize_library_media_entry({"c.png", "c", "c.png", "image"}),
            R"({"id":"c.png","title":"c","filename":"c.png","kind":"image"})");
}

// The bytes of one library entry: always the same four members in this order, texts as they are.
TEST(LibraryMediaEntryJson, WrittenBytes) {
  // Quotes and backslashes are escaped and a tab becomes \t, while å and é stay as plain UTF-8.
  // The default entry shows that empty members are written and not left out.
  const struct {
    LibraryMediaEntry entry;
    std::string_view text;
  } cases[] = {
      {{}, R"({"id":"","title":"","filename":"","kind":""})"},
      {{"c.png", "c", "c.png", "image"}, R"({"id":"c.png","title":"c","filename":"c.png","kind":"image"})"},
      {{"filmer/Påsk é.mp4", "Påsk é", "Påsk é.mp4", "video"},
       R"({"id":"filmer/Påsk é.mp4","title":"Påsk é","filename":"Påsk é.mp4","kind":"video"})"},
      {{"a\"b\\c.txt", "a\"b\\c", "a\"b\\c\t.txt", "custom"},
       R"({"id":"a\"b\\c.txt","title":"a\"b\\c","filename":"a\"b\\c\t.txt","kind":"custom"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(serialize_library_media_entry(c.entry), c.text);
  }
}

// The texts show the order of the checks. The extension comes first, so "readme" is refused for
// its kind, while "\xFF.png" passes on its ".png" and is refused for its name.
TEST_F(MediaLibrary, RefusedUploadsWriteNothing) {
  const auto before = list_library_media(p, std::nullopt, "");
  // The row with a NUL gives its length, 7, because a plain literal would end at the NUL and leave
  // just "a".
  const struct {
    std::string name;
    std::string error;
  } cases[] = {
      {"readme", "kan inte lägga .? i biblioteket"},
      {"virus.EXE", "kan inte lägga .EXE i biblioteket"},
      {"bild.\xFF", "kan inte lägga .? i biblioteket"},
      {"mapp/", "kan inte lägga .? i biblioteket"},
      // A name given but not kept is named with what is wrong and what to do.
      {"a\nb.png",
       "filnamnet «ab.png» innehåller styrtecken, riktningstecken eller osynliga tecken: byt namn på "
       "filen och försök igen"},
      {std::string("a\0b.png", 7),
       "filnamnet «ab.png» innehåller styrtecken, riktningstecken eller osynliga tecken: "
       "byt namn på filen och försök igen"},
      {"Ab\u202ECd.mp3",
       "filnamnet «AbCd.mp3» innehåller styrtecken, riktningstecken eller osynliga tecken: byt namn "
       "på filen och försök igen"},
      {"Ab\u200FCd.mp3",
       "filnamnet «AbCd.mp3» innehåller styrtecken, riktningstecken eller osynliga tecken: byt namn "
       "på filen och försök igen"},
      {".dold.png", "filnamnet «.dold.png» går inte att spara: byt namn på filen och försök igen"},
      {"x/../..", "kan inte lägga .? i biblioteket"},
      {"\xFF.png", "filnamnet saknas"},
      // Longer than a file name may be: Swedish, not the system's "File name too long".
      {std::string(300, 'a') + ".png", "filnamnet «" + std::string(300, 'a') +
                                           ".png» är för långt (högst 250 byte): byt namn på filen och försök igen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = save_library_file(p, c.name, "x");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), c.error);
  }
  EXPECT_EQ(list_library_media(p, std::nullopt, "").hits, before.hits);

  // All 998 numbered names taken.
  TempDataDir full;
  // With p.mp3 itself that makes 999 names, as many as place_library_upload tries before it gives
  // up.
  full.write("media/p.mp3", "x");
  for (int i = 2; i <= 999; ++i) full.write("media/p-" + std::to_string(i) + ".mp3", "x");
  Presenter q = new_presenter_in("G", full / "media");
  EXPECT_EQ(save_library_file(q, "p.mp3", "x").error(), "kunde inte spara filen med unikt namn");
}

TEST_F(MediaLibrary, ParallelUploadsOfOneNameNeverOverwriteEachOther) {
  // Each upload gets its own presenter view of the same folder, as if the lock were not there:
  // the exclusive create alone keeps them apart.
  constexpr int kUploads = 8;
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed.
  std::vector<std::string> saved(kUploads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kUploads; ++i) {
    threads.emplace_back([&, i] {
      Presenter own = new_presenter_in("G", media);
      auto entry = save_library_file(own, "lovsang.mp3", "upload " + std::to_string(i));
      if (entry) saved[i] = entry->id;
    });
  }
  for (auto& t : threads) t.join();
  // Equal names would fall together in the set, so eight left means that no two uploads were given
  // the same one. The contents read below show that none was written over by another.
  std::set<std::string> names(saved.begin(), saved.end());
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kUploads));
  for (int i = 0; i < kUploads; ++i) EXPECT_EQ(read_file(media / saved[i]), "upload " + std::to_string(i));
}

// A save cut off half-way (here the file-size limit ends the process inside the write, as a kill
// would) leaves nothing under the file's name, so the library never lists a cut file as whole.
// Saves `bytes` with files limited to 1 MiB: the system ends the process inside the write.
void save_cut_off(Presenter& presenter, const std::string& bytes) {
  // Runs in the child process that EXPECT_EXIT starts, so the limit does not reach the other
  // tests.
  rlimit limit{};
  // The limit is 1 MiB, and a write past it brings SIGXFSZ, which ends the process unless it is
  // handled.
  limit.rlim_cur = limit.rlim_max = 1 << 20;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  (void)save_library_file(presenter, "lovsang.mp3", bytes);
  // Reached only if the save came back. The child then ends normally, which fails the test, since
  // it expects death by the signal.
  std::_Exit(0);
}

TEST_F(MediaLibrary, AnUploadCutOffMidWriteIsNeverListed) {
  // 4 MiB, four times the limit, so the write cannot finish in the child; the parent, without the
  // limit, saves the same bytes whole below.
  const std::string bytes(4 << 20, 'x');
  EXPECT_EXIT(save_cut_off(p, bytes), ::testing::KilledBySignal(SIGXFSZ), "");
  EXPECT_FALSE(fs::exists(media / "lovsang.mp3"));
  // Searching for a part of the name would also bring up a leftover listed under a longer name.
  for (const auto& hit : list_library_media(p, std::nullopt, "lovsang").hits) ADD_FAILURE() << "listed: " << hit.id;
  // The next upload of the name gets it, whole.
  auto saved = save_library_file(p, "lovsang.mp3", bytes);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->id, "lovsang.mp3");
  EXPECT_EQ(fs::file_size(media / "lovsang.mp3"), bytes.size());
}

TEST_F(MediaLibrary, AddsLibraryFilesWhereTheyLieWithSideCarSubtitles) {
  // Four spellings of one file: a backslash, a doubled slash and a leading "./" must all lead to
  // the path that the plain form gives.
  for (std::string_view id : {"film/dop.webm", "film\\dop.webm", "film//dop.webm", "./film/dop.webm"}) {
    SCOPED_TRACE(id);
    // Taken anew in each round, since every add leaves one more slide and a subtitle revision one
    // higher.
    const std::size_t before = p.slides.size();
    const std::uint64_t revision = p.subtitle_revision;
    auto added = add_library_media(p, id);
    ASSERT_TRUE(added.has_value()) << added.error();
    ASSERT_EQ(p.slides.size(), before + 1);
    const Slide& slide = p.slides.back();
    EXPECT_EQ(slide.kind, ServiceItemKind::Media);
    // The index counts from one, so it equals the number of slides and points at the one just
    // added: in the first round `before` is 0, the index is 1 and the item is "drop-1".
    EXPECT_EQ(added->index, before + 1);
    EXPECT_EQ(p.slide_items.back(), "drop-" + std::to_string(before + 1));
    // The slide holds only an address; its id leads to the table entry with the path, the type and
    // the track.
    auto id_of = media_id_from_url(*slide.source);
    ASSERT_TRUE(id_of.has_value());
    const MediaFile& file = p.media.at(*id_of);
    EXPECT_EQ(file.path, media / "film" / "dop.webm");
    EXPECT_EQ(file.name, "dop.webm");
    EXPECT_EQ(file.content_type, "video/webm");
    ASSERT_TRUE(file.subtitle.has_value());
    EXPECT_EQ(file.subtitle->name, "dop.srt");
    EXPECT_EQ(file.subtitle->vtt, "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\nHej\n");
    // The track carries the revision the counter has after the add, not the one before it.
    EXPECT_EQ(file.subtitle->revision, revision + 1);
    EXPECT_EQ(p.subtitle_revision, revision + 1);
  }

  // Nothing was copied into the folder.
  EXPECT_EQ(list_library_media(p, std::nullopt, "").counts.at("video"), 5u);

  // A text file becomes text slides without media; a picture gets no track.
  const std::size_t media_files = p.media.size();
  auto notes = add_library_media(p, "notes.txt");
  ASSERT_TRUE(notes.has_value()) << notes.error();
  EXPECT_EQ(p.media.size(), media_files);
  EXPECT_EQ(p.slides.back().kind, ServiceItemKind::Custom);
  // The last slide's body holds only the paragraph after the blank line; "Välkommen" is not in it.
  EXPECT_EQ(p.slides.back().body, std::vector<std::string>{"Till gudstjänst"});
  auto picture = add_library_media(p, "B.png");
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(p.slides.back().kind, ServiceItemKind::Images);
  // No B.srt or B.vtt lies beside the picture, so the search ends without a track.
  EXPECT_FALSE(p.media.at(*media_id_from_url(*p.slides.back().source)).subtitle.has_value());
}

TEST_F(MediaLibrary, SideCarFilesThatAreTooLargeOrEmptyOfCuesAreSkipped) {
  // A well-formed cue whose text is 3 MiB long, so that the 2 MiB limit is the only reason to pass
  // it over.
  const std::string big = "1\n00:00:01,000 --> 00:00:02,000\n" + std::string(3 * 1024 * 1024, 'a') + "\n";
  dir.write("media/stor.srt", big);
  fs::copy_file(test_media().mp4, media / "stor.mp4");
  dir.write("media/tom.srt", "ingen replik\n");
  // The last of the four endings that are tried, so the track is found only if the search goes on
  // past the useless .srt.
  dir.write("media/tom.VTT", "WEBVTT\n\n00:01.000 --> 00:02.000\nVTT\n");
  fs::copy_file(test_media().mp4, media / "tom.mp4");
  // A folder where the subtitle file would be: the name fits, but it is no regular file.
  fs::create_directory(media / "mapp.srt");
  fs::copy_file(test_media().mp3, media / "mapp.mp3");

  for (std::string_view id : {"stor.mp4", "mapp.mp3"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(add_library_media(p, id).has_value());
    EXPECT_FALSE(p.media.at(*media_id_from_url(*p.slides.back().source)).subtitle.has_value());
  }
  // A candidate that was passed over must not move the counter, which is still at its starting
  // value.
  EXPECT_EQ(p.subtitle_revision, 0u);
  // The cue-less .srt is passed over for the .VTT beside it.
  ASSERT_TRUE(add_library_media(p, "tom.mp4").has_value());
  const MediaFile& file = p.media.at(*media_id_from_url(*p.slides.back().source));
  ASSERT_TRUE(file.subtitle.has_value());
  EXPECT_EQ(file.subtitle->name, "tom.VTT");
}

// "//" is refused for its leading slash and only "" gets the text for an empty path. "film" exists
// but is a folder, and the two "ut" rows go through links that lead out. The .exe and the .srt are
// found in the library and refused first by the conversion, with its own text.
TEST_F(MediaLibrary, RefusedLibraryIdsChangeNothing) {
  dir.write("media/virus.exe", "x");
  // The row with a NUL passes the length 6 so that the NUL stays in the id; without it the id
  // would be "a.mp4", which exists.
  const struct {
    std::string id;
    std::string error;
  } cases[] = {
      {"../x.mp4", "ogiltig filsökväg i biblioteket"},
      {"/x.mp4", "ogiltig filsökväg i biblioteket"},
      {"C:x.mp4", "ogiltig filsökväg i biblioteket"},
      {"film/../a.mp4", "ogiltig filsökväg i biblioteket"},
      {"..\\a.mp4", "ogiltig filsökväg i biblioteket"},
      {std::string("a.mp4\0", 6), "ogiltig filsökväg i biblioteket"},
      {"", "tom filsökväg i biblioteket"},
      {"//", "ogiltig filsökväg i biblioteket"},
      {"saknas.mp4", "filen finns inte i biblioteket"},
      {"film", "filen finns inte i biblioteket"},
      {"ut/ute.mp4", "filen finns inte i biblioteket"},
      {"ut.mp4", "filen finns inte i biblioteket"},
      {"virus.exe", "kan inte släppa .exe — använd sångtext, Word, bild, film, ljud eller PowerPoint"},
      {"c.srt", "kan inte släppa .srt — använd sångtext, Word, bild, film, ljud eller PowerPoint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto added = add_library_media(p, c.id);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error(), c.error);
    EXPECT_TRUE(p.slides.empty());
    // The two are m3 and m4 from the fixture: a refused id must leave no entry behind.
    EXPECT_EQ(p.media.size(), 2u);
  }
}

}  // namespace
}  // namespace zx::presenter
