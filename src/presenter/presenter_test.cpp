/*
 * Checks how a package becomes a running order, how media files are stored and named, how media
 * addresses are parsed, and when a presenter removes its folder. The tests work on real folders:
 * text_slide and item make the input, the call under test fills a presenter, and the checks
 * compare its fields with what lies on disk. Where a TempDataDir and a presenter share a scope,
 * the folder object is declared first and so is destroyed last. Media numbers are drawn in
 * sequence, so expected ids such as m2 depend on which files were stored or passed over before.
 */
#include "presenter/presenter.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/testing/temp_data_dir.h"
#include "core/write_atomic.h"

namespace zx::presenter {
namespace {

namespace fs = std::filesystem;
using services::PackedFile;
using services::ServiceItem;
using services::ServicePackage;
using zx::testing::TempDataDir;

// Sets only the title and source; without a source the slide names no file, and the build must
// leave it that way.
Slide text_slide(std::string title, std::optional<std::string> source = std::nullopt) {
  Slide s;
  s.title = std::move(title);
  s.source = std::move(source);
  return s;
}

ServiceItem item(std::string id, std::vector<Slide> slides) {
  ServiceItem i;
  i.id = std::move(id);
  i.slides = std::move(slides);
  return i;
}

// The middle item has no slides, so it adds nothing to either list: 2 + 0 + 1 slides give three
// ids, and the slide at index 2 belongs to the third item.
TEST(BuildPresenter, FlattensItemsAndGivesEachSlideItsItemId) {
  TempDataDir dir;
  ServicePackage package;
  package.service.title = "Högmässa";
  package.service.items = {item("songs-1", {text_slide("a"), text_slide("b")}), item("custom-3", {}),
                           item("bibles-3", {text_slide("c")})};
  // The subfolder does not exist yet, and the package has no media, so the directory check at the
  // end shows that the build makes the folder even with nothing to store.
  auto p = build_presenter(std::move(package), dir / "media", false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->title, "Högmässa");
  ASSERT_EQ(p->slides.size(), 3u);
  EXPECT_EQ(p->slides[2].title, "c");
  EXPECT_EQ(p->slide_items, (std::vector<std::string>{"songs-1", "songs-1", "bibles-3"}));
  EXPECT_EQ(p->translations.size(), 3u);
  // The package brings no clips, yet the list is filled with one empty clip per slide to stay
  // parallel with the slides.
  EXPECT_EQ(p->clips, std::vector<PackageClip>(3));
  EXPECT_EQ(p->position, 0u);
  EXPECT_FALSE(p->blank);
  EXPECT_EQ(p->next_media_number, 1u);
  EXPECT_EQ(p->playback, PlaybackState{});
  EXPECT_TRUE(fs::is_directory(dir / "media"));
}

TEST(BuildPresenter, EmptyPackageGivesEmptyRunningOrder) {
  TempDataDir dir;
  auto p = build_presenter(ServicePackage{}, dir.path(), false);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->slides.empty());
  EXPECT_TRUE(p->slide_items.empty());
  EXPECT_TRUE(p->translations.empty());
  EXPECT_TRUE(p->clips.empty());
  EXPECT_EQ(p->position, 0u);
}

// Ids follow the order of the packed files, not of the slides: the first slide names the second
// file and so gets m2. The second slide's source uses a backslash and still finds "media/1-a.png";
// the third matches by file name alone.
TEST(BuildPresenter, StoresPackedMediaAndPointsSlidesAtThem) {
  TempDataDir dir;
  ServicePackage package;
  package.service.items = {item("images-1", {text_slide("ett", "media/2-a.png"), text_slide("två", "media\\1-a.png"),
                                             text_slide("tre", "LOGO"), text_slide("fyra", "saknas.png"),
                                             text_slide("fem")})};
  package.media = {{"media/1-a.png", "one"}, {"media/2-a.png", "two"}, {"media/LOGO", "logo"},
                   {"media\\2024-05-Sommar.MP4", "film"}, {"Sommar-2024.mp4", "film2"}};
  auto p = build_presenter(std::move(package), dir / "media", false);
  ASSERT_TRUE(p);

  // A leading number with its hyphen is dropped from the display name, but only once:
  // "2024-05-Sommar.MP4" becomes "05-Sommar.MP4", while "Sommar-2024.mp4" stays whole. The build
  // stores ".MP4" as "mp4", and a name without an extension gets "bin" and the general content
  // type.
  const struct {
    std::string id, file, name, content_type, bytes;
  } expected[] = {
      {"m1", "m1.png", "a.png", "image/png", "one"},
      {"m2", "m2.png", "a.png", "image/png", "two"},
      {"m3", "m3.bin", "LOGO", "application/octet-stream", "logo"},
      {"m4", "m4.mp4", "05-Sommar.MP4", "video/mp4", "film"},
      {"m5", "m5.mp4", "Sommar-2024.mp4", "video/mp4", "film2"},
  };
  ASSERT_EQ(p->media.size(), std::size(expected));
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    ASSERT_TRUE(p->media.contains(e.id));
    const MediaFile& f = p->media.at(e.id);
    EXPECT_EQ(f.path, dir / "media" / e.file);
    EXPECT_EQ(f.name, e.name);
    EXPECT_EQ(f.content_type, e.content_type);
    EXPECT_FALSE(f.subtitle);
    EXPECT_EQ(TempDataDir::read(f.path), e.bytes);
  }
  EXPECT_EQ(p->slides[0].source, "/media/m2");
  EXPECT_EQ(p->slides[1].source, "/media/m1");
  EXPECT_EQ(p->slides[2].source, "/media/m3");
  // A source that matches no packed file is kept as it was and does not fail the build.
  EXPECT_EQ(p->slides[3].source, "saknas.png");
  EXPECT_EQ(p->slides[4].source, std::nullopt);
  EXPECT_EQ(p->next_media_number, 6u);
}

// A range with one open end is kept, while 30 to 10 and the equal 10 to 10 become empty clips. The
// list is then fitted to the slides: four clips for two slides lose the last two, and one clip for
// four slides is followed by three empty ones.
TEST(BuildPresenter, CopiesClipsThatFitAndDropsBackwardRanges) {
  TempDataDir dir;
  const auto slides = [](std::size_t n) { return std::vector<Slide>(n, text_slide("s")); };
  const struct {
    std::size_t slide_count;
    std::vector<PackageClip> clips;
    std::vector<PackageClip> expected;
  } cases[] = {
      {3, {{30, 10}, {30, std::nullopt}, {std::nullopt, 5}}, {{}, {30, std::nullopt}, {std::nullopt, 5}}},
      {2, {{10, 10}, {1, 2}}, {{}, {1, 2}}},
      {2, {{1, 2}, {3, 4}, {5, 6}, {7, 8}}, {{1, 2}, {3, 4}}},
      {4, {{1, 2}}, {{1, 2}, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slide_count);
    ServicePackage package;
    package.service.items = {item("custom-1", slides(c.slide_count))};
    package.clips = c.clips;
    auto p = build_presenter(std::move(package), dir.path(), false);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->clips, c.expected);
  }
}

TEST(BuildPresenter, FailedMediaWriteFailsTheBuildAndRemovesAnOwnedFolder) {
  TempDataDir dir;
  const fs::path folder = dir / "owned";
  ServicePackage package;
  package.media = {{"a.png", "x"}};
  // A file where the folder should be: the folder cannot be made and the write fails.
  dir.write("blocker", "");
  // The package is passed as a copy here because the second build below needs it again.
  auto blocked = build_presenter(package, dir / "blocker" / "media", true);
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().empty());

  // A folder where the file's temporary copy must go: the write fails, the owned folder goes.
  FixedTempNameForTesting fixed_temp_names;
  // With fixed temporary names, the path worked out here is the one the write of m1.png will use.
  // The folder is new, so the first packed file draws number 1. The child "x" keeps the blocking
  // folder from being empty.
  fs::create_directories(atomic_temp_path(folder / "m1.png") / "x");
  auto failed = build_presenter(package, folder, true);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_FALSE(fs::exists(folder));
}

// A build beside the live running order (not owning the folder) that fails part-way takes the
// files it wrote with it: nothing in the folder is left that no running order names.
TEST(BuildPresenter, AFailedBuildRemovesTheFilesItWrote) {
  // The third file takes its content from a path that does not exist, so its write fails after
  // "a.png" and "b.png" have had their turn. Only m9.png, which this build did not write, may
  // remain.
  TempDataDir dir;
  dir.write("media/m9.png", "annan");  // another running order's file stays
  ServicePackage package;
  package.media = {{"a.png", "a"}, {"b.png", "b"}, {"c.png", {}, dir / "saknas"}};
  auto failed = build_presenter(package, dir / "media", false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(TempDataDir::names_in(dir / "media"), std::vector<std::string>{"m9.png"});
}

// Characters that do not count are skipped, not treated as an end: "jp-g!" gives "jpg". Ten
// letters are cut to eight, "ö" is not ASCII, and case is kept, so any lowering has to happen
// before this function.
TEST(StoreMediaFile, StoredExtensionKeepsEightAsciiLettersAndDigits) {
  const struct {
    std::string_view given, stored;
  } cases[] = {{"jp-g!", "jpg"}, {"", "bin"}, {"abcdefghij", "abcdefgh"}, {"ö-_", "bin"}, {"MP4", "MP4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(stored_media_extension(c.given), c.stored);
  }
  TempDataDir dir;
  Presenter p = new_presenter_in("t", dir.path());
  auto address = store_media_file(p, std::nullopt, "jp-g!", "image/jpeg", "bytes");
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "/media/m1");
  EXPECT_EQ(TempDataDir::read(dir / "m1.jpg"), "bytes");
  EXPECT_EQ(p.media.at("m1").name, "m1.jpg");
}

// The look on disk is for the full file name: m1.png blocks m1 for a png but not for a jpg.
// Passing over number 1 uses it up, so after storing m2 the next number is 3.
TEST(StoreMediaFile, PassesOverIdsTakenOnDiskWithTheSameExtensionOrInTheMap) {
  TempDataDir dir;
  dir.write("m1.png", "old");
  Presenter p = new_presenter_in("t", dir.path());
  auto png = store_media_file(p, "bild.png", "png", "image/png", "new");
  ASSERT_TRUE(png);
  EXPECT_EQ(*png, "/media/m2");
  EXPECT_EQ(TempDataDir::read(dir / "m1.png"), "old");
  EXPECT_EQ(p.next_media_number, 3u);

  Presenter q = new_presenter_in("t", dir.path());
  auto jpg = store_media_file(q, "foto.jpg", "jpg", "image/jpeg", "j");
  ASSERT_TRUE(jpg);
  EXPECT_EQ(*jpg, "/media/m1");

  // An entry in the map alone must block the id. The m2.png already on disk has another extension
  // and would not stop a jpg.
  q.media["m2"] = MediaFile{};
  auto next = store_media_file(q, "x.jpg", "jpg", "image/jpeg", "k");
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, "/media/m3");
}

// Two running orders built at once (imports from two addresses, outside the lock) look at the same
// free name: the one whose write finds it taken meanwhile takes the next, and never fails with the
// file existing. A write that fails for another reason names the file.
TEST(StoreMediaFile, ANameTakenBetweenTheLookAndTheWriteIsPassedOver) {
  TempDataDir dir;
  Presenter p = new_presenter_in("t", dir.path());
  int writes = 0;
  // Both writers in this test report failure as plain text. What sets this one apart is that a
  // file lies at the path afterwards, which means the name was taken and the next number should be
  // tried.
  const MediaWriter beside = [&](const fs::path& path) -> Result<void, std::string> {
    // The other import takes the first name it is given, just before this one writes it.
    if (++writes == 1) {
      dir.write(path.filename().string(), "the other import's");
      return fail(std::string("finns redan"));
    }
    std::ofstream(path) << "mine";
    return {};
  };
  auto address = store_media_file(p, "bild.png", "png", "image/png", beside);
  ASSERT_TRUE(address) << address.error();
  EXPECT_EQ(*address, "/media/m2");
  EXPECT_EQ(TempDataDir::read(dir / "m1.png"), "the other import's");
  EXPECT_EQ(TempDataDir::read(dir / "m2.png"), "mine");

  // Leaves no file behind, so the failure is a real one and comes back to the caller. Numbers 1
  // and 2 are used up, hence m3 in the message.
  const MediaWriter full = [](const fs::path&) -> Result<void, std::string> {
    return fail(std::string("disken är full"));
  };
  auto refused = store_media_file(p, "bild.png", "png", "image/png", full);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "mediefilen «m3.png» kunde inte sparas: disken är full");
}

// For "a/b/./" the empty and "." pieces are skipped, leaving "b"; "a/.." and "/" have no final
// component and are kept whole. An empty name stays empty and is not replaced by the stored file
// name. Bytes that are not UTF-8 keep the whole path, yet the line break is still removed. The
// explicit length 9 is needed because the name starts with a zero byte.
TEST(StoreMediaFile, DisplayNameIsTheFinalPathComponent) {
  TempDataDir dir;
  const struct {
    std::optional<std::string_view> given;
    std::string name;
  } cases[] = {
      {"bilder/sommar.png", "sommar.png"},
      {"a/b/./", "b"},
      {"a/..", "a/.."},
      {"/", "/"},
      {"", ""},
      {"x/\xff.png", "x/\xff.png"},
      // Names from Windows, and names with characters that hide or turn text.
      {"..\\..\\..\\evil.mp3", "evil.mp3"},
      {std::string_view("\0evil.png", 9), "evil.png"},
      {"Nattvard\u202E.png", "Nattvard.png"},
      {"x/\xff\n.png", "x/\xff.png"},
  };
  Presenter p = new_presenter_in("t", dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto address = store_media_file(p, c.given, "png", "image/png", "b");
    ASSERT_TRUE(address);
    // All cases share one presenter, so the id grows with each round and is read back from the
    // returned address.
    EXPECT_EQ(p.media.at(*media_id_from_url(*address)).name, c.name);
  }
}

// The media folder does not exist and new_presenter_in does not make it, so the write fails.
// Number 1 stays spent, and the next attempt would draw 2.
TEST(StoreMediaFile, FailedWriteUsesUpTheNumberAndRegistersNothing) {
  TempDataDir dir;
  Presenter p = new_presenter_in("t", dir / "saknas");
  auto failed = store_media_file(p, "a.png", "png", "image/png", "b");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_TRUE(p.media.empty());
  EXPECT_EQ(p.next_media_number, 2u);
}

// A dot or a further slash is not an id character, so an address with an extension or a subpath is
// refused as a whole, not cut down to "m7".
TEST(MediaIdFromUrl, AcceptsOnlyMediaAddressesOfIdCharacters) {
  const struct {
    std::string_view url;
    std::optional<std::string> id;
  } cases[] = {
      {"/media/m7", "m7"},     {"/media/", std::nullopt},      {"/media/m7.png", std::nullopt},
      {"/mediam7", std::nullopt}, {"/media/a-B_9", "a-B_9"}, {"/media/m7/x", std::nullopt},
      {"media/m7", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(media_id_from_url(c.url), c.id);
  }
}

// The path is copied out of the inner scope so that the folder can be looked for after the
// presenter is destroyed.
TEST(NewPresenter, OwnedTemporaryFolderGoesWithThePresenter) {
  fs::path folder;
  {
    Presenter p = new_presenter("Ny gudstjänst");
    EXPECT_EQ(p.title, "Ny gudstjänst");
    EXPECT_TRUE(p.owns_media_dir);
    folder = p.media_dir;
    EXPECT_TRUE(folder.filename().string().starts_with("zintrax-drop-"));
    EXPECT_TRUE(fs::is_directory(folder));
    // The mask leaves only the owner, group and other bits, so special mode bits cannot affect the
    // comparison with 0700.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    // Puts a file in the folder, so the removal at the end has to cope with content.
    ASSERT_TRUE(store_media_file(p, "a.png", "png", "image/png", "b"));

    // Both objects die at the end of this scope. Since p no longer owns the folder, only the
    // destruction of moved removes it.
    Presenter moved = std::move(p);  // ownership moves along
    EXPECT_FALSE(p.owns_media_dir);
    EXPECT_TRUE(fs::exists(folder / "m1.png"));
  }
  EXPECT_FALSE(fs::exists(folder));

  TempDataDir dir;
  { Presenter p = new_presenter_in("t", dir.path()); }
  EXPECT_TRUE(fs::is_directory(dir.path()));
}

TEST(NewPresenter, AssigningKeepsASharedFolderAndRemovesAnotherOwnedOne) {
  Presenter live = new_presenter("a");
  const fs::path first = live.media_dir;
  // For a moment two presenters own the same folder. The assignment below must see that the paths
  // are equal and keep it, or the new running order would lose its media.
  auto rebuilt = build_presenter(ServicePackage{}, first, true);  // an import into the same folder
  ASSERT_TRUE(rebuilt);
  live = std::move(*rebuilt);
  EXPECT_TRUE(fs::is_directory(first));
  EXPECT_TRUE(live.owns_media_dir);

  // This presenter has a folder of its own, so here the assignment must remove the old one.
  live = new_presenter("b");
  EXPECT_FALSE(fs::exists(first));
}

// Covers the whole path in one go: the packed file is stored as m1.png in the new folder, the
// slide points to it, and leaving the scope removes both file and folder.
TEST(BuildPresenterInTemp, OwnsAFreshFolder) {
  ServicePackage package;
  package.service.items = {item("images-1", {text_slide("bild", "a.png")})};
  package.media = {{"a.png", "x"}};
  fs::path folder;
  {
    auto p = build_presenter_in_temp(std::move(package));
    ASSERT_TRUE(p);
    folder = p->media_dir;
    EXPECT_TRUE(p->owns_media_dir);
    EXPECT_EQ(p->slides[0].source, "/media/m1");
    EXPECT_TRUE(fs::exists(folder / "m1.png"));
  }
  EXPECT_FALSE(fs::exists(folder));
}

// An item without slides gives no id, which keeps the result the same length as the flattened
// slide list.
TEST(CollectItemNames, OneIdPerSlide) {
  EXPECT_EQ(collect_item_names({item("a", {text_slide("1"), text_slide("2")}), item("b", {}), item("c", {text_slide("3")})}),
            (std::vector<std::string>{"a", "a", "c"}));
  EXPECT_TRUE(collect_item_names({}).empty());
}

}  // namespace
}  // namespace zx::presenter
