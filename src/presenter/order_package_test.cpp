/*
 * Takes running orders through import, export planning, package writing, dropped files and picture
 * replacement, mostly against real files in temporary folders. A test fills a Presenter's parallel
 * lists of slides, item ids, translations and clips, with media kept beside them in a map by id,
 * and then checks what a call returns and what it left in the Presenter. Exporting takes two
 * steps, a plan made from the Presenter and a package written from the plan, and the round trip
 * feeds that package to a second Presenter. The refusal tests take a snapshot first and compare it
 * afterwards, so a half-applied change shows.
 */
#include "presenter/order_package.h"

#include <gtest/gtest.h>

#include <string>

#include "core/testing/temp_data_dir.h"
#include "core/testing/zip_fixtures.h"
#include "presenter/film_control.h"
#include "presenter/snapshot.h"
#include "presenter/test_media.h"
#include "services/backup.h"

namespace zx::presenter {
namespace {

namespace fs = std::filesystem;
using K = ServiceItemKind;
using testing::test_media;
using zx::testing::TempDataDir;

std::string read_package_file(const fs::path& file) { return TempDataDir::read(file); }

// The source is stored as given, so the same helper makes slides with a live address such as
// "/media/m1" and slides with a path inside a package such as "media/001-film.mp4".
Slide package_slide(std::string title, K kind = K::Custom, std::optional<std::string> source = std::nullopt) {
  Slide s;
  s.kind = kind;
  s.title = std::move(title);
  s.body = {"rad"};
  s.source = std::move(source);
  return s;
}

std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Directory iteration has no set order; sorting lets two listings be compared as vectors.
  std::sort(names.begin(), names.end());
  return names;
}

// A running order of `ids` whose slides are titled by their id and number.
Presenter running_order(const fs::path& media_dir, const std::vector<std::string>& ids) {
  Presenter p = new_presenter_in("Söndag", media_dir);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The number counts through the whole order, not within an item: {"A", "A", "B"} gives the
    // titles A1, A2 and B3.
    p.slides.push_back(package_slide(ids[i] + std::to_string(i + 1)));
    p.slide_items.push_back(ids[i]);
  }
  // Translations and clips run parallel to the slides. Filling them with empty entries lets the
  // tests assign to an index such as p.clips[1] directly.
  p.translations.assign(ids.size(), {});
  p.clips.assign(ids.size(), {});
  return p;
}

std::string package_of(std::vector<services::ServiceItem> items, std::vector<services::PackedFile> media = {}) {
  services::ServicePackage package;
  package.service.title = "Ny";
  package.service.items = std::move(items);
  // Clips belong to slides, not items, so the count runs over the slides of all items: one item of
  // two slides and one of a single slide need three clips.
  std::size_t n = 0;
  for (const auto& item : package.service.items) n += item.slides.size();
  package.clips.assign(n, {});
  package.media = std::move(media);
  return services::write_package(package).value();
}

TEST(ImportPackage, ReplacesTheRunningOrderAndTakesOverTheFolder) {
  Presenter p = new_presenter("Gammal");
  // new_presenter falls back to a folder it does not own when no temporary one can be made, and
  // the ownership checks below would then mean nothing.
  ASSERT_TRUE(p.owns_media_dir);
  const fs::path folder = p.media_dir;
  // The drop leaves a slide in the order and a file in the folder. The import has to replace the
  // first and keep the second.
  ASSERT_TRUE(import_dropped_file(p, "bild.png", read_package_file(test_media().png)).has_value());
  p.blank = true;
  const auto old_files = files_in(folder);

  // The film slide's source is exactly the path of the packed file, which is how the import finds
  // the bytes to store for it.
  const std::string bytes = package_of(
      {{"songs-1", K::Songs, "Psalm", std::nullopt, {package_slide("Psalm", K::Songs), package_slide("Psalm", K::Songs)}},
       {"media-3", K::Media, "Film", std::nullopt, {package_slide("Film", K::Media, "media/001-film.mp4")}}},
      {{"media/001-film.mp4", "filmbytes"}});
  auto snapshot = import_package(p, bytes);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_EQ(p.title, "Ny");
  // The item id is repeated once per slide, so the two slides of "songs-1" give two entries ahead
  // of "media-3".
  EXPECT_EQ(p.slide_items, (std::vector<std::string>{"songs-1", "songs-1", "media-3"}));
  EXPECT_FALSE(p.blank);
  EXPECT_EQ(p.position, 0u);
  EXPECT_EQ(snapshot->total, 3u);
  // The media map is replaced, not merged: the dropped picture is no longer registered, although
  // its file stays on disk.
  ASSERT_EQ(p.media.size(), 1u);
  EXPECT_EQ(read_package_file(p.media.begin()->second.path), "filmbytes");
  // The folder is the same, owned by the new running order, and the old files are still there.
  EXPECT_EQ(p.media_dir, folder);
  EXPECT_TRUE(p.owns_media_dir);
  for (const auto& name : old_files) EXPECT_TRUE(fs::exists(folder / name)) << name;
}

// A package made elsewhere: its titles and lines reach every page, so what hides or turns text
// goes and each text is cut to its length in characters; the package is not lost for it.
TEST(ImportPackage, TitlesAndLinesKeepTheRuleOfStoredTexts) {
  Presenter p = new_presenter("Gammal");
  // U+202E makes the text after it display from right to left, so this title would show as
  // "Psalmexe.jpg" while really ending in ".exe".
  Slide slide = package_slide("Psalm\u202Egpj.exe", K::Songs);
  slide.body = {"Herren \u2067är\u2069 min herde", std::string(5000, 'a'), "rad\u0007"};
  slide.label = "v1\u202D";
  slide.copyright = "\u202EPublic";
  std::string long_title;
  // The letter takes two bytes in UTF-8, so the title is 300 characters but 600 bytes.
  for (int i = 0; i < 300; ++i) long_title += "å";
  services::ServicePackage package;
  package.service.title = "Söndag\u202E";
  package.service.items = {{"songs-1", K::Songs, long_title, std::string("anteckning\nrad två\u202E"), {slide}}};
  package.clips.assign(1, {});
  auto snapshot = import_package(p, services::write_package(package).value());
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_EQ(p.title, "Söndag");
  ASSERT_EQ(p.slides.size(), 1u);
  EXPECT_EQ(p.slides[0].title, "Psalmgpj.exe");
  // One line for each rule: the direction marks around "är" go, 5000 letters are cut to 2000, and
  // the bell character goes while its line stays.
  EXPECT_EQ(p.slides[0].body, (std::vector<std::string>{"Herren är min herde", std::string(2000, 'a'), "rad"}));
  EXPECT_EQ(p.slides[0].label, "v1");
  EXPECT_EQ(p.slides[0].copyright, "Public");
}

TEST(ImportPackage, RefusalsLeaveTheRunningOrderAndItsFolderAsTheyWere) {
  TempDataDir data;
  data.write("media/kept.png", "x");
  const std::string backup = services::write_backup(services::backup_sources_of(data.path())).value();
  std::string broken = package_of({{"custom-1", K::Custom, "A", std::nullopt, {package_slide("A")}}});
  // A zip keeps its directory of entries at the end, so half of the file has lost it.
  broken.resize(broken.size() / 2);
  // The description is well formed and has no items, which leaves the entry climbing out with
  // "../" as the thing to refuse.
  const std::string bad_path = zx::testing::make_zip(
      {{"gudstjanst.json", R"({"format":"zintrax.package.v1","title":"T","items":[],"clips":[]})"},
       {"../ut.jpg", "x"}});
  const struct {
    const char* what;
    std::string bytes;
    std::optional<std::string> error;  // the exact text where it is ours
  } cases[] = {
      {"a backup", backup, "det här är en säkerhetskopia — använd Återställ"},
      {"a cut zip", broken, std::nullopt},
      {"a media path out of the package", bad_path, std::nullopt},
      {"random bytes", std::string("\x01\x02\xFF\xFE garbage", 12), std::nullopt},
      {"an empty file", "", std::nullopt},
  };
  // One presenter serves all the cases, so whatever a refused import changed would also show in
  // the cases after it.
  Presenter p = new_presenter("Gammal");
  const fs::path folder = p.media_dir;
  ASSERT_TRUE(import_dropped_file(p, "bild.png", "png bytes").has_value());
  const auto files = files_in(folder);
  const PresenterSnapshot before = presenter_snapshot(p);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto imported = import_package(p, c.bytes);
    ASSERT_FALSE(imported.has_value());
    if (c.error) {
      EXPECT_EQ(imported.error(), *c.error);
    }
    // Where no exact text is expected, the refusal must still carry some reason to show.
    EXPECT_FALSE(imported.error().empty());
    EXPECT_EQ(presenter_snapshot(p), before);
    EXPECT_TRUE(p.owns_media_dir);
    // The folder listing must match too, because a file left behind by a refused import would not
    // have to appear in the snapshot.
    EXPECT_EQ(files_in(folder), files);
  }
}

TEST(ImportPackage, AFailedBuildKeepsTheFolderOwnedAndTheOrderUnchanged) {
  TempDataDir dir;
  dir.write("fil.txt", "x");
  // The media folder is placed beneath a regular file, where no directory can be created.
  Presenter p = running_order(dir / "fil.txt" / "media", {"A"});
  p.owns_media_dir = true;  // a folder that cannot be made: every media write fails
  const std::string bytes = package_of({{"images-1", K::Images, "B", std::nullopt, {package_slide("B", K::Images, "a.jpg")}}},
                                       {{"a.jpg", "jpg"}});
  auto imported = import_package(p, bytes);
  ASSERT_FALSE(imported.has_value());
  EXPECT_FALSE(imported.error().empty());
  // Ownership must survive the failure: the destructor removes the folder only while this flag is
  // set, so losing it would leave the folder behind.
  EXPECT_TRUE(p.owns_media_dir);
  EXPECT_EQ(p.title, "Söndag");
  EXPECT_EQ(p.slide_items, std::vector<std::string>{"A"});
  // The flag was set by hand above. Clearing it keeps the destructor from trying to remove a
  // folder this test never had.
  p.owns_media_dir = false;
}

TEST(PlanPackageExport, RebuildsItemsAndPacksEachMediaIdOnce) {
  TempDataDir dir;
  Presenter p = running_order(dir.path(), {"A", "A", "B", "A", "C", "C", "D", "E"});
  // The id list may be shorter than the slide list; the plan has to make up ids for the slides
  // beyond it.
  p.slide_items.resize(4);  // slides 5 to 8 have no item id
  p.title = "Påsk Dag";
  // The first two slides share m1 and the third shows m12, so an id must be matched whole and not
  // by its beginning.
  p.slides[0] = package_slide("A1", K::Images, "/media/m1");
  p.slides[1] = package_slide("A2", K::Media, "/media/m1");
  p.slides[2] = package_slide("B3", K::Media, "/media/m12");
  // This address has no id, and the next two hold a dot and a space, which media_id_from_url does
  // not accept. Such sources are not looked up and pass into the package unchanged.
  p.slides[3] = package_slide("A4", K::Images, "/media/");
  p.slides[4] = package_slide("C5", K::Images, "/media/a.b");
  p.slides[5] = package_slide("C6", K::Images, "/media/m 1");
  p.slides[6] = package_slide("D7", K::Images, "/media/m3");
  p.slides[7] = package_slide("E8", K::Images, "https://example.org/x.png");
  p.media["m1"] = MediaFile{"image/jpeg", dir / "m1.JPG", "Psalm 23.jpg", std::nullopt};
  // The stored file has no extension while the display name ends in ".mp4". The packed name
  // becomes "002-dop-2024.bin", so the extension follows the stored file and the words follow the
  // display name.
  p.media["m12"] = MediaFile{"video/mp4", dir / "m12", "Dop.2024.mp4", std::nullopt};
  // Nothing in "!!!" can be used in a packed name, so the number stands alone: "media/003.png".
  p.media["m3"] = MediaFile{"image/png", dir / "m3.png", "!!!.png", std::nullopt};
  p.clips[1] = {5, 10};

  auto plan = plan_package_export(p);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->service.title, "Påsk Dag");
  // The file name comes from the title in lower case, with å turned into a and the space into a
  // hyphen.
  EXPECT_EQ(plan->file_name, "pask-dag.zinxz");
  EXPECT_EQ(plan->clips, p.clips);
  std::vector<std::pair<std::string, std::size_t>> items;
  for (const auto& item : plan->service.items) items.emplace_back(item.id, item.slides.size());
  // Only neighbouring slides with the same id are joined, so A appears twice, around B. A slide
  // without an id becomes an item of its own, named by its place counted from 1: the fifth slide
  // gives "item-5".
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::size_t>>{
                       {"A", 2}, {"B", 1}, {"A", 1}, {"item-5", 1}, {"item-6", 1}, {"item-7", 1}, {"item-8", 1}}));
  // The item's kind and title are those of its first slide; the second slide of this item is a
  // Media slide titled A2.
  EXPECT_EQ(plan->service.items[0].plugin, K::Images);
  EXPECT_EQ(plan->service.items[0].title, "A1");

  std::vector<std::string> sources;
  for (const auto& item : plan->service.items) {
    for (const auto& s : item.slides) sources.push_back(s.source.value_or("-"));
  }
  EXPECT_EQ(sources, (std::vector<std::string>{"media/001-psalm-23.jpg", "media/001-psalm-23.jpg",
                                               "media/002-dop-2024.bin", "/media/", "/media/a.b", "/media/m 1",
                                               "media/003.png", "https://example.org/x.png"}));
  // Four slides show registered media but three files are packed, since m1 is shared by two of
  // them.
  ASSERT_EQ(plan->media.size(), 3u);
  EXPECT_EQ(plan->media[0].path, "media/001-psalm-23.jpg");
  EXPECT_EQ(plan->media[0].file, dir / "m1.JPG");
  EXPECT_EQ(plan->media[1].file, dir / "m12");
  // The presenter is not changed.
  EXPECT_EQ(p.slides[0].source, "/media/m1");

  // A well-formed id with no registered file refuses the whole plan, unlike the malformed
  // addresses above, which pass through.
  p.slides[7].source = "/media/m9";
  EXPECT_EQ(plan_package_export(p).error(), "media m9 saknas i paketet");

  Presenter empty = new_presenter_in("", dir.path());
  auto nothing = plan_package_export(empty);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->service.items.empty());
  EXPECT_TRUE(nothing->clips.empty());
  EXPECT_TRUE(nothing->media.empty());
  // An empty title gives no name to build on, so a fixed one is used.
  EXPECT_EQ(nothing->file_name, "gudstjanst.zinxz");
}

TEST(PlanPackageExport, PathsCountOnPastThreeDigits) {
  TempDataDir dir;
  Presenter p = new_presenter_in("G", dir.path());
  // The media are numbered in the order the slides first show them, so the file of slide i is
  // found at index i - 1 of the plan.
  for (int i = 1; i <= 1000; ++i) {
    const std::string id = "m" + std::to_string(i);
    p.slides.push_back(package_slide("s", K::Images, "/media/" + id));
    p.slide_items.push_back("x");
    p.media[id] = MediaFile{"image/png", dir / (id + ".png"), "a.png", std::nullopt};
  }
  auto plan = plan_package_export(p);
  ASSERT_TRUE(plan.has_value());
  // Numbers are padded to three digits, not limited to them: the ninth file gets 009 and the
  // thousandth gets 1000.
  EXPECT_EQ(plan->media[8].path, "media/009-a.png");
  EXPECT_EQ(plan->media[998].path, "media/999-a.png");
  EXPECT_EQ(plan->media[999].path, "media/1000-a.png");
}

TEST(ExportPackage, AnUnreadableMediaFileGivesTheSystemsReasonInSwedish) {
  TempDataDir dir;
  Presenter p = running_order(dir.path(), {"A"});
  p.slides[0] = package_slide("A1", K::Images, "/media/m1");
  // The file is registered but never written. Planning still succeeds below, and the absence comes
  // out when export_package reads the media.
  p.media["m1"] = MediaFile{"image/png", dir / "borta.png", "borta.png", std::nullopt};
  auto plan = plan_package_export(p);
  ASSERT_TRUE(plan.has_value());
  auto exported = export_package(*plan);
  ASSERT_FALSE(exported.has_value());
  EXPECT_EQ(exported.error(), "filen finns inte");
}

TEST(ExportPackage, RoundTripKeepsSlidesIdsClipsAndMediaBytes) {
  const auto& m = test_media();
  Presenter p = new_presenter("Gudstjänst");
  p.slides.push_back(package_slide("Välkommen"));
  p.slide_items.push_back("custom-1");
  p.translations.assign(1, {});
  p.clips.assign(1, {});
  // Drops are appended, so the webm film lands right after the custom slide, at slides[1], the
  // slide that is repeated and probed further down.
  for (const fs::path& file : {m.webm, m.mp4, m.mp3, m.png}) {
    ASSERT_TRUE(import_dropped_file(p, "Min " + file.filename().string(), read_package_file(file)).has_value());
  }
  ASSERT_TRUE(set_clip_range(p, 2, 0, 1).has_value());
  ASSERT_TRUE(set_clip_range(p, 4, 1, std::nullopt).has_value());
  // The film shown twice is packed once.
  p.slides.push_back(p.slides[1]);
  // A different id from its neighbour's keeps the repeated slide a separate item, so that the ids
  // can come back unchanged.
  p.slide_items.push_back("again-6");
  p.translations.emplace_back();
  // A clip with an end but no start; together with the ranges set above, the round trip covers
  // both ends given and either one missing.
  p.clips.push_back({std::nullopt, 2});

  auto plan = plan_package_export(p);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  ASSERT_EQ(plan->media.size(), 4u);
  auto exported = export_package(*plan);
  ASSERT_TRUE(exported.has_value()) << exported.error();
  EXPECT_EQ(exported->file_name, "gudstjanst.zinxz");
  EXPECT_EQ(exported->size, fs::file_size(exported->file));
  // The path is copied now because it is still needed after the folder has been removed at the
  // end.
  const fs::path folder = exported->folder.path();
  // On disk the package has a fixed name; the name made from the title is carried in file_name
  // alone.
  EXPECT_EQ(files_in(folder), std::vector<std::string>{"paket.zinxz"});

  Presenter back = new_presenter("Annan");
  auto imported = import_package(back, read_package_file(exported->file));
  ASSERT_TRUE(imported.has_value()) << imported.error();
  EXPECT_EQ(back.title, p.title);
  EXPECT_EQ(back.slide_items, p.slide_items);
  EXPECT_EQ(back.clips, p.clips);
  ASSERT_EQ(back.slides.size(), p.slides.size());
  for (std::size_t i = 0; i < p.slides.size(); ++i) {
    SCOPED_TRACE(i);
    Slide theirs = back.slides[i], ours = p.slides[i];
    EXPECT_EQ(theirs.source.has_value(), ours.source.has_value());
    if (ours.source) {
      // The import gives out its own media ids, so each side's address is resolved in its own map,
      // and the files are compared by bytes and type.
      const MediaFile& a = p.media.at(*media_id_from_url(*ours.source));
      const MediaFile& b = back.media.at(*media_id_from_url(*theirs.source));
      EXPECT_EQ(read_package_file(b.path), read_package_file(a.path));
      EXPECT_EQ(b.content_type, a.content_type);
    }
    // Addresses may rightly differ between the two orders. Clearing them on these copies lets the
    // remaining fields be compared as a whole.
    theirs.source = ours.source = std::nullopt;
    EXPECT_EQ(theirs, ours);
  }
  // Five slides show media but four files are registered, so the film shown twice is still stored
  // once.
  EXPECT_EQ(back.media.size(), 4u);
  // The re-imported film still plays for its 2 seconds.
  const MediaFile& film = back.media.at(*media_id_from_url(*back.slides[1].source));
  EXPECT_NEAR(testing::probe_duration(film.path), 2.0, 0.1);

  exported->folder.remove();
  EXPECT_FALSE(fs::exists(folder));
}

TEST(ImportDroppedFile, APictureBecomesTheNextLiveItem) {
  TempDataDir dir;
  Presenter p = running_order(dir.path(), {"A", "A", "B"});
  p.blank = true;
  p.playback = PlaybackState{false, 150, true, true, 5, 1, 1};
  // The name is a Windows path with an upper-case extension; it must still be taken as a PNG
  // picture.
  auto snapshot = import_dropped_file(p, "C:\\Bilder\\Psalm.PNG", read_package_file(test_media().png));
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_EQ(p.slides.size(), 4u);
  EXPECT_EQ(p.slide_items.back(), "drop-4");
  // The position counts from 0 and the snapshot's index from 1, so the fourth slide is 3 here and
  // 4 there.
  EXPECT_EQ(p.position, 3u);
  EXPECT_FALSE(p.blank);
  // The first three values go back to true, 100 and false for the new item, while the last four
  // stay as they were.
  EXPECT_EQ(p.playback, (PlaybackState{true, 100, false, true, 5, 1, 1}));
  EXPECT_EQ(p.translations.size(), 4u);
  EXPECT_EQ(p.clips.size(), 4u);
  EXPECT_EQ(snapshot->index, 4u);
  const MediaFile& file = p.media.at(*media_id_from_url(*p.slides.back().source));
  EXPECT_EQ(file.content_type, "image/png");
  EXPECT_EQ(read_package_file(file.path), read_package_file(test_media().png));

  // A text gives text slides; a refused file changes nothing.
  ASSERT_TRUE(import_dropped_file(p, "sang.txt", "Rad ett\n\nRad två").has_value());
  // The blank line splits the text into two slides that share one id, numbered by the first of
  // them: the fifth slide makes both "drop-5".
  EXPECT_EQ(p.slide_items, (std::vector<std::string>{"A", "A", "B", "drop-4", "drop-5", "drop-5"}));
  // The position goes to the first of the new slides, not the last.
  EXPECT_EQ(p.position, 4u);
  const auto before = presenter_snapshot(p);
  EXPECT_EQ(import_dropped_file(p, "tom.txt", " \n ").error(), "textfilen är tom");
  EXPECT_EQ(import_dropped_file(p, "x.exe", "x").error(),
            "kan inte släppa .exe — använd sångtext, Word, bild, film, ljud eller PowerPoint");
  EXPECT_EQ(presenter_snapshot(p), before);
  // Without slides there is nothing to append, and an address passed along does not change that.
  EXPECT_EQ(append_dropped_slides(p, services::DroppedFile{}, "/media/m1").error(), "filen gav inga slides");
  EXPECT_EQ(presenter_snapshot(p), before);
}

// Dropped files grow the running order up to its slide limit; the drop that would pass it is
// refused and changes nothing, and the list in the state cuts long titles and lines.
TEST(ImportDroppedFile, TheRunningOrderKeepsToItsSlideLimit) {
  TempDataDir dir;
  Presenter p = running_order(dir.path(), {"A"});
  std::string hundreds;
  for (int i = 0; i < 400; ++i) hundreds += "Rad " + std::to_string(i) + "\n\n";
  // The order starts with one slide, so with the limit of 5000 named in the message below, twelve
  // drops fit: 1 + 12 * 400 = 4801. A thirteenth would make 5201.
  while (p.slides.size() + 400 <= kMostRunningOrderSlides) {
    ASSERT_TRUE(import_dropped_file(p, "lång.txt", hundreds).has_value());
  }
  const auto before = presenter_snapshot(p);
  EXPECT_EQ(import_dropped_file(p, "lång.txt", hundreds).error(), "körschemat får för många slides (max 5000)");
  EXPECT_EQ(presenter_snapshot(p), before);
  // With 4801 slides there is room for 199, and a drop of exactly that many must be accepted,
  // which shows that the limit itself is allowed.
  const std::size_t room = kMostRunningOrderSlides - p.slides.size();
  std::string fits;
  for (std::size_t i = 0; i < room; ++i) fits += "Rad\n\n";
  ASSERT_TRUE(import_dropped_file(p, "sista.txt", fits).has_value());
  EXPECT_EQ(p.slides.size(), kMostRunningOrderSlides);

  Presenter q = running_order(dir.path(), {"A"});
  ASSERT_TRUE(import_dropped_file(q, "kort.txt", std::string(300, 'o')).has_value());
  const auto listed = presenter_snapshot(q).playlist.back();
  EXPECT_EQ(listed.first_line, std::string(kLongestListedText, 'o') + "…");
  EXPECT_EQ(q.slides.back().body.front(), std::string(300, 'o'));  // the slide itself keeps its text
}

TEST(ReplaceSlideImage, OnlyTheSourceOfTheStillShownPictureChanges) {
  TempDataDir dir;
  Presenter p = running_order(dir.path(), {"A", "B", "C"});
  p.slides[1] = package_slide("Bild", K::Images, "/media/m1");
  p.media["m1"] = MediaFile{"image/png", dir / "m1.png", "gammal.png", std::nullopt};
  // The picture was registered by hand and not through store_media_file, so the counter is moved
  // past it here; the replacement then becomes m2.
  p.next_media_number = 2;
  p.translations[1] = {"översatt"};
  p.clips[1] = {1, 2};
  const std::string png = read_package_file(test_media().png);
  // Slides are numbered from 1, so both 0 and 4 miss an order of three. The conflict flag is set
  // only where the slide shows another picture than the one the editor opened.
  const struct {
    std::uint64_t n;
    std::string from;
    std::string name;
    std::string error;
    bool conflict;
  } refusals[] = {
      {0, "/media/m1", "r.png", "finns ingen sådan slide", false},
      {4, "/media/m1", "r.png", "finns ingen sådan slide", false},
      {1, "/media/m1", "r.png", "bara bildslides går att redigera som bild", false},
      {2, "/media/m0", "r.png", "bilden har ändrats i körschemat sedan du öppnade den — öppna den igen", true},
      {2, "/media/m1", "r.txt", "den redigerade filen är ingen bild", false},
      {2, "/media/m1", "r.mp4", "den redigerade filen är ingen bild", false},
      {2, "/media/m1", "r.exe", "kan inte släppa .exe — använd sångtext, Word, bild, film, ljud eller PowerPoint",
       false},
  };
  const auto before = presenter_snapshot(p);
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.error);
    // The ".mp4" case is given real PNG bytes and is still refused as no picture, so good content
    // does not make up for the wrong extension.
    auto replaced = replace_slide_image(p, c.n, c.from, c.name, c.name.ends_with(".txt") ? "Text" : png);
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error(), (SlideImageError{c.error, c.conflict}));
    EXPECT_EQ(presenter_snapshot(p), before);
  }

  auto replaced = replace_slide_image(p, 2, "/media/m1", "redigerad.png", png);
  ASSERT_TRUE(replaced.has_value());
  Slide expected = package_slide("Bild", K::Images, "/media/m2");
  EXPECT_EQ(p.slides[1], expected);
  EXPECT_EQ(p.translations[1], std::vector<std::string>{"översatt"});
  EXPECT_EQ(p.clips[1], (PackageClip{1, 2}));
  EXPECT_EQ(p.slide_items[1], "B");
  EXPECT_EQ(read_package_file(p.media.at("m2").path), png);
  // The earlier picture stays registered after the replacement; just the slide's source moves on
  // to m2.
  EXPECT_TRUE(p.media.contains("m1"));
  // The editor's copy of the old address is stale now.
  EXPECT_TRUE(replace_slide_image(p, 2, "/media/m1", "r.png", png).error().conflict);
}

}  // namespace
}  // namespace zx::presenter
