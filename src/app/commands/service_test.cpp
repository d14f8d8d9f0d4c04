// The `service` commands end to end through the built program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "app/commands/command_fixture.h"
#include "app/commands/service.h"
#include "app/commands/service_files.h"
#include "app/commands/song_files_fixture.h"
#include "core/testing/zip_fixtures.h"
#include "songs/library.h"
#include "services/package.h"
#include "services/service.h"

namespace zx::app::commands {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Only John 3:16 and 3:17 exist here, so any other chapter is a valid reference without verses,
// and a reference to the whole chapter gives exactly two.
constexpr std::string_view kSwedishModule =
    R"({"id":"sv","name":"Svenska","verses":[)"
    R"({"book":"john","chapter":3,"verse":16,"text":"Ty så älskade Gud världen"},)"
    R"({"book":"john","chapter":3,"verse":17,"text":"Gud sände inte sin Son"}]})";
constexpr std::string_view kEnglishModule =
    R"({"id":"en","name":"English","verses":[{"book":"john","chapter":3,"verse":16,"text":"For God so loved"}]})";

// A Zintra service document: a theme and two items, three slides in all.
constexpr std::string_view kZintraDocument = R"([{"zintra_core": {"service-theme": "Påsk"}},
  {"serviceitem": {"header": {"name": "custom", "title": "Hälsning"},
                   "data": [{"raw_slide": "Ett"}, {"raw_slide": "Två"}]}},
  {"serviceitem": {"header": {"name": "songs", "title": "Psalm", "footer": ["Författare"]},
                   "data": [{"raw_slide": "Vers", "verseTag": "V1"}]}}])";

// Texts are pasted in without JSON escaping, so titles must hold no quotes or backslashes. The
// result is compact, unlike the indented text the program saves, which makes a rewritten file
// differ from the original byte for byte.
std::string service_json(std::string_view title, std::string_view items) {
  return R"({"format":"zintrax.service.v1","title":")" + std::string(title) + R"(","items":[)" +
         std::string(items) + "]}";
}

// The plugin name serves both as the item's plugin and as each slide's kind. Zero slides gives an
// empty list, and the comma goes before every slide but the first, since JSON allows no trailing
// one.
std::string item_json(std::string_view id, std::string_view plugin, std::string_view title, int slides) {
  std::string text = R"({"id":")" + std::string(id) + R"(","plugin":")" + std::string(plugin) + R"(","title":")" +
                     std::string(title) + R"(","notes":null,"slides":[)";
  for (int i = 0; i < slides; ++i) {
    if (i > 0) text += ",";
    text += R"({"kind":")" + std::string(plugin) + R"(","title":"t","body":["rad"]})";
  }
  return text + "]}";
}

// A failed read is recorded with its error text and gives an empty service, so the test goes on;
// callers check the number of items with ASSERT before they index into them.
services::Service read_service(const std::filesystem::path& file) {
  auto service = read_service_file(file);
  EXPECT_TRUE(service.has_value()) << (service ? "" : services::display_text(service.error()));
  return service ? *service : services::Service{};
}

// Adds nothing to CommandFixture; it gives these tests their suite name.
class ServiceCommands : public CommandFixture {};

// The whole file is compared, so the indentation, the order of the keys, the empty list on one
// line and the lack of a final newline are all fixed.
TEST_F(ServiceCommands, NewWritesAnEmptyServiceFile) {
  auto result = run({"service", "new", "--title", "Söndag 3 advent", "--out", "s.json"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "skapade s.json\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read(path("s.json")),
            "{\n  \"format\": \"zintrax.service.v1\",\n  \"title\": \"Söndag 3 advent\",\n  \"items\": []\n}");
}

TEST_F(ServiceCommands, NewIntoAMissingFolderFailsAndWritesNothing) {
  auto result = run({"service", "new", "--title", "X", "--out", "saknas/s.json"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  // A failed save has the same Io kind as a failed read, so the message starts with the words
  // about reading here too.
  EXPECT_THAT(result.err, StartsWith("fel: kunde inte läsa tjänstefil: "));
  // The parent folder is not created on the way to the failure.
  EXPECT_FALSE(std::filesystem::exists(path("saknas")));
}

// Items are numbered from 1 and show their plugin name and slide count. The word "slides" stays
// the same for a count of 1, and an empty service prints its title alone. A byte-order mark before
// the JSON is skipped and does not reach the title.
TEST_F(ServiceCommands, ListPrintsTitleAndNumberedItems) {
  const struct {
    const char* name;
    std::string content;
    std::string out;
  } cases[] = {
      {"empty", service_json("Tom", ""), "Tom\n"},
      {"items",
       service_json("Högmässa", item_json("song-1", "songs", "Härlig är jorden", 3) + "," +
                                    item_json("bible-2", "bibles", "Joh 3:16", 1) + "," +
                                    item_json("x", "presentations", "Bilder", 0)),
       "Högmässa\n1. [songs] Härlig är jorden (3 slides)\n2. [bibles] Joh 3:16 (1 slides)\n"
       "3. [presentations] Bilder (0 slides)\n"},
      {"byte-order mark", "\xEF\xBB\xBF" + service_json("Med BOM", ""), "Med BOM\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("list.json", c.content);
    auto result = run({"service", "list", "list.json"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

// Three stages refuse in turn: the bytes must be UTF-8, the text must be JSON, and the format must
// be a known one. Only the start of each message is compared, because the JSON error goes on with
// details from the parser.
TEST_F(ServiceCommands, ListRefusesWhatIsNotAService) {
  const struct {
    const char* name;
    std::string content;
    std::string err;
  } cases[] = {
      {"other format", R"({"format":"annat.v9","title":"T","items":[]})", "fel: okänt tjänsteformat: annat.v9\n"},
      {"broken JSON", "{\"format\":", "fel: ogiltig JSON: "},
      {"not UTF-8", "\xFF\xFE{}", "fel: ogiltig UTF-8 i tjänstefil\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("bad.json", c.content);
    auto result = run({"service", "list", "bad.json"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith(c.err));
  }
  // A file that cannot be read gets its own wording, apart from the content errors above.
  auto missing = run({"service", "list", "saknas.json"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.err, StartsWith("fel: kunde inte läsa tjänstefil: "));
}

TEST_F(ServiceCommands, AddBibleAppendsPassageItems) {
  write("sv.json", std::string(kSwedishModule));
  write("en.json", std::string(kEnglishModule));
  write("s.json", service_json("Gudstjänst", ""));

  auto chapter = run({"service", "add-bible", "s.json", "Joh 3", "--module", "sv.json"});
  EXPECT_EQ(chapter.exit_code, 0) << chapter.err;
  // A reference without verses covers 1 to 65535, which works as "to the end of the chapter". The
  // open range is printed and saved as the title, although the module has only verses 16 and 17.
  EXPECT_EQ(chapter.out, "lade till Joh 3:1-65535\n");
  // The book is typed in lower case and comes back as "Joh", so the title is built from the parsed
  // reference and not from the argument.
  auto parallel = run({"service", "add-bible", "s.json", "joh 3:16", "--module", "sv.json", "--module", "en.json"});
  EXPECT_EQ(parallel.exit_code, 0) << parallel.err;
  EXPECT_EQ(parallel.out, "lade till Joh 3:16\n");

  auto service = read_service(path("s.json"));
  ASSERT_EQ(service.items.size(), 2u);
  EXPECT_EQ(service.title, "Gudstjänst");
  EXPECT_EQ(service.items[0].id, "bible-1");
  EXPECT_EQ(service.items[0].plugin, services::ServiceItemKind::Bibles);
  EXPECT_EQ(service.items[0].title, "Joh 3:1-65535");
  EXPECT_EQ(service.items[0].notes, std::nullopt);
  ASSERT_EQ(service.items[0].slides.size(), 1u);
  // Each verse is one body line that starts with its number; two short verses share a slide.
  EXPECT_EQ(service.items[0].slides[0].body,
            (std::vector<std::string>{"16 Ty så älskade Gud världen", "17 Gud sände inte sin Son"}));
  EXPECT_EQ(service.items[1].id, "bible-2");
  ASSERT_EQ(service.items[1].slides.size(), 1u);
  // Two modules give one slide with a column for each, in place of a second item or slide.
  EXPECT_EQ(service.items[1].slides[0].columns.size(), 2u);
}

// A whole chapter is laid out as the live side lays a passage out: by the theme's lines per slide
// of the data folder (beside the program, or ZINTRA_DATA), and by the character budget without
// one, never as one slide of every verse.
TEST_F(ServiceCommands, AddBibleSplitsAWholeChapterIntoSlides) {
  // Forty verses of nearly equal length, so that the number of slides depends on the layout rule
  // and not on uneven texts.
  std::string module = R"({"id":"sv","name":"Svenska","verses":[)";
  for (int v = 1; v <= 40; ++v) {
    module += std::string(v > 1 ? "," : "") + R"({"book":"ps","chapter":119,"verse":)" + std::to_string(v) +
              R"(,"text":"Saliga är de som vandrar i Herrens lag, vers )" + std::to_string(v) + "\"}";
  }
  write("sv.json", module + "]}");
  const auto theme = [](int lines) {
    return R"({"background":"#000000","text":"#ffffff","accent":"#c9a227","font":"serif","lines_per_slide":)" +
           std::to_string(lines) + "}";
  };
  // The two themes differ in lines per slide, so the slide count tells which folder was used: 4
  // beside the program, 6 in the folder that the variable names.
  write("bin/voved-data/theme.json", theme(4));
  write("annan/theme.json", theme(6));
  // Creates the folder "tom" without a theme in it. Setting ZINTRA_DATA to it also shows that the
  // theme beside the program is not used as a fallback.
  write("tom/.keep", "");
  // 40 verses at 4 a slide make 10 slides. At 6 a slide they make 6 full slides and one of 4, so
  // 7. Without a theme the character budget lets at most 9 of these verses share a slide, which
  // gives 5.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::size_t slides;
    std::size_t most_lines;
  } cases[] = {
      {"theme beside the program", {}, 10, 4},
      {"theme of ZINTRA_DATA", {{"ZINTRA_DATA", "annan"}}, 7, 6},
      {"no theme: the character budget", {{"ZINTRA_DATA", "tom"}}, 5, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from an empty service; otherwise the items of earlier cases would pile up
    // and the count of 1 below would fail.
    write("s.json", service_json("G", ""));
    auto result = run({"service", "add-bible", "s.json", "Ps 119", "--module", "sv.json"}, c.env);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "lade till Ps 119:1-65535\n");
    const auto service = read_service(path("s.json"));
    ASSERT_EQ(service.items.size(), 1u);
    EXPECT_EQ(service.items[0].title, "Ps 119:1-65535");
    const auto& slides = service.items[0].slides;
    EXPECT_EQ(slides.size(), c.slides);
    // The sum shows that no verse is lost or repeated at a slide break, and the maximum that at
    // least one slide is filled to the limit and none goes past it.
    std::size_t verses = 0;
    std::size_t most = 0;
    for (const auto& slide : slides) {
      verses += slide.body.size();
      most = std::max(most, slide.body.size());
    }
    EXPECT_EQ(verses, 40u);
    EXPECT_EQ(most, c.most_lines);
    // Stops here on an empty list, since front() and back() on an empty vector are undefined.
    ASSERT_FALSE(slides.empty());
    // Together with the sum, the first and last lines show that the chapter runs in order from 1
    // to 40 across the slides.
    EXPECT_EQ(slides.front().body.front(), "1 Saliga är de som vandrar i Herrens lag, vers 1");
    EXPECT_EQ(slides.back().body.back(), "40 Saliga är de som vandrar i Herrens lag, vers 40");
  }
}

TEST_F(ServiceCommands, AddBibleRefusalsLeaveTheServiceUnchanged) {
  write("sv.json", std::string(kSwedishModule));
  // The same module with a byte-order mark in front. A service file may start with one, but a
  // Bible module is refused as invalid JSON.
  write("bom.json", "\xEF\xBB\xBF" + std::string(kSwedishModule));
  const std::string original = service_json("G", item_json("song-1", "songs", "S", 1));
  // The cases fail at different steps: the reference cannot be parsed, the book is unknown, a
  // module cannot be read or parsed, or the passage is empty. In the case of the missing module
  // the first one is good, so one bad module stops the whole command.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"no verse", {"Joh 4", "--module", "sv.json"}, "fel: hittade inga verser för Joh 4:1-65535\n"},
      {"unknown book", {"Xyz 1:1", "--module", "sv.json"}, "fel: okänd bibelbok: Xyz\n"},
      {"bad reference", {"Joh x", "--module", "sv.json"}, "fel: kunde inte tolka bibelreferens: "},
      {"missing module", {"Joh 3:16", "--module", "sv.json", "--module", "saknas.json"},
       "fel: kunde inte läsa bibelmodul: "},
      {"module with byte-order mark", {"Joh 3:16", "--module", "bom.json"}, "fel: ogiltig JSON: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("s.json", original);
    std::vector<std::string> args{"service", "add-bible", "s.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = run(args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith(c.err));
    // Compared byte for byte: even saving the same content again would show, because the program's
    // own text is indented and this one is not.
    EXPECT_EQ(read(path("s.json")), original);
  }
}

// An added item never takes the id of an item still in the service, also after a removal.
TEST_F(ServiceCommands, AddedItemIdsStayUnique) {
  write("sv.json", std::string(kSwedishModule));
  // One item is left and its number is 2, as if "song-1" had been removed. Counting items alone
  // would give 2 again; the highest number gives 3, and numbers are shared between prefixes.
  write("s.json", service_json("G", item_json("song-2", "songs", "Kvar", 1)));
  auto result = run({"service", "add-bible", "s.json", "Joh 3:16", "--module", "sv.json"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  auto service = read_service(path("s.json"));
  ASSERT_EQ(service.items.size(), 2u);
  EXPECT_EQ(service.items[1].id, "bible-3");
}

// Runs the command twice on the same file, so the second add has to read what the first one saved
// and append after it.
TEST_F(ServiceCommands, AddSongAppendsSongItems) {
  write("song.xml", kSongXml);
  write("bare.xml", kBareSongXml);
  write("s.json", service_json("G", ""));
  auto first = run({"service", "add-song", "s.json", "song.xml"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "lade till sång «Härlig är jorden»\n");
  auto second = run({"service", "add-song", "s.json", "bare.xml"});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  // The bare song file leads to the title "Untitled", which is used both in the output and as the
  // item's title.
  EXPECT_EQ(second.out, "lade till sång «Untitled»\n");

  auto service = read_service(path("s.json"));
  ASSERT_EQ(service.items.size(), 2u);
  EXPECT_EQ(service.items[0].id, "song-1");
  EXPECT_EQ(service.items[0].plugin, services::ServiceItemKind::Songs);
  EXPECT_EQ(service.items[0].title, "Härlig är jorden");
  EXPECT_EQ(service.items[0].notes, std::nullopt);
  EXPECT_EQ(service.items[0].slides.size(), 3u);
  EXPECT_EQ(service.items[1].id, "song-2");
  EXPECT_EQ(service.items[1].title, "Untitled");
}

TEST_F(ServiceCommands, AddSongRefusalsLeaveTheServiceUnchanged) {
  write("song.xml", kSongXml);
  write("other.xml", "<html/>");
  const std::string original = service_json("G", "");
  // A missing song and a missing service are worded differently ("fil" and "tjänstefil"), so the
  // message tells which of the two arguments was wrong.
  const struct {
    const char* name;
    std::string service;
    std::string song;
    std::string err;
  } cases[] = {
      {"missing song", "s.json", "saknas.xml", "fel: kunde inte läsa fil: "},
      {"not a song", "s.json", "other.xml", "fel: saknar <song>-rot\n"},
      {"missing service", "saknas.json", "song.xml", "fel: kunde inte läsa tjänstefil: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("s.json", original);
    auto result = run({"service", "add-song", c.service, c.song});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith(c.err));
    EXPECT_EQ(read(path("s.json")), original);
  }
  // Adding to a service that does not exist must not create it.
  EXPECT_FALSE(std::filesystem::exists(path("saknas.json")));
}

// The add commands save the service back as a service file: a package whose media or clip
// times that save would drop is refused and stays as it was; one without them is extended.
TEST_F(ServiceCommands, AddingToAPackageNeverDropsItsMedia) {
  write("song.xml", kSongXml);
  write("sv.json", std::string(kSwedishModule));
  services::Service service;
  service.title = "Paket";
  services::ServiceItem film;
  film.id = "media-1";
  film.plugin = services::ServiceItemKind::Media;
  film.title = "Film";
  // One slide, so each package below carries one clip entry; in the first and the last that entry
  // is empty and holds no times.
  film.slides.resize(1);
  film.notes = std::nullopt;
  service.items.push_back(film);
  // The film is in the package although no slide names it, and that alone is enough for the
  // refusal.
  services::ServicePackage with_media{service, {{}}, {{"media/film.mp4", "film"}}};
  // No media here, only a clip running from 2 to 9, so the two reasons for refusing are tested
  // apart.
  services::ServicePackage with_clip{service, {{std::uint32_t{2}, std::uint32_t{9}}}, {}};
  services::ServicePackage plain{service, {{}}, {}};
  const struct {
    const char* name;
    const services::ServicePackage* package;
    bool refused;
  } packages[] = {{"media", &with_media, true}, {"clip times", &with_clip, true}, {"neither", &plain, false}};
  const std::vector<std::vector<std::string>> commands = {
      {"service", "add-song", "p.zinxz", "song.xml"},
      {"service", "add-bible", "p.zinxz", "Joh 3:16", "--module", "sv.json"},
  };
  // Three packages times two commands. The package is written anew for every run, because an
  // accepted add replaces the file and the next command would otherwise start from the extended
  // one.
  for (const auto& c : packages) {
    for (const auto& args : commands) {
      SCOPED_TRACE(std::string(c.name) + " " + args[1]);
      auto bytes = services::write_package(*c.package);
      ASSERT_TRUE(bytes.has_value());
      write("p.zinxz", *bytes);
      auto result = run(args);
      if (c.refused) {
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "fel: «p.zinxz» är ett paket med mediafiler eller klipptider som skulle gå förlorade om det "
                  "sparades som tjänstefil — packa upp det med service unpack och lägg till i gudstjanst.json\n");
        EXPECT_EQ(read(path("p.zinxz")), *bytes);
      } else {
        EXPECT_EQ(result.exit_code, 0) << result.err;
        // The film and the added item. The file keeps its package name while now holding service
        // text, and it still reads back, so its kind is taken from the content and not from the
        // ending.
        EXPECT_EQ(read_service(path("p.zinxz")).items.size(), 2u);
      }
    }
  }
}

// Saving a Zintra service back would replace the Zintra original with the system's own JSON:
// the add commands refuse it and leave the file as it was.
TEST_F(ServiceCommands, AddingToAZintraServiceIsRefused) {
  write("song.xml", kSongXml);
  write("sv.json", std::string(kSwedishModule));
  // Opening the library at a path where nothing exists creates it, so no fixture file is needed.
  auto library = songs::open_song_library(path("library.sqlite"));
  ASSERT_TRUE(library.has_value());
  songs::StoredSong stored;
  stored.song.titles = {"Härlig är jorden"};
  stored.song.verses = {{"v1", std::nullopt, {"Härlig är jorden"}}};
  // Inserting sets the id on the song passed in; the command line below uses it, so this must come
  // first.
  ASSERT_TRUE(songs::insert_song(*library, stored).has_value());
  // The text form has a byte-order mark and a line break before the JSON, and the other is a zip
  // with a single service entry. Both must be recognised as Zintra files for the refusal to apply.
  const struct {
    const char* file;
    std::string bytes;
  } files[] = {
      {"t.zpj", "\xEF\xBB\xBF\n" + std::string(kZintraDocument)},
      {"t.zpk", zx::testing::make_zip({{"service_data.zpj", std::string(kZintraDocument)}})},
  };
  for (const auto& f : files) {
    const std::vector<std::vector<std::string>> commands = {
        {"service", "add-song", f.file, "song.xml"},
        {"service", "add-library-song", f.file, "--library", "library.sqlite", "--id", std::to_string(stored.id)},
        {"service", "add-bible", f.file, "Joh 3:16", "--module", "sv.json"},
    };
    // Each add command has its own song or passage ready and valid, so the Zintra check is the
    // only thing that can stop it.
    for (const auto& args : commands) {
      SCOPED_TRACE(std::string(f.file) + " " + args[1]);
      write(f.file, f.bytes);
      auto result = run(args);
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "fel: «" + std::string(f.file) +
                                "» är en tjänst från Zintra som skulle skrivas över om den sparades som tjänstefil — "
                                "importera den med service import-zintra och lägg till i den nya filen\n");
      EXPECT_EQ(read(path(f.file)), f.bytes);
    }
  }
}

// Despite its name the command takes all the readable kinds: own JSON, a package, and both Zintra
// forms.
TEST_F(ServiceCommands, ImportZintraSavesAnyServiceFileAsAServiceFile) {
  write("s.json", service_json("Högmässa", item_json("song-1", "songs", "A", 2) + "," +
                                               item_json("bible-2", "bibles", "Joh 3:16", 1)));
  services::ServicePackage package;
  package.service.title = "Paket";
  package.media.push_back({"media/bild.png", "png"});
  auto bytes = services::write_package(package);
  ASSERT_TRUE(bytes.has_value());
  write("p.zinxz", *bytes);

  write("tjanst.zpj", std::string(kZintraDocument));
  // The entry name has a folder with a Windows backslash; the service entry must be found behind
  // it.
  write("tjanst.zpk", zx::testing::make_zip({{"Service\\service_data.zpj", std::string(kZintraDocument)}}));

  // The counts follow from the inputs: 2 and 1 slides make 3 for the own file, and two custom
  // slides and one song verse make 3 for Zintra. The package has no items, and its picture is left
  // out without a warning.
  const struct {
    std::string file;
    std::string out;
  } cases[] = {
      {"s.json", "importerade «Högmässa» (2 punkter, 3 slides) till ut.json\n"},
      {"p.zinxz", "importerade «Paket» (0 punkter, 0 slides) till ut.json\n"},
      {"tjanst.zpj", "importerade «Zintra-tjänst (Påsk)» (2 punkter, 3 slides) till ut.json\n"},
      {"tjanst.zpk", "importerade «Zintra-tjänst (Påsk)» (2 punkter, 3 slides) till ut.json\n"},
  };
  // The cases share one target, so from the second on the import also has to replace an existing
  // file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto result = run({"service", "import-zintra", c.file, "--out", "ut.json"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    // The expected text comes from reading the source with the same reader and serialising it, so
    // the test shows that the command adds and loses nothing on the way; the printed counts guard
    // the reading itself.
    EXPECT_EQ(read(path("ut.json")), services::serialize_service_file(services::new_service_file(
                                         read_service(path(c.file)))));
  }
}

// Covers a source that cannot be read, one that is no service, and a target in a folder that does
// not exist. The last two messages are compared only by their common "fel: " prefix.
TEST_F(ServiceCommands, ImportZintraRefusalsWriteNothing) {
  write("text.zpj", "inte en tjänst");
  write("s.json", service_json("T", ""));
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"missing file", {"saknas.zpk", "--out", "ut.json"}, "fel: kunde inte läsa tjänstefil: "},
      {"not a service", {"text.zpj", "--out", "ut.json"}, "fel: "},
      {"missing folder", {"s.json", "--out", "saknas/ut.json"}, "fel: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"service", "import-zintra"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = run(args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith(c.err));
    EXPECT_FALSE(std::filesystem::exists(path("ut.json")));
  }
}

TEST_F(ServiceCommands, AddLibrarySongNamesTheCcliNumberWhenThereIsOne) {
  auto library = songs::open_song_library(path("library.sqlite"));
  ASSERT_TRUE(library.has_value());
  songs::StoredSong with_ccli;
  with_ccli.song.titles = {"Härlig är jorden"};
  with_ccli.song.ccli = "22025";
  with_ccli.song.verses = {{"v1", std::nullopt, {"Härlig är jorden"}}};
  // Copied before the first insert, so the second song does not carry over the id that inserting
  // gives the first.
  songs::StoredSong without = with_ccli;
  without.song.titles = {"Egen sång"};
  without.song.ccli.reset();
  ASSERT_TRUE(songs::insert_song(*library, with_ccli).has_value());
  ASSERT_TRUE(songs::insert_song(*library, without).has_value());
  // The service already has "bible-1", so the first added song becomes "song-2" and the next
  // "song-3".
  write("s.json", service_json("G", item_json("bible-1", "bibles", "Joh 3:16", 1)));

  auto first = run({"service", "add-library-song", "s.json", "--library", "library.sqlite", "--id",
                    std::to_string(with_ccli.id)});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  // The CCLI number is named only when the song has one; the second song, with the number cleared,
  // gets the plain line.
  EXPECT_EQ(first.out, "lade till sång «Härlig är jorden» (CCLI 22025 hämtad från biblioteket)\n");
  auto second = run({"service", "add-library-song", "s.json", "--library", "library.sqlite", "--id",
                     std::to_string(without.id)});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "lade till sång «Egen sång»\n");

  auto service = read_service(path("s.json"));
  ASSERT_EQ(service.items.size(), 3u);
  EXPECT_EQ(service.items[1].id, "song-2");
  EXPECT_EQ(service.items[1].slides.size(), 1u);
  // The number follows the song onto its slide, so it is saved in the service and not just
  // printed.
  EXPECT_EQ(service.items[1].slides[0].ccli, "22025");
  EXPECT_EQ(service.items[2].id, "song-3");

  // Taken after the two successful adds, so the unknown id is tested against a file the program
  // wrote itself.
  const std::string before = read(path("s.json"));
  auto missing = run({"service", "add-library-song", "s.json", "--library", "library.sqlite", "--id", "99"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "fel: ingen sång med id 99\n");
  EXPECT_EQ(read(path("s.json")), before);
}

// Calls next_item_id directly with ids that are awkward to produce through the commands.
TEST(NextItemId, CountsPastItemsAndHighestNumber) {
  auto service_of = [](std::vector<std::string> ids) {
    services::Service service;
    for (auto& id : ids) service.items.push_back(services::ServiceItem{.id = std::move(id), .title = {}, .notes = {}, .slides = {}});
    return service;
  };
  // No items gives 0 + 1. "song-2" alone gives 3 although the count is 1, and "bible-7" beats a
  // count of 2 and gives 8. In the last row no id has a usable number: no dash, nothing after it,
  // a letter after it, or more digits than 64 bits can hold. The count of 4 then decides, giving
  // 5.
  const struct {
    std::vector<std::string> ids;
    std::string_view prefix;
    std::string next;
  } cases[] = {
      {{}, "song", "song-1"},
      {{"song-1", "bible-2", "custom-3"}, "song", "song-4"},
      {{"song-2"}, "song", "song-3"},
      {{"bible-7", "song-1"}, "bible", "bible-8"},
      {{"a", "b-", "c-x1", "d-99999999999999999999999"}, "song", "song-5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next);
    EXPECT_EQ(next_item_id(service_of(c.ids), c.prefix), c.next);
  }
}

TEST_F(ServiceCommands, PackNamesTheFileAfterTheTitleAndReadsBack) {
  // Without --out the name is made from the title: lower case, "ö" as "o", and hyphens for spaces.
  // "!!!" leaves nothing to build a name from, so "gudstjanst" is used. A given --out is taken as
  // it stands.
  const struct {
    std::string title;
    std::vector<std::string> out;
    std::string file;
  } cases[] = {
      {"Söndag 3 advent", {}, "sondag-3-advent.zinxz"},
      {"!!!", {}, "gudstjanst.zinxz"},
      {"Annat", {"--out", "eget.zinxz"}, "eget.zinxz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write("s.json", service_json(c.title, item_json("song-1", "songs", "S", 2)));
    std::vector<std::string> args{"service", "pack", "s.json"};
    args.insert(args.end(), c.out.begin(), c.out.end());
    auto result = run(args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    ASSERT_TRUE(std::filesystem::exists(path(c.file)));
    // The printed size must be that of the finished file on disk, so it is measured here and not
    // written as a constant.
    const auto size = std::filesystem::file_size(path(c.file));
    EXPECT_EQ(result.out, "skrev " + c.file + " (1 punkter, 0 mediafiler, " + std::to_string(size) + " byte)\n");
    EXPECT_EQ(result.err, "");
    auto package = services::read_package(read(path(c.file)));
    ASSERT_TRUE(package.has_value());
    EXPECT_EQ(package->service.title, c.title);
    EXPECT_EQ(package->service.items.size(), 1u);
    // The service file has no clip times, yet the package gets one clip entry for each of its two
    // slides.
    EXPECT_EQ(package->clips.size(), 2u);
  }
}

// A package carries its media on; one above the mail limit gets the warning after the line.
TEST_F(ServiceCommands, PackOfALargePackageWarnsOnStandardError) {
  services::ServicePackage package;
  package.service.title = "Stor";
  // A fixed seed gives the same bytes on every run. Random data hardly compresses, so the package
  // stays above the limit; a film of zeros could shrink far below it and no warning would come.
  std::mt19937 random(7);
  std::string film(kMailSizeLimit + 1024, '\0');
  for (auto& byte : film) byte = static_cast<char>(random());
  package.media.push_back({"media/film.mp4", std::move(film)});
  package.media.push_back({"media/bild.png", "png"});
  auto bytes = services::write_package(package);
  ASSERT_TRUE(bytes.has_value());
  write("in.zinxz", *bytes);

  auto result = run({"service", "pack", "in.zinxz", "--out", "ut.zinxz"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const auto size = std::filesystem::file_size(path("ut.zinxz"));
  // Confirms that the input really passes the limit, so that the check of the warning below means
  // something.
  EXPECT_GT(size, kMailSizeLimit);
  // No slide shows either file, yet both are counted and carried into the new package.
  EXPECT_EQ(result.out, "skrev ut.zinxz (0 punkter, 2 mediafiler, " + std::to_string(size) + " byte)\n");
  // The warning goes to standard error and the exit code stays 0: the package is written all the
  // same.
  EXPECT_EQ(result.err,
            "varning: filen är större än ~25 MB — många e-posttjänster stoppar den. Använd USB, nätverksshare "
            "eller molnlänk.\n");
}

// Fails once on the source and once on the target. Nothing may be printed on standard output,
// since the line there tells of a package that was written.
TEST_F(ServiceCommands, PackFailures) {
  write("s.json", service_json("T", ""));
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"missing service", {"saknas.json"}, "fel: kunde inte läsa tjänstefil: "},
      {"missing folder", {"s.json", "--out", "saknas/ut.zinxz"}, "fel: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"service", "pack"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto result = run(args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith(c.err));
  }
}

TEST_F(ServiceCommands, AddsRunningAtOnceNeverLoseAnItem) {
  // Each add reads the file, appends and writes it back: without the lock, two at once keep
  // only one of their items, and both say they added theirs.
  write("song.xml", kSongXml);
  write("s.json", service_json("G", ""));
  ASSERT_EQ(run({"service", "list", "s.json"}).exit_code, 0);  // puts the program in place once
  // Three threads with eight adds each, so 24 items must be there at the end. Each run starts the
  // program anew, so the lock has to work between processes and not just between threads.
  constexpr int kPerThread = 8;
  std::vector<std::thread> writers;
  // Atomic because all three threads may add to it; it is checked once on the main thread after
  // the joins.
  std::atomic<int> failures{0};
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        if (run({"service", "add-song", "s.json", "song.xml"}).exit_code != 0) ++failures;
      }
    });
  }
  // The threads hold references to the test's locals, so all must be joined before the result is
  // read and the locals go away.
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  auto service = read_service_file(path("s.json"));
  ASSERT_TRUE(service.has_value());
  // A lost update would leave fewer than 24 items even though every run reported success.
  EXPECT_EQ(service->items.size(), 3u * kPerThread);
}

TEST_F(ServiceCommands, PackCarriesClipsAndMediaAndLeavesNoTemporaryOnFailure) {
  services::ServicePackage package;
  package.service.title = "Klipp";
  services::ServiceItem item;
  item.id = "media-1";
  item.plugin = services::ServiceItemKind::Media;
  item.title = "Film";
  // Two slides, and so two clip entries: the first slide shows the film from 3 to 9, the second
  // has no source and an empty clip.
  item.slides.resize(2);
  item.slides[0].source = "media/film.mp4";
  package.service.items.push_back(item);
  package.clips = {{3, 9}, {}};
  package.media.push_back({"media/film.mp4", std::string(100000, 'f')});
  auto bytes = services::write_package(package);
  ASSERT_TRUE(bytes.has_value());
  write("in.zinxz", *bytes);

  auto result = run({"service", "pack", "in.zinxz"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // Without --out the title "Klipp" gives the name klipp.zinxz. Comparing the whole package covers
  // the service, the clip times and the 100000 bytes of media at once.
  auto again = services::read_package(read(path("klipp.zinxz")));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, package);

  // A target that cannot be written names itself and leaves nothing half-written behind.
  std::filesystem::create_directories(path("ut"));
  // The target is an existing folder, so the write must fail; the message names the target and the
  // reason.
  auto failed = run({"service", "pack", "in.zinxz", "--out", "ut"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.err, "fel: kunde inte skriva «ut»: är en mapp, inte en fil\n");
  // Looks beside the target for names starting with ".ut", the form a leftover temporary file
  // would have. The folder "ut" itself has no leading dot and does not match.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_FALSE(entry.path().filename().native().starts_with(".ut")) << entry.path();
  }
}

TEST_F(ServiceCommands, UnpackWritesTheServiceAndMedia) {
  // The picture is shown by no slide, and the service has no items at all; unpacking must write
  // the file anyway.
  services::ServicePackage package;
  package.service.title = "Med bild";
  package.media.push_back({"media/bild.png", "png-bytes"});
  auto bytes = services::write_package(package);
  ASSERT_TRUE(bytes.has_value());
  write("in.zinxz", *bytes);

  // Neither "ut" nor "ut/mapp" exists beforehand, so the command has to create both levels.
  auto result = run({"service", "unpack", "in.zinxz", "--dir", "ut/mapp"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "packade upp till ut/mapp\n");
  EXPECT_EQ(read(path("ut/mapp/media/bild.png")), "png-bytes");
  EXPECT_TRUE(std::filesystem::exists(path("ut/mapp/LASMIG.txt")));
  // The service always unpacks as gudstjanst.json, whatever its title, beside a LASMIG.txt and the
  // media in its own subfolder.
  EXPECT_EQ(read_service(path("ut/mapp/gudstjanst.json")).title, "Med bild");
}

// A missing file and a folder each get their exact reason, while text that is no zip is checked
// only by its prefix. The folder carries the package ending, so the name alone does not get it
// through.
TEST_F(ServiceCommands, UnpackFailures) {
  write("text.zinxz", "inte en zip");
  std::filesystem::create_directory(path("mapp.zinxz"));
  const struct {
    const char* name;
    std::string file;
    std::string err;
  } cases[] = {
      {"missing", "saknas.zinxz", "fel: filen finns inte\n"},
      {"not a package", "text.zinxz", "fel: "},
      {"a folder", "mapp.zinxz", "fel: är en mapp, inte en fil\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run({"service", "unpack", c.file, "--dir", "ut"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith(c.err));
    // The cases share the folder "ut", so a service file left by one of them would also be caught
    // in those that follow.
    EXPECT_FALSE(std::filesystem::exists(path("ut/gudstjanst.json")));
  }
}

}  // namespace
}  // namespace zx::app::commands
