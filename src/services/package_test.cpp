/*
 * Checks how service packages are written, read and unpacked: zip archives holding a service
 * manifest, a read-me and media files. Sample services go out through write_package and come back
 * through read_package or an unpack. Archives that the writer would not make are built with
 * make_zip, and some are then patched or given repeated names. Many refusals are compared with the
 * exact Swedish error, so a reworded message in the services code fails tests here. The Unpack
 * suite runs once on bytes in memory and once on a file, and the last test holds five ways of
 * taking in a service to the same size limits.
 */
#include "services/package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/temp_data_dir.h"
#include "core/testing/zip_fixtures.h"
#include "core/zip.h"
#include "services/loader.h"
#include "services/text_slides.h"

namespace zx::services {
namespace {
namespace fs = std::filesystem;
using testing::make_zip;
using zx::testing::TempDataDir;

// Errors the tests below expect. They are compared by value, so the wording is part of what is
// checked and has to match the services code letter for letter.
const ServiceError kBadPath = service_message("ogiltig sökväg i paketet");
const ServiceError kTooLarge = service_message("paketet är för stort att packa upp (max 1 GB)");
const ServiceError kNoManifest = service_message("paketet saknar gudstjanst.json");

// Fields not set here keep their defaults. The kind is Songs, so callers that need another one
// overwrite it afterwards, as the Bible passage in sample_service does.
Slide text_slide(std::string title, std::vector<std::string> body) {
  Slide slide;
  slide.kind = ServiceItemKind::Songs;
  slide.title = std::move(title);
  slide.body = std::move(body);
  return slide;
}

// Four slides in three items: two for the song, one for the film and one for the Bible passage.
// The order matters, because sample_package lines its clips up with the slides counted across all
// items. Adding or moving a slide here means changing the clips there.
Service sample_service() {
  Service service;
  service.title = "Gudstjänst 12 maj";
  ServiceItem song{"songs-1", ServiceItemKind::Songs, "Härlig är jorden", std::nullopt, {}};
  Slide verse = text_slide("Härlig är jorden", {"Härlig är jorden,", "härlig är Guds himmel"});
  verse.label = "v1";
  verse.copyright = "";
  verse.ccli = "12345";
  song.slides.push_back(verse);
  // A quote and a tab cannot stand raw inside a JSON string, so this line survives a round trip
  // only if the writer and the reader agree on escaping.
  song.slides.push_back(text_slide("Härlig är jorden", {"\"Citat\"\tmed tab"}));
  ServiceItem film{"media-3", ServiceItemKind::Media, "Intro", "visa före predikan", {}};
  Slide clip;
  clip.kind = ServiceItemKind::Media;
  clip.title = "Intro";
  // The same path as the first media file in sample_package. This match is what makes read_package
  // unpack the film.
  clip.source = "media/001-intro.mp4";
  film.slides.push_back(clip);
  ServiceItem bible{"bibles-4", ServiceItemKind::Bibles, "Ps 23:1", std::nullopt, {}};
  Slide passage = text_slide("Ps 23:1", {});
  passage.kind = ServiceItemKind::Bibles;
  // The passage keeps its text in columns and leaves the body empty, so round trips cover that
  // form of slide too, with Hebrew beside Swedish.
  passage.columns = {{"SFB", {"Herren är min herde"}, "sv", false},
                     {"", {"הוה רעי"}, "he", true}};
  bible.slides.push_back(passage);
  service.items = {song, film, bible};
  return service;
}

// One clip per slide, in slide order: the third slide is the film, so the start of 10 sits at
// index 2. The second media file is shown by no slide, which lets tests tell media that is read
// from media that is only counted. The film's 20000 equal bytes compress well.
ServicePackage sample_package() {
  return ServicePackage{sample_service(),
                        {{}, {}, {10, std::nullopt}, {}},
                        {{"media/001-intro.mp4", std::string(20000, 'i')},
                         {"media/002-bild.jpg", "jpegbytes"}}};
}

// Gives the unpacked bytes of the first entry with this exact name. An archive that does not open
// skips the loop and ends in the same exception as a missing name, so the calling test fails
// instead of comparing with an empty string.
std::string entry_bytes(const std::string& zip, std::string_view name) {
  auto reader = ZipReader::open(zip);
  for (std::uint64_t i = 0; reader && i < reader->entry_count(); ++i) {
    auto entry = reader->open_entry(i);
    if (entry && entry->name() == name) {
      // A fresh budget for each call, so checking one entry leaves the allowance for the next one
      // whole.
      std::uint64_t budget = kUnpackBudget;
      return read_entry_within_budget(*entry, budget).value();
    }
  }
  throw std::runtime_error("no entry " + std::string(name));
}

// Pins the manifest byte for byte: two-space indent, fields in a fixed order, non-ASCII letters
// unescaped and no newline at the end. Unset notes, label and source are written as null, while an
// unset start or end is left out of its clip, so an empty clip becomes {}.
TEST(WritePackage, ManifestIsPrettyInDeclaredOrder) {
  ServicePackage package;
  package.service.title = "T";
  // One slide but two clips. The writer puts both in the manifest as given; fitting clips to the
  // number of slides happens when a package is read.
  ServiceItem item{"custom-1", ServiceItemKind::Custom, "Välkommen", std::nullopt, {}};
  item.slides.push_back(text_slide("Välkommen", {"Rad ett"}));
  item.slides[0].kind = ServiceItemKind::Custom;
  package.service.items = {item};
  package.clips = {{10, std::nullopt}, {}};
  auto zip = write_package(package);
  ASSERT_TRUE(zip) << display_text(zip.error());
  EXPECT_EQ(entry_bytes(*zip, "gudstjanst.json"),
            "{\n"
            "  \"format\": \"zintrax.package.v1\",\n"
            "  \"title\": \"T\",\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"id\": \"custom-1\",\n"
            "      \"plugin\": \"custom\",\n"
            "      \"title\": \"Välkommen\",\n"
            "      \"notes\": null,\n"
            "      \"slides\": [\n"
            "        {\n"
            "          \"kind\": \"custom\",\n"
            "          \"title\": \"Välkommen\",\n"
            "          \"label\": null,\n"
            "          \"body\": [\n"
            "            \"Rad ett\"\n"
            "          ],\n"
            "          \"source\": null\n"
            "        }\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"clips\": [\n"
            "    {\n"
            "      \"start\": 10\n"
            "    },\n"
            "    {}\n"
            "  ]\n"
            "}");
  EXPECT_EQ(entry_bytes(*zip, "LASMIG.txt"), make_package_readme("T"));
}

// The same package has to give identical archives on repeated writes and through both writers, the
// one taking media from memory and the one taking it from files.
TEST(WritePackage, SameServiceGivesSameBytesInMemoryAndOnDisk) {
  TempDataDir dir;
  ServicePackage package = sample_package();
  auto first = write_package(package);
  auto second = write_package(package);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);  // no clock is read

  std::vector<PackedFileSource> sources;
  for (const auto& file : package.media) {
    // The source file lies flat in the temporary folder under its bare name, while the packed path
    // keeps its media/ prefix. The two are independent, and only the packed path may show in the
    // archive.
    sources.push_back({file.path, dir.write(fs::path(file.path).filename().string(), file.bytes)});
  }
  auto target = dir / "paket.zinxz";
  ASSERT_TRUE(write_package_file(package.service, package.clips, sources, target));
  EXPECT_EQ(TempDataDir::read(target), *first);
  // The package file is in place and no temporary sibling is left beside it after a successful
  // write.
  EXPECT_FALSE(fs::exists(dir / ".paket.zinxz.tmp"));
}

// One path that cannot be packed fails the whole write instead of being dropped from the archive.
// The first half covers the in-memory writer with a path that climbs out of the package, the
// second the file writer with an empty path, which has an error of its own.
TEST(WritePackage, MediaPathThatDoesNotSanitiseFailsTheWrite) {
  TempDataDir dir;
  ServicePackage package = sample_package();
  package.media.push_back({"../utanför.jpg", "x"});
  auto zip = write_package(package);
  ASSERT_FALSE(zip);
  EXPECT_EQ(zip.error(), kBadPath);

  auto source = dir.write("x.jpg", "x");
  auto target = dir / "paket.zinxz";
  // An existing package under the target name, so the test can see that a failed write leaves the
  // earlier content in place.
  dir.write("paket.zinxz", "gammalt");
  auto written = write_package_file(package.service, package.clips, {{"", source}}, target);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), service_message("tom filsökväg i paketet"));
  EXPECT_EQ(TempDataDir::read(target), "gammalt");  // the old package is untouched
  EXPECT_FALSE(fs::exists(dir / ".paket.zinxz.tmp"));
}

// Packing and reading back keeps the service equal and the clips aligned with its four slides.
// Media comes back only in part: of the two packed files, the film is returned and the picture
// adds one to media_left_out.
TEST(ReadPackage, RoundTripFitsClipsToTheSlides) {
  ServicePackage package = sample_package();
  auto zip = write_package(package);
  ASSERT_TRUE(zip);
  auto read = read_package(*zip);
  ASSERT_TRUE(read) << display_text(read.error());
  EXPECT_EQ(read->service, package.service);
  // The film a slide shows is unpacked; the picture no slide shows stays packed, counted.
  EXPECT_EQ(read->media, std::vector<PackedFile>{package.media[0]});
  EXPECT_EQ(read->media_left_out, 1u);
  EXPECT_EQ(read->clips, (std::vector<PackageClip>{{}, {}, {10, std::nullopt}, {}}));
}

// Builds manifest JSON by hand so that tests can hold forms the writer would not produce.
// Arguments go in without escaping. Zero slides gives an empty items list; otherwise one item
// holds them all. The clips text is raw JSON, and the field is left out altogether when it is
// empty.
std::string manifest(std::string_view format, int slides, std::string_view clips) {
  std::string items;
  if (slides > 0) {
    items = R"({"id":"a","plugin":"custom","title":"A","slides":[)";
    for (int i = 0; i < slides; ++i) {
      items += std::string(i ? "," : "") + R"({"kind":"custom","title":"A","body":[]})";
    }
    items += "]}";
  }
  std::string text = R"({"format":")" + std::string(format) + R"(","title":"T","items":[)" + items + "]";
  if (!clips.empty()) text += R"(,"clips":)" + std::string(clips);
  return text + "}";
}

// A package manifest with one slide showing each of `sources`.
std::string showing(const std::vector<std::string>& sources) {
  // Sources are pasted in unescaped, so a caller who wants a backslash in the path has to pass the
  // JSON escape for it. An empty list gives an item without slides.
  std::string slides;
  for (const auto& source : sources) {
    slides += std::string(slides.empty() ? "" : ",") + R"({"kind":"images","title":"A","body":[],"source":")" + source +
              R"("})";
  }
  return R"({"format":"zintrax.package.v1","title":"T","items":[{"id":"a","plugin":"images","title":"A","slides":[)" +
         slides + "]}]}";
}

// After reading, there are as many clips as slides. With 3 slides, five clips lose the last two, a
// single clip is followed by two empty ones, and a missing clips field gives three empty ones.
// With no slides, even a given clip is dropped.
TEST(ReadPackage, ClipsAreFittedToTheSlideCount) {
  const struct {
    int slides;
    std::string_view clips;
    std::vector<PackageClip> expected;
  } cases[] = {
      {3, R"([{"start":1},{"end":2},{},{"start":4},{"start":5}])", {{1, {}}, {{}, 2}, {}}},
      {3, R"([{"start":1,"end":9}])", {{1, 9}, {}, {}}},
      {3, "", {{}, {}, {}}},
      {0, R"([{"start":1}])", {}},
      {1, R"([[7]])", {{7, {}}}},
      {1, R"([{"start":null,"end":4294967295}])", {{{}, 4294967295u}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clips);
    auto read = read_package(make_zip({{"gudstjanst.json", manifest("zintrax.package.v1", c.slides, c.clips)}}));
    ASSERT_TRUE(read) << display_text(read.error());
    EXPECT_EQ(read->clips, c.expected);
  }
}

// Decides by name what each entry is. The manifest is found in a folder and with backslashes, but
// only in lower case, while read-me names match in any case and in any folder. Backslashes in
// media paths come back as forward slashes.
TEST(ReadPackage, EntriesAreFoundSkippedOrTakenAsMedia) {
  // The format here is the service one, not the package one, and read_package accepts it as well.
  const std::string m = manifest("zintrax.service.v1", 1, "");
  const struct {
    std::string_view name;
    testing::Entries entries;
    std::vector<std::string> media;  // paths read as media
  } cases[] = {
      {"manifest in a folder", {{"paket/gudstjanst.json", m}}, {}},
      {"manifest with backslashes", {{"paket\\gudstjanst.json", m}}, {}},
      {"upper-case manifest is media", {{"GUDSTJANST.JSON", "x"}, {"gudstjanst.json", m}}, {"GUDSTJANST.JSON"}},
      {"read-me files are skipped",
       {{"readme.TXT", "x"}, {"underkatalog/Lasmig.txt", "x"}, {"LASMIG.md", "x"}, {"gudstjanst.json", m}},
       {"LASMIG.md"}},
      {"folders are skipped", {{"media/", ""}, {"gudstjanst.json", m}, {"media\\bild.jpg", "b"}}, {"media/bild.jpg"}},
      {"drive paths are returned as they are", {{"gudstjanst.json", m}, {"C:/x.jpg", "c"}}, {"C:/x.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_package(make_zip(c.entries));
    ASSERT_TRUE(read) << display_text(read.error());
    // No slide shows them: counted as media, left packed.
    EXPECT_TRUE(read->media.empty());
    EXPECT_EQ(read->media_left_out, c.media.size());
    EXPECT_EQ(read->service.title, "T");
    // Shown by a slide, each is read under its path.
    testing::Entries shown = c.entries;
    // The manifest goes by a different name in each case, so it is found by its content and
    // swapped for one whose slides show every expected media path.
    for (auto& [name, bytes] : shown) {
      if (bytes == m) bytes = showing(c.media);
    }
    auto read_shown = read_package(make_zip(shown));
    ASSERT_TRUE(read_shown) << display_text(read_shown.error());
    std::vector<std::string> media;
    for (const auto& file : read_shown->media) media.push_back(file.path);
    // The drive path comes back unchanged here because reading only hands it over as text.
    // Unpacking, which would write to it, refuses such a path in
    // NothingIsWrittenWhenAPathIsRefused.
    EXPECT_EQ(media, c.media);
  }
}

// A slide source shows the packed file whose path it is exactly, else the last one whose file
// name (or "media/" and file name) it is; only those are read, each packed name once.
TEST(ReadPackage, AnExactPathWinsAndEachPackedNameIsReadOnce) {
  // Each row gives the packed files, the slide sources, what is read and how many files stay
  // packed. In the first row three entries end up named media/a.jpg: the last one, holding 3, is
  // read, and the two earlier ones and other/a.jpg make up the 3 left out.
  const struct {
    std::string_view name;
    testing::Entries media;
    std::vector<std::string> sources;
    std::vector<std::pair<std::string, std::string>> read;  // path, bytes
    std::size_t left_out;
  } cases[] = {
      {"one path three times and a later file of the same name",
       {{"media/a.jp1", "1"}, {"media/a.jp2", "2"}, {"media/a.jpg", "3"}, {"other/a.jpg", "o"}},
       {"media/a.jpg"},
       {{"media/a.jpg", "3"}},
       3},
      {"a file name alone takes the last of that name",
       {{"x/a.jpg", "x"}, {"y/a.jpg", "y"}},
       {"a.jpg"},
       {{"y/a.jpg", "y"}},
       1},
      {"an exact path before a later file name",
       {{"a.jpg", "top"}, {"sub/a.jpg", "sub"}},
       {"a.jpg"},
       {{"a.jpg", "top"}},
       1},
      {"each slide its own file",
       {{"media/a.jpg", "m"}, {"other/a.jpg", "o"}},
       {"media/a.jpg", "other/a.jpg"},
       {{"media/a.jpg", "m"}, {"other/a.jpg", "o"}},
       0},
      // The manifest takes the text as it stands: two backslashes there are JSON for one.
      {"backslashes in a source", {{"media/b.png", "b"}}, {"media\\\\b.png"}, {{"media/b.png", "b"}}, 0},
      {"a source naming no packed file", {{"media/b.png", "b"}}, {"media/c.png"}, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The manifest comes first and the media follows in the order of the row, which decides which
    // file is the last of a name.
    testing::Entries entries = {{"gudstjanst.json", showing(c.sources)}};
    entries.insert(entries.end(), c.media.begin(), c.media.end());
    std::string zip = make_zip(entries);
    // The writer refuses a name twice: the archive gets its repeated names afterwards.
    testing::rename_entries(zip, "media/a.jp1", "media/a.jpg");
    // Rows without these names pass through unchanged, so the renaming can run for all of them.
    testing::rename_entries(zip, "media/a.jp2", "media/a.jpg");
    auto read = read_package(zip);
    ASSERT_TRUE(read) << display_text(read.error());
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& file : read->media) got.emplace_back(file.path, file.bytes);
    EXPECT_EQ(got, c.read);
    EXPECT_EQ(read->media_left_out, c.left_out);
  }
}

// Each row has one defect and the exact error it must give. Path checks cover all entries, not
// just those shown: the slide shows media/a.jpg, yet a bad path on a file no slide uses still
// refuses the package.
TEST(ReadPackage, HostileOrBrokenPackagesAreRefused) {
  // A slide has to show media/a.jpg, since a file that is not shown stays packed and its false
  // checksum or size would go unnoticed.
  const std::string m = showing({"media/a.jpg"});
  std::string crc = make_zip({{"gudstjanst.json", m}, {"media/a.jpg", std::string(4000, 'a')}});
  testing::patch_field(crc, "media/a.jpg", zx::testing::Field::Crc, 7);
  // Three million zeros compress to very little, and the header is then made to claim 100 bytes.
  // The claim fits the budget of 2000000, so the refusal has to come from counting bytes while
  // inflating.
  std::string bomb = make_zip({{"gudstjanst.json", m}, {"media/a.jpg", std::string(3000000, 0)}});
  testing::patch_field(bomb, "media/a.jpg", zx::testing::Field::Size, 100);
  const struct {
    std::string_view name;
    std::string zip;
    std::uint64_t budget;
    ServiceError error;
  } cases[] = {
      {"traversal", make_zip({{"gudstjanst.json", m}, {"../../etc/x.jpg", "x"}}), kUnpackBudget, kBadPath},
      {"dots inside a name", make_zip({{"gudstjanst.json", m}, {"media/a..b.jpg", "x"}}), kUnpackBudget, kBadPath},
      {"bomb with a lying size", bomb, 2000000, kTooLarge},
      {"damaged checksum",
       crc,
       kUnpackBudget,
       {ServiceError::Kind::Io, "en fil i zip-arkivet är skadad (fel kontrollsumma)"}},
      {"no manifest", make_zip({{"backup.json", m}}), kUnpackBudget, kNoManifest},
      {"manifest not text", make_zip({{"gudstjanst.json", "{\"format\":\"\xFF\"}"}}), kUnpackBudget,
       service_message("filen i paketet är inte giltig text")},
      {"not a zip", "PK\x03\x04 skräp", kUnpackBudget, {ServiceError::Kind::Zip, "filen är inget zip-arkiv"}},
      {"wrong format",
       make_zip({{"gudstjanst.json", manifest("zintrax.backup.v1", 0, "")}}),
       kUnpackBudget,
       {ServiceError::Kind::BadFormat, "zintrax.backup.v1"}},
      {"format in another case",
       make_zip({{"gudstjanst.json", manifest("Zintrax.package.v1", 0, "")}}),
       kUnpackBudget,
       {ServiceError::Kind::BadFormat, "Zintrax.package.v1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_package(c.zip, c.budget);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error) << display_text(read.error());
  }
}

// The service file is read into memory whole: one that declares, or inflates to, more than any
// real one is refused before (or as soon as) it passes the small-file cap, by every reader of
// packages, wherever the rest of the budget would have let it through.
TEST(ReadPackage, AHugeServiceFileIsRefusedBeforeItIsInflated) {
  const ServiceError too_large = service_message("«gudstjanst.json» i paketet är för stor (max 8 MB)");
  const std::string m = manifest("zintrax.package.v1", 0, "");
  // Declares 1 GiB (of which the archive holds a few bytes: it is refused from its header).
  std::string honest = make_zip({{"gudstjanst.json", m}, {"media/a.jpg", "a"}});
  // The declared size is one byte under the budget of 1 << 30 passed below, so the budget would
  // not stop it by this size alone. The error expected is the one for the service file's own cap.
  testing::patch_field(honest, "gudstjanst.json", zx::testing::Field::Size, 1073741823);
  // Declares a few bytes and holds 24 MiB of zeros.
  std::string lying = make_zip({{"gudstjanst.json", std::string(24 * 1024 * 1024, ' ')}});
  testing::patch_field(lying, "gudstjanst.json", zx::testing::Field::Size, 100);
  // Spaces after the JSON are valid whitespace, so padding changes the size without changing the
  // meaning. This manifest fills the cap exactly and must be read; the next is one byte longer and
  // must be refused.
  std::string at_cap = make_zip({{"gudstjanst.json", m + std::string(kLargestSmallEntry - m.size(), ' ')}});
  std::string past_cap = make_zip({{"gudstjanst.json", m + std::string(kLargestSmallEntry - m.size() + 1, ' ')}});
  for (const auto* zip : {&honest, &lying, &past_cap}) {
    auto read = read_package(*zip, 1 << 30);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), too_large);
  }
  // The archive with the oversized declaration goes through the other entry points too: reading a
  // file, reading only its service, and both unpacks. The target folder must not even be created.
  TempDataDir dir;
  const auto file = dir.write("honest.zinxz", honest);
  EXPECT_EQ(read_package_file(file).error(), too_large);
  EXPECT_EQ(read_package_file_service(file).error(), too_large);
  EXPECT_EQ(unpack_package_file_to_folder(file, dir.path() / "ut").error(), too_large);
  EXPECT_EQ(unpack_package_to_folder(honest, dir.path() / "ut").error(), too_large);
  EXPECT_FALSE(fs::exists(dir.path() / "ut"));
  auto read = read_package(at_cap);
  ASSERT_TRUE(read) << display_text(read.error());
}

// With a spool folder, every media file a slide shows is inflated into a file there, never into
// memory, whatever its size. The file is whole and private.
TEST(ReadPackage, MediaWaitsInTheSpoolFolder) {
  TempDataDir dir;
  const fs::path spool = dir.path() / "spool";
  fs::create_directories(spool);
  std::string film(kSpoolAbove + 1, '\0');
  // A pattern that repeats every 253 bytes. As that is no power of two, a block written twice,
  // dropped or misplaced by a power-of-two buffer would change the content, which a run of equal
  // bytes would hide.
  for (std::size_t i = 0; i < film.size(); ++i) film[i] = static_cast<char>(i * 7 % 253);
  const std::string zip = make_zip({{"gudstjanst.json", showing({"media/film.mp4", "media/a.jpg"})},
                                    {"media/film.mp4", film},
                                    {"media/a.jpg", "jpg"}});
  for (const bool on_disk : {false, true}) {
    SCOPED_TRACE(on_disk);
    const auto file = dir.write("p.zinxz", zip);
    auto read = on_disk ? read_package_file(file, spool) : read_package(zip, kUnpackBudget, spool);
    ASSERT_TRUE(read) << display_text(read.error());
    ASSERT_EQ(read->media.size(), 2u);
    EXPECT_EQ(read->media[0].path, "media/film.mp4");
    EXPECT_TRUE(read->media[0].bytes.empty());
    ASSERT_FALSE(read->media[0].spooled.empty());
    EXPECT_EQ(read->media[0].spooled.parent_path(), spool);
    // Compared inside EXPECT_TRUE so that a mismatch does not print the whole film to the log.
    EXPECT_TRUE(TempDataDir::read(read->media[0].spooled) == film);
    // Readable and writable by the owner alone.
    EXPECT_EQ(fs::status(read->media[0].spooled).permissions(), fs::perms(0600));
    EXPECT_TRUE(read->media[1].bytes.empty());
    ASSERT_FALSE(read->media[1].spooled.empty());
    EXPECT_EQ(TempDataDir::read(read->media[1].spooled), "jpg");
    // Empties the folder so that the second round cannot pass on files left by the first.
    fs::remove_all(spool);
    fs::create_directories(spool);
  }
}

// A missing field is reported where its object ends. The closing brace is the 43rd character of
// this one-line manifest, hence row 1, column 43.
TEST(ReadPackage, ManifestJsonErrorsAreJson) {
  auto read = read_package(make_zip({{"gudstjanst.json", R"({"format":"zintrax.package.v1","title":"T"})"}}));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, ServiceError::Kind::Json);
  EXPECT_EQ(display_text(read.error()), "ogiltig JSON: fältet «items» saknas (rad 1, kolumn 43)");
}

// Two marks in a row, so skipping just one would leave the JSON parser with a stray character in
// front.
TEST(ReadPackage, ByteOrderMarksBeforeTheManifestAreSkipped) {
  std::string m = "\xEF\xBB\xBF\xEF\xBB\xBF" + manifest("zintrax.package.v1", 0, "");
  auto read = read_package(make_zip({{"gudstjanst.json", m}}));
  ASSERT_TRUE(read) << display_text(read.error());
  EXPECT_EQ(read->service.title, "T");
}

// The two manifests differ only in the title and have the same length. A budget of exactly both
// sizes passes and one byte less fails, which shows that the first is charged although its content
// is discarded.
TEST(ReadPackage, LaterOfTwoManifestsWinsAndBothCountAgainstTheBudget) {
  std::string first = manifest("zintrax.package.v1", 0, "");
  std::string second = first;
  second.replace(second.find("\"T\""), 3, "\"U\"");
  // Written under a name that differs in its last letter, then renamed, since make_zip does not
  // take the same name twice.
  std::string zip = make_zip({{"gudstjanst.json", first}, {"gudstjanst.jsoX", second}});
  testing::rename_entries(zip, "gudstjanst.jsoX", "gudstjanst.json");
  auto read = read_package(zip, first.size() + second.size());
  ASSERT_TRUE(read) << display_text(read.error());
  EXPECT_EQ(read->service.title, "U");
  auto over = read_package(zip, first.size() + second.size() - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kTooLarge);
}

// The limit is inclusive. After the manifest, 1000 bytes remain and file a uses them all. File b
// then passes when empty, as it costs nothing, and fails with a single byte.
TEST(ReadPackage, EntryOfExactlyTheRemainingBudgetPassesThenOnlyEmptyEntries) {
  // Both files are shown by slides, so both are unpacked and charged.
  std::string m = showing({"a", "b"});
  std::uint64_t budget = m.size() + 1000;
  auto exact = read_package(make_zip({{"gudstjanst.json", m}, {"a", std::string(1000, 'a')}, {"b", ""}}), budget);
  ASSERT_TRUE(exact) << display_text(exact.error());
  EXPECT_EQ(exact->media.size(), 2u);
  auto over = read_package(make_zip({{"gudstjanst.json", m}, {"a", std::string(1000, 'a')}, {"b", "b"}}), budget);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kTooLarge);
}

// The answer depends on entry names alone: a manifest that is not even JSON counts, and one in
// upper case does not. Input that is too short or no archive gives false, not an error.
TEST(IsPackageZip, LooksForAManifestByName) {
  const std::string m = manifest("zintrax.package.v1", 0, "");
  const struct {
    std::string_view name;
    std::string bytes;
    bool is_package;
  } cases[] = {
      {"empty", "", false},
      {"one byte", "P", false},
      {"PK and garbage", "PK\x03\x04 inte en zip", false},
      {"backup only", make_zip({{"backup.json", "{}"}}), false},
      {"manifest", make_zip({{"media/a.jpg", "a"}, {"gudstjanst.json", "inte ens json"}}), true},
      {"manifest in a Windows folder", make_zip({{"paket\\gudstjanst.json", m}}), true},
      {"upper-case manifest", make_zip({{"GUDSTJANST.JSON", m}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_package_zip(c.bytes), c.is_package);
  }
}

// Both unpack forms (bytes in memory, package on disk) behave alike.
class Unpack : public ::testing::TestWithParam<bool> {
 protected:
  Result<fs::path, ServiceError> unpack(const std::string& zip, const fs::path& folder,
                                        std::uint64_t budget = kUnpackBudget) {
    if (!GetParam()) return unpack_package_to_folder(zip, folder, budget);
    fs::path file = source_.write("paket.zinxz", zip);
    return unpack_package_file_to_folder(file, folder, budget);
  }
  // The package file gets a folder of its own, apart from dir_, so that tests looking through the
  // unpacked folder meet only what the unpack left there.
  TempDataDir source_;
  TempDataDir dir_;
};

// Unpacking writes all media, including the picture no slide shows, unlike read_package, which
// would leave it packed. The path returned is that of the service file.
TEST_P(Unpack, RoundTripKeepsTheServiceByteForByte) {
  ServicePackage package = sample_package();
  auto zip = write_package(package);
  ASSERT_TRUE(zip);
  auto written = unpack(*zip, dir_ / "ut");
  ASSERT_TRUE(written) << display_text(written.error());
  EXPECT_EQ(*written, dir_ / "ut" / "gudstjanst.json");

  std::string service_file = TempDataDir::read(*written);
  EXPECT_EQ(service_file, serialize_service_file(new_service_file(package.service)));
  // A plain service file has no clips. That is why the repacking below takes clips and media from
  // the original package and only the service from disk.
  EXPECT_EQ(service_file.find("clips"), std::string::npos);
  EXPECT_EQ(TempDataDir::read(dir_ / "ut" / "LASMIG.txt"), make_package_readme(package.service.title));
  EXPECT_EQ(TempDataDir::read(dir_ / "ut" / "media" / "001-intro.mp4"), package.media[0].bytes);
  EXPECT_EQ(TempDataDir::read(dir_ / "ut" / "media" / "002-bild.jpg"), package.media[1].bytes);

  // The unpacked service file read back and packed again gives the same manifest.
  auto file = parse_service_file_json(service_file);
  ASSERT_TRUE(file) << display_text(file.error());
  auto service = check_service_format(*file);
  ASSERT_TRUE(service);
  EXPECT_EQ(*service, package.service);
  auto again = write_package(ServicePackage{*service, package.clips, package.media});
  ASSERT_TRUE(again);
  EXPECT_EQ(entry_bytes(*again, "gudstjanst.json"), entry_bytes(*zip, "gudstjanst.json"));
  // Equal archives, not just equal manifests: nothing in the service was lost or reordered on its
  // way through the folder.
  EXPECT_EQ(*again, *zip);
}

// Unpacking into a folder already in use overwrites the files the package brings and keeps the
// user's own. The backslash in the packed path must give a media folder with bild.jpg in it, not a
// file with a backslash in its name.
TEST_P(Unpack, ReplacesItsOwnFilesAndLeavesOthers) {
  dir_.write("gudstjanst.json", "gammal");
  dir_.write("LASMIG.txt", "gammal");
  dir_.write("egen.txt", "min");
  auto zip = write_package(ServicePackage{sample_service(), {}, {{"media\\bild.jpg", "ny"}}});
  ASSERT_TRUE(zip);
  ASSERT_TRUE(unpack(*zip, dir_.path()));
  EXPECT_NE(TempDataDir::read(dir_ / "gudstjanst.json"), "gammal");
  EXPECT_EQ(TempDataDir::read(dir_ / "LASMIG.txt"), make_package_readme("Gudstjänst 12 maj"));
  EXPECT_EQ(TempDataDir::read(dir_ / "egen.txt"), "min");
  EXPECT_EQ(TempDataDir::read(dir_ / "media" / "bild.jpg"), "ny");
  // Looks through subfolders too, as temporary files might otherwise linger beside the media.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << "leftover " << entry.path();
  }
}

// The folder is made as soon as the package has any media, even when that file lies at the top
// level, and is absent when there is none.
TEST_P(Unpack, MediaFolderExistsWheneverThereIsMedia) {
  auto with_media = write_package(ServicePackage{sample_service(), {}, {{"bild.jpg", "b"}}});
  auto without = write_package(ServicePackage{sample_service(), {}, {}});
  ASSERT_TRUE(with_media && without);
  ASSERT_TRUE(unpack(*with_media, dir_ / "med"));
  ASSERT_TRUE(unpack(*without, dir_ / "utan"));
  EXPECT_TRUE(fs::is_directory(dir_ / "med" / "media"));
  EXPECT_EQ(TempDataDir::read(dir_ / "med" / "bild.jpg"), "b");
  EXPECT_FALSE(fs::exists(dir_ / "utan" / "media"));
}

// The good media file comes before the bad path in each archive, so writing entries as they are
// met would leave it behind. The folder itself must be missing, which means that the paths are
// checked before anything is created. A name of dots alone reduces to nothing and gets the error
// for an empty path.
TEST_P(Unpack, NothingIsWrittenWhenAPathIsRefused) {
  const std::string m = manifest("zintrax.package.v1", 0, "");
  const struct {
    std::string_view name;
    std::string zip;
    ServiceError error;
  } cases[] = {
      {"drive path after a good one", make_zip({{"gudstjanst.json", m}, {"media/a.jpg", "a"}, {"C:/x.jpg", "x"}}),
       kBadPath},
      {"absolute path", make_zip({{"gudstjanst.json", m}, {"media/a.jpg", "a"}, {"/etc/x", "x"}}), kBadPath},
      {"colon in a name", make_zip({{"gudstjanst.json", m}, {"media/a.jpg", "a"}, {"a:b", "x"}}), kBadPath},
      {"nothing left of a name", make_zip({{"gudstjanst.json", m}, {"media/a.jpg", "a"}, {"./.", "x"}}),
       service_message("tom filsökväg i paketet")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path folder = dir_ / std::string(c.name);
    auto result = unpack(c.zip, folder);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(fs::exists(folder));
  }
}

// A link standing where the media folder belongs would lead writes outside the target, so the
// unpack fails. The service file must not be there either, as it would point to media that was
// never unpacked.
TEST_P(Unpack, NeverWritesThroughALinkInsideTheFolder) {
  TempDataDir outside;
  fs::create_directory_symlink(outside.path(), dir_ / "media");
  auto zip = write_package(ServicePackage{sample_service(), {}, {{"media/x.jpg", "x"}}});
  ASSERT_TRUE(zip);
  auto result = unpack(*zip, dir_.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ServiceError::Kind::Io);
  EXPECT_FALSE(fs::exists(outside / "x.jpg"));
  EXPECT_FALSE(fs::exists(dir_ / "gudstjanst.json"));
}

// Links in place of files are handled differently from a linked folder: the unpack succeeds, puts
// a regular file where the link was and leaves the link's target as it was. The read-me at the top
// level is covered along with the media.
TEST_P(Unpack, ALinkInPlaceOfAFileIsReplacedNotFollowed) {
  TempDataDir outside;
  auto victim = outside.write("viktig.txt", "orörd");
  fs::create_directory(dir_ / "media");
  fs::create_symlink(victim, dir_ / "media" / "x.jpg");
  fs::create_symlink(victim, dir_ / "LASMIG.txt");
  auto zip = write_package(ServicePackage{sample_service(), {}, {{"media/x.jpg", "x"}}});
  ASSERT_TRUE(zip);
  ASSERT_TRUE(unpack(*zip, dir_.path()));
  EXPECT_EQ(TempDataDir::read(victim), "orörd");
  EXPECT_FALSE(fs::is_symlink(dir_ / "media" / "x.jpg"));
  EXPECT_EQ(TempDataDir::read(dir_ / "media" / "x.jpg"), "x");
}

// Here the paths are fine and the fault shows only in the content or the total size. Even so, a
// good file earlier in the archive must not be written, so the whole package has to be found sound
// before the first file lands.
TEST_P(Unpack, RefusedPackageWritesNothing) {
  std::string crc = make_zip({{"gudstjanst.json", manifest("zintrax.package.v1", 0, "")},
                              {"media/a.jpg", std::string(4000, 'a')}});
  testing::patch_field(crc, "media/a.jpg", zx::testing::Field::Crc, 7);
  // A good media file first: it must not be written either.
  std::string crc_after_good = make_zip({{"gudstjanst.json", manifest("zintrax.package.v1", 0, "")},
                                         {"media/ok.jpg", "ok"},
                                         {"media/a.jpg", std::string(4000, 'a')}});
  testing::patch_field(crc_after_good, "media/a.jpg", zx::testing::Field::Crc, 7);
  const struct {
    std::string_view name;
    std::string zip;
    std::uint64_t budget;
  } cases[] = {
      {"no manifest", make_zip({{"media/a.jpg", "a"}}), kUnpackBudget},
      {"over the budget", make_zip({{"gudstjanst.json", manifest("zintrax.package.v1", 0, "")},
                                    {"media/a.jpg", std::string(5000, 'a')}}),
       4000},
      {"damaged media", crc, kUnpackBudget},
      {"over the budget after a good file",
       make_zip({{"gudstjanst.json", manifest("zintrax.package.v1", 0, "")},
                 {"media/ok.jpg", "ok"},
                 {"media/a.jpg", std::string(5000, 'a')}}),
       4000},
      {"damaged media after a good file", crc_after_good, kUnpackBudget},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path folder = dir_ / std::string(c.name);
    ASSERT_FALSE(unpack(c.zip, folder, c.budget));
    // The named files are checked, not the folder itself, so an empty folder left behind would not
    // fail this test.
    EXPECT_FALSE(fs::exists(folder / "gudstjanst.json"));
    EXPECT_FALSE(fs::exists(folder / "LASMIG.txt"));
    EXPECT_FALSE(fs::exists(folder / "media" / "ok.jpg"));
  }
}

// Names the two runs by their form, so a failure tells which way of unpacking broke.
INSTANTIATE_TEST_SUITE_P(Package, Unpack, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FromFile" : "FromBytes"; });

}  // namespace
}  // namespace zx::services

namespace zx::services {
namespace {

// The readers and unpackers return results with different value types. Reducing each to its error,
// or nothing on success, lets the budget test keep them in one list.
template <class R>
std::optional<ServiceError> error_of(const R& result) {
  if (result) return std::nullopt;
  return result.error();
}

// A service of `items` items of `slides_each` slides whose lines hold `line_bytes` bytes.
Service sized_service(std::size_t items, std::size_t slides_each, std::size_t line_bytes) {
  Service service;
  service.title = "Stor gudstjänst";
  for (std::size_t i = 0; i < items; ++i) {
    ServiceItem item{"item-" + std::to_string(i + 1), ServiceItemKind::Custom, "Punkt", std::nullopt, {}};
    for (std::size_t j = 0; j < slides_each; ++j)
      item.slides.push_back(text_slide("S", {std::string(line_bytes, 'a')}));
    service.items.push_back(std::move(item));
  }
  return service;
}

// A service brings into the running order at most what it holds (slides, items, text), whatever
// form it comes in: a package in memory or on disk, an unpack of either, a service file.
TEST(ServiceBudget, EveryFormOfAServiceIsRefusedPastTheRunningOrdersFigures) {
  // Ten bytes of body with a label as long as a whole slide's allowance, so only counting the
  // label can make it too large.
  Service labelled = sized_service(1, 1, 10);
  labelled.items[0].slides[0].label = std::string(kMostSlideText, 'v');
  const struct {
    std::string_view name;
    Service service;
    std::optional<std::string> refusal;
  } cases[] = {
      {"at the cap", sized_service(kMostRunningOrderSlides, 1, 400), std::nullopt},
      {"one item too many", sized_service(kMostRunningOrderSlides + 1, 0, 0),
       "gudstjänsten har för många punkter (max 5000)"},
      {"one slide too many", sized_service(1, kMostRunningOrderSlides + 1, 1),
       "gudstjänsten ger för många slides (max 5000)"},
      {"a slide over its text", sized_service(1, 1, kMostSlideText),
       "en slide i gudstjänsten har för mycket text (max 16 KB)"},
      {"a label counts as text", labelled, "en slide i gudstjänsten har för mycket text (max 16 KB)"},
      {"all slides over the text", sized_service(200, 1, 14 * 1024), "gudstjänsten har för mycket text (max 2560 KB)"},
  };
  TempDataDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Asks the check directly first, so a failure here points to the limits themselves and one
    // further down to a form that does not apply them.
    EXPECT_EQ(service_budget_refusal(c.service.items), c.refusal);
    std::size_t slides = 0;
    for (const auto& item : c.service.items) slides += item.slides.size();
    // Writing succeeds for every row, refused ones included: the limits apply when a service is
    // taken in, not when it is packed.
    auto zip = write_package(ServicePackage{c.service, std::vector<PackageClip>(slides), {}});
    ASSERT_TRUE(zip);
    const fs::path file = dir.write(std::string(c.name) + ".zinxz", *zip);
    const std::string service_file = serialize_service_file(new_service_file(c.service));
    const std::vector<std::pair<std::string_view, std::optional<ServiceError>>> forms = {
        {"package", error_of(read_package(*zip))},
        {"package file", error_of(read_package_file(file))},
        {"unpack", error_of(unpack_package_to_folder(*zip, dir / (std::string(c.name) + "-ut")))},
        {"unpack file", error_of(unpack_package_file_to_folder(file, dir / (std::string(c.name) + "-fil")))},
        {"service file", error_of(load_service_bytes(service_file))},
    };
    for (const auto& [form, error] : forms) {
      SCOPED_TRACE(form);
      if (c.refusal) {
        ASSERT_TRUE(error);
        // Compares the text shown to the user, which must be the same whichever form the service
        // came in.
        EXPECT_EQ(display_text(*error), *c.refusal);
      } else {
        EXPECT_FALSE(error) << (error ? display_text(*error) : "");
      }
    }
    // A refused unpack writes nothing.
    if (c.refusal) {
      EXPECT_FALSE(fs::exists(dir / (std::string(c.name) + "-ut") / "gudstjanst.json"));
    }
  }
}

}  // namespace
}  // namespace zx::services
