/*
 * Drives the bible store's routes over HTTP against a running server and checks status, reply
 * bytes, files under the data folder and the loaded list against each other. The server and the
 * tests share one context, so a test can put a bible into the loaded list or read that list
 * directly, while uploads and other requests take the real route. Small Zefania texts built in
 * place vary name, verse count and wording one at a time, which decides whether an import counts
 * as a repeat of a loaded bible. Steps within a test build on each other: an earlier import or
 * delete fixes which ids and backup names are taken for the later ones. Separate cases call the
 * error text and the inspect reply writer without a server, or start a server with no data folder.
 */
#include "api/handlers_bible_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/bible_display.h"
#include "api/bible_fixture.h"
#include "api/handlers_bible.h"
#include "api/test_fixture.h"
#include "bibles/module_file.h"
#include "core/json/writer.h"
#include "core/testing/temp_data_dir.h"
#include "core/testing/zip_fixtures.h"

namespace zx::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ask;
using testing::LiveFixture;

// A Zefania file of John 3 with `verses` verses.
std::string zefania(std::string_view name, int verses = 3, std::string_view word = "Gud") {
  // The name goes into the attribute unescaped, so it must not hold a quote, "<" or "&". No
  // language or rights are written either: an imported bible has a language only when the request
  // gives "lang".
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<XMLBIBLE biblename=\"" + std::string(name) +
                    "\"><BIBLEBOOK bnumber=\"43\"><CHAPTER cnumber=\"3\">";
  // Each text ends with its own number, so `verses` = 3 gives "Gud älskade världen 1" to "Gud
  // älskade världen 3". Changing only `word` alters the text but keeps name and verse count, which
  // is how a repeat with new wording is made.
  for (int v = 1; v <= verses; ++v) {
    xml += "<VERS vnumber=\"" + std::to_string(v) + "\">" + std::string(word) + " älskade världen " + std::to_string(v) +
           "</VERS>";
  }
  return xml + "</CHAPTER></BIBLEBOOK></XMLBIBLE>";
}

// A reply that extends the overview: with its own members `own` taken out, what is left is the
// overview as GET "/api/library" answers it now (without the versions of its stored settings),
// whole and byte for byte; and the reply itself has every member in byte order of its key.
void expect_overview_beside(std::uint16_t port, const std::string& body, std::initializer_list<std::string_view> own) {
  // Not const, because the reply's own members are erased from it below.
  auto value = json::parse(body);
  // A parsed nlohmann object keeps its keys sorted, so writing it again gives sorted keys. Equal
  // bytes therefore show that the body was already in that order: {"b":1,"a":2} would come back as
  // {"a":2,"b":1} and fail.
  EXPECT_EQ(zx::json::write_json(value), body);
  for (const auto key : own) {
    // A missing key is reported but does not stop the loop; erasing it is then a no-op, so the
    // rest is still compared.
    EXPECT_TRUE(value.contains(key)) << key << " saknas i " << body;
    value.erase(std::string(key));
  }
  // The overview is asked for now, after the operation, so this helper must run before the test
  // changes anything more. A member that the operation added but `own` does not name stays in
  // `value` and makes the comparison fail.
  EXPECT_EQ(zx::json::write_json(value), testing::without_versions(ask(port, "GET", "/api/library").body));
}

// The members are initialised in the order they are declared: `f` must come first, since `port`
// starts its server and both paths are built from its data folder. Each test gets a new fixture,
// so no bible is carried over from one test to the next.
struct BibleStore : ::testing::Test {
  LiveFixture f;
  std::uint16_t port = f.start();
  fs::path bibles_dir = f.data / "bibles";
  fs::path backup_dir = f.data / "bibles" / "backup";

  testing::RawReply upload(std::string_view target, std::string_view bytes, std::string_view name = "bibel.xml") {
    // The file name travels in a header and the body is the raw file, so a test can pair any name
    // with any content.
    return ask(port, "POST", target, {{"X-Filename", std::string(name)}}, bytes);
  }
  // `query` is empty or starts with "?". A wrong status is recorded with the body but does not end
  // the test, and the reply is still parsed, so a body that is not JSON throws here.
  json import(std::string_view query, std::string_view bytes, int status = 200) {
    const auto reply = upload("/api/bible/import" + std::string(query), bytes);
    EXPECT_EQ(reply.status, status) << reply.body;
    return json::parse(reply.body);
  }
  // The ids stay in the order of the loaded list, so comparing them also checks that order.
  std::vector<std::string> loaded_ids() {
    std::vector<std::string> ids;
    for (const auto& module : f.context.bibles.copy()) ids.push_back(module->id);
    return ids;
  }
  // With the error code given, a missing folder yields an empty list instead of an exception. An
  // empty result therefore does not tell an empty folder from an absent one; tests that care ask
  // fs::exists.
  std::vector<std::string> files(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      // Leaves out subfolders, so listing the bibles folder never shows "backup" as a name.
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no set order; the expected lists are written sorted.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Xml and Message errors pass their own text through, a bad book or reference gets the text of
// format_bible_error, and Io, Json and Sqlite errors swap the technical detail for a fixed
// sentence, so "Permission denied" never reaches the user.
TEST(BibleUploadErrorText, EachKindHasTheUsersText) {
  using Kind = bibles::BibleError::Kind;
  const struct {
    bibles::BibleError error;
    std::string text;
  } cases[] = {
      {{Kind::Io, "Permission denied"}, "filen gick inte att läsa"},
      {{Kind::Json, "x at line 1 column 2"}, "filen ser ut som JSON men går inte att läsa som bibel"},
      {{Kind::Xml, "trasig XML"}, "trasig XML"},
      {{Kind::Message, "hittade inga verser i filen"}, "hittade inga verser i filen"},
      {{Kind::UnknownBook, "Xyz"}, bibles::format_bible_error({Kind::UnknownBook, "Xyz"})},
      {{Kind::BadReference, "Joh x"}, bibles::format_bible_error({Kind::BadReference, "Joh x"})},
      {{Kind::Sqlite, "file is not a database"}, "databasfilen går inte att läsa som en Zintra-bibel"},
  };
  for (const auto& c : cases) EXPECT_EQ(bible_upload_error_text(c.error), c.text);
}

TEST_F(BibleStore, InspectTellsWhatTheFileHoldsAndWritesNothing) {
  auto reply = upload("/api/bible/inspect", zefania("Folkbibeln"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto value = json::parse(reply.body);
  EXPECT_EQ(value["name"], "Folkbibeln");
  EXPECT_EQ(value["verses"], 3);
  EXPECT_EQ(value["format"], "zefania");
  EXPECT_EQ(value["duplicate"], nullptr);
  // Checked before the import below, which is what creates the folder.
  EXPECT_FALSE(fs::exists(bibles_dir));

  import("", zefania("Folkbibeln"));
  // Neither letter case nor the uploaded file name hides the repeat, and the reply names the
  // loaded bible with its own spelling, not that of the upload.
  reply = upload("/api/bible/inspect", zefania("FOLKBIBELN"), "annat-namn.xml");
  EXPECT_EQ(json::parse(reply.body)["duplicate"], json({{"id", "folkbibeln"}, {"name", "Folkbibeln"}}));
}

// The inspect reply's exact bytes: the report's members and "duplicate" in byte order, with the
// texts it lacks as null and the lists it lacks as [].
TEST_F(BibleStore, InspectRepliesInByteOrder) {
  std::string xml = zefania("Folkbibeln – «ny»", 2);
  // Replacing zero characters inserts the text before the first book. If the marker were not
  // found, the position would be out of range and replace would throw.
  xml.replace(xml.find("<BIBLEBOOK"), 0,
              "<INFORMATION><language>sv</language><rights>Bibelsällskapet</rights>"
              "<identifier>FB15</identifier></INFORMATION>");
  // Adds a book numbered beyond the 66 common ones. The counts below follow from it: two books of
  // which one is canonical, and 2 + 1 = 3 verses.
  xml.replace(xml.find("</XMLBIBLE>"), 0,
              "<BIBLEBOOK bnumber=\"70\" bname=\"Henoks bok\"><CHAPTER cnumber=\"1\">"
              "<VERS vnumber=\"1\">Henok vandrade</VERS></CHAPTER></BIBLEBOOK>");
  auto reply = upload("/api/bible/inspect", xml);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body,
            R"({"abbreviation":"FB15","books":2,"canonical_books":1,"copyright":"Bibelsällskapet",)"
            R"("duplicate":null,"extra_books":["Henoks bok"],"format":"zefania","format_label":"Zefania XML",)"
            R"("language":"sv","name":"Folkbibeln – «ny»","verses":3,"warnings":["1 bok/böcker utanför de )"
            R"(66 vanliga importerades under eget namn: Henoks bok"]})");

  import("", zefania("Folkbibeln – «ny»", 2));
  // Both uploads lack a language, and two absent languages count as the same. The id shows how a
  // name is turned into one: in "Folkbibeln – «ny»" the whole run of space, dash and guillemet
  // becomes a single hyphen, giving "folkbibeln-ny".
  reply = upload("/api/bible/inspect", zefania("FOLKBIBELN – «NY»", 2), "annat-namn.xml");
  EXPECT_EQ(reply.body, R"({"abbreviation":null,"books":1,"canonical_books":1,"copyright":null,)"
                        R"("duplicate":{"id":"folkbibeln-ny","name":"Folkbibeln – «ny»"},)"
                        R"("extra_books":[],"format":"zefania","format_label":"Zefania XML","language":null,)"
                        R"("name":"FOLKBIBELN – «NY»","verses":2,"warnings":[]})");
}

TEST(BibleInspectReply, EveryMemberInByteOrder) {
  bibles::BibleImportReport report;
  report.format = "zefania";
  report.format_label = "Zefania XML";
  report.name = "Svenska 1917";
  report.books = 67;
  report.canonical_books = 66;
  report.verses = 31102;
  // With the optional texts and lists left unset, every key is still written, so a client can read
  // each one without asking whether it is there.
  EXPECT_EQ(
      write_bible_inspect_reply(report, nullptr),
      R"({"abbreviation":null,"books":67,"canonical_books":66,"copyright":null,"duplicate":null,"extra_books":[],)"
      R"("format":"zefania","format_label":"Zefania XML","language":null,"name":"Svenska 1917",)"
      R"("verses":31102,"warnings":[]})");

  report.abbreviation = "SV17";
  report.language = "sv";
  report.copyright = "Public domain";
  report.extra_books = {"Tobit", "Syraks vishet"};
  report.warnings = {"första", "andra"};
  // The quotes in the name check that the writer escapes it inside the nested duplicate object.
  const auto loaded = testing::make_bible("sv17", "Svenska \"1917\"", "sv", {});
  EXPECT_EQ(write_bible_inspect_reply(report, &loaded),
            R"({"abbreviation":"SV17","books":67,"canonical_books":66,"copyright":"Public domain",)"
            R"("duplicate":{"id":"sv17","name":"Svenska \"1917\""},"extra_books":["Tobit","Syraks vishet"],)"
            R"("format":"zefania","format_label":"Zefania XML","language":"sv","name":"Svenska 1917","verses":31102,)"
            R"("warnings":["första","andra"]})");
}

TEST_F(BibleStore, UnreadableUploadsGetTheUsersText) {
  // Both are sent under the name "bibel.json", yet the second is answered as a bible file without
  // verses: the content decides the format, not the extension. The cut-off JSON gets a text of its
  // own, different from the one bible_upload_error_text gives for a Json error.
  const struct {
    std::string_view bytes;
    std::string_view error;
  } cases[] = {
      {"{\"id\": \"x\", \"name\": ", "filen ser ut som JSON men är ingen bibelmodul"},
      {"<XMLBIBLE/>", "hittade inga verser i filen"},
  };
  for (const auto& c : cases) {
    for (auto target : {"/api/bible/inspect", "/api/bible/import"}) {
      SCOPED_TRACE(std::string(target) + " " + std::string(c.bytes));
      const auto reply = upload(target, c.bytes, "bibel.json");
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(json::parse(reply.body)["error"], c.error);
    }
  }
  // An XML file that asks for an outside entity is refused before anything is read from it.
  const auto entity = upload("/api/bible/import",
                             "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                             "<XMLBIBLE><BIBLEBOOK bnumber=\"1\"><CHAPTER cnumber=\"1\"><VERS vnumber=\"1\">&e;</VERS>"
                             "</CHAPTER></BIBLEBOOK></XMLBIBLE>");
  EXPECT_EQ(entity.status, 400);
  // "root:" is how a line of the named system file usually begins; finding it would mean the
  // entity had been resolved and its text put into the reply.
  EXPECT_EQ(entity.body.find("root:"), std::string::npos);
  EXPECT_EQ(upload("/api/bible/import", "").body, R"({"error":"tom fil"})");
  // None of the refused uploads got as far as creating the folder.
  EXPECT_FALSE(fs::exists(bibles_dir));
  // The server still answers after all the refusals.
  EXPECT_EQ(ask(port, "GET", "/health").status, 200);
}

// Every route that unpacks a bible archive refuses one that declares more than a bible ever
// holds, or that inflates past what it declares, at once, with the import's text; a zip of a
// bible among other files still imports.
TEST_F(BibleStore, BibleArchivesAreBoundedOnEveryRoute) {
  // Two entries of one byte each, patched to declare 120 MiB apiece, 240 MiB together. The refusal
  // has to come from the declared sizes, since the real content is tiny.
  std::string declared = zx::testing::make_zip({{"a.xml", "x"}, {"b.xml", "y"}});
  zx::testing::patch_field(declared, "a.xml", zx::testing::Field::Size, 120 * 1024 * 1024);
  zx::testing::patch_field(declared, "b.xml", zx::testing::Field::Size, 120 * 1024 * 1024);
  // The opposite case: the entry declares 1000 bytes but inflates to 24 MiB, so trusting the
  // declared size is not enough and the bytes must be counted while unpacking.
  std::string lying = zx::testing::make_zip({{"a.xml", "<" + std::string(24 * 1024 * 1024, ' ')}});
  zx::testing::patch_field(lying, "a.xml", zx::testing::Field::Size, 1000);
  // These 16 MiB match what the entry declares, so the archive gets past the size check and is
  // refused only because nothing in it is a bible.
  const std::string zeros = zx::testing::make_zip({{"a.bin", std::string(16 * 1024 * 1024, '\0')}});
  // The entry that is no bible comes first, so the reader has to go on past it to find "b.xml".
  const std::string good = zx::testing::make_zip({{"a.bin", std::string(1024, '\0')}, {"b.xml", zefania("Zippad")}});
  const struct {
    const char* route;
    const std::string* bytes;
    int status;
    std::string error;
  } cases[] = {
      {"/api/bible/inspect", &declared, 400, "zip-filen blir för stor när den packas upp"},
      {"/api/bible/import", &declared, 400, "zip-filen blir för stor när den packas upp"},
      {"/api/bible/inspect", &lying, 400, "zip-filen blir för stor när den packas upp"},
      {"/api/bible/import", &lying, 400, "zip-filen blir för stor när den packas upp"},
      {"/api/bible/inspect", &zeros, 400, "okänt filformat — stödda format är Zefania, OSIS, OpenSong, USFX, CSV och zip"},
      {"/api/bible/import", &zeros, 400, "okänt filformat — stödda format är Zefania, OSIS, OpenSong, USFX, CSV och zip"},
      {"/api/bible/inspect", &good, 200, ""},
      {"/api/bible/import", &good, 200, ""},
  };
  for (const auto& c : cases) {
    // The routes repeat between rows; the archive's size tells which of them failed.
    SCOPED_TRACE(std::string(c.route) + " " + std::to_string(c.bytes->size()));
    const auto reply = upload(c.route, *c.bytes, "bibel.zip");
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status != 200) {
      EXPECT_EQ(json::parse(reply.body)["error"], c.error);
    }
  }
  // Of the eight requests only the last may load anything: the refused imports leave nothing
  // behind, and inspecting the good archive does not load it.
  EXPECT_EQ(loaded_ids(), std::vector<std::string>{"zippad"});
}

TEST_F(BibleStore, ImportingTheSameBibleTwiceAsksBeforeReplacing) {
  auto first = import("?lang=sv&copyright=Bibelsällskapet", zefania("Folkbibeln"));
  EXPECT_EQ(first["imported"], json::parse(R"({"abbreviation":null,"copyright":"Bibelsällskapet","id":"folkbibeln",)"
                                           R"("lang":"sv","name":"Folkbibeln","verses":3,"visa_upphovsratt":false})"));
  EXPECT_EQ(first["replaced"], false);
  // The "backup" member is left out when nothing was replaced, not sent as null.
  EXPECT_FALSE(first.contains("backup"));
  EXPECT_EQ(first["warnings"], json::array());
  EXPECT_EQ(first["bibles"].size(), 1u);  // the overview comes with it
  EXPECT_TRUE(fs::exists(bibles_dir / "folkbibeln.json"));

  // Same name, same "sv" and the same 3 verses, without "replace": refused, with the id of the
  // loaded bible so that the client can offer to replace it.
  const auto again = upload("/api/bible/import?lang=sv", zefania("Folkbibeln"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body,
            R"({"duplicate":true,"error":"Bibeln «Folkbibeln» finns redan (samma namn, språk och antal verser). )"
            R"(Välj «Ersätt» om du vill importera den igen.","existing_id":"folkbibeln"})");

  const auto replaced = import("?lang=sv&replace=1&visa_upphovsratt=1&copyright=Ny", zefania("Folkbibeln", 3, "Herren"));
  EXPECT_EQ(replaced["replaced"], true);
  EXPECT_EQ(replaced["imported"]["id"], "folkbibeln");
  EXPECT_EQ(replaced["imported"]["visa_upphovsratt"], true);
  const auto backup = replaced["backup"].get<std::string>();
  EXPECT_TRUE(backup.starts_with("folkbibeln-")) << backup;
  EXPECT_EQ(files(backup_dir), std::vector<std::string>{backup});
  // The backup holds the old wording and the loaded list the new one, so the copy was taken before
  // the module was overwritten.
  EXPECT_EQ(bibles::load_bible_module(backup_dir / backup)->verses[0].text, "Gud älskade världen 1");
  EXPECT_EQ(f.context.bibles.copy()[0]->verses[0].text, "Herren älskade världen 1");
  // The entry was exchanged in place; the list did not grow and no "folkbibeln-2" appeared.
  EXPECT_EQ(loaded_ids(), std::vector<std::string>{"folkbibeln"});
}

TEST_F(BibleStore, ADifferentBibleWithATakenNameGetsTheNextId) {
  import("?lang=sv", zefania("Folkbibeln", 3));
  // One difference is enough to make another bible: here the language, on the next line the verse
  // count, 4 against 3. As "folkbibeln" and "folkbibeln-2" are then both taken, the third gets
  // "folkbibeln-3".
  EXPECT_EQ(import("?lang=en", zefania("Folkbibeln", 3))["imported"]["id"], "folkbibeln-2");
  EXPECT_EQ(import("?lang=sv", zefania("Folkbibeln", 4))["imported"]["id"], "folkbibeln-3");
  // A file in the folder takes the id too, loaded or not.
  std::ofstream(bibles_dir / "nya.json") << "{}";
  // "nya.json" was never loaded and holds no bible, yet its name is taken. Checking the loaded
  // list alone would have overwritten the file.
  EXPECT_EQ(import("", zefania("Nya"))["imported"]["id"], "nya-2");
  EXPECT_EQ(loaded_ids(), (std::vector<std::string>{"folkbibeln", "folkbibeln-2", "folkbibeln-3", "nya-2"}));
}

TEST_F(BibleStore, TwoIdenticalImportsAtOnceNeverBothPass) {
  std::atomic<int> imported{0}, refused{0};
  std::vector<std::thread> threads;
  const auto bytes = zefania("Samtidig", 200);
  // All six send the same bytes and language, so whichever takes the store's lock first is
  // imported and the other five must find it in the list. Were the lock let go between check and
  // insert, two could pass and the counts 1 and 5 would not hold.
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      // Runs outside the main thread, hence the atomic counters; `bytes` is shared by reference
      // and outlives the threads, which are joined below.
      const auto reply = ask(port, "POST", "/api/bible/import?lang=sv", {}, std::string_view(bytes));
      if (reply.status == 200) ++imported;
      if (reply.status == 409) ++refused;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(imported.load(), 1);
  EXPECT_EQ(refused.load(), 5);
  // One file also rules out a second copy stored as "samtidig-2.json".
  EXPECT_EQ(files(bibles_dir), std::vector<std::string>{"samtidig.json"});
}

TEST_F(BibleStore, AZipHoldingADatabaseGoesToTheZintraImport) {
  // Only the opening text of an SQLite file, 15 bytes, so the archive looks as if it holds a
  // database but cannot be opened as one.
  const auto zip = zx::testing::make_zip({{"Data/bible.db", "SQLite format 3"}});
  const auto reply = upload("/api/bible/import", zip, "zintra.zip");
  // The Zintra import takes it: the database in it is no database, so nothing comes in.
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body.find("anropet"), std::string::npos) << reply.body;
  EXPECT_FALSE(fs::exists(bibles_dir));
}

TEST_F(BibleStore, BackupNamesCarryAStampAndANumberWhenTaken) {
  fs::create_directories(backup_dir);
  // A fixed clock makes the names predictable: with the stamp unchanging, only the number can tell
  // them apart.
  const auto clock = [] { return std::int64_t{1710667805}; };  // 2024-03-17 09:30:05 UTC
  EXPECT_EQ(bible_backup_name(backup_dir, "kjv", clock), "kjv-20240317T093005.json");
  std::ofstream(backup_dir / "kjv-20240317T093005.json") << "{}";
  EXPECT_EQ(bible_backup_name(backup_dir, "kjv", clock), "kjv-20240317T093005-2.json");
  std::ofstream(backup_dir / "kjv-20240317T093005-2.json") << "{}";
  EXPECT_EQ(bible_backup_name(backup_dir, "kjv", clock), "kjv-20240317T093005-3.json");
  // Here the clock moves one second per call. The first try gets ...05, whose plain name is taken;
  // the second asks the clock again, gets ...06 and adds "-2", although no file with stamp ...06
  // exists. The number thus counts tries, not files with that stamp.
  std::int64_t now = 1710667805;
  EXPECT_EQ(bible_backup_name(backup_dir, "kjv", [&] { return now++; }), "kjv-20240317T093006-2.json");
}

TEST_F(BibleStore, DeleteBacksUpFirstAndRestoreBringsItBack) {
  import("?lang=sv", zefania("Folkbibeln"));
  // Selects the bible to be deleted, so that the checks below can see the delete take it out of
  // the selection, in memory as well as in the stored display settings.
  f.context.bible_selection.replace({"folkbibeln"});
  // A bible loaded from elsewhere has no file here: deleting it still succeeds.
  upsert_loaded_bible(f.context, testing::make_bible("kjv", "King James", "en", testing::chapter_verses("gen", 1, 2)));

  auto reply = ask(port, "POST", "/api/bible/delete?id=folkbibeln");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto value = json::parse(reply.body);
  EXPECT_EQ(value["deleted"], "Folkbibeln");
  const auto backup = value["backup"].get<std::string>();
  EXPECT_EQ(files(backup_dir), std::vector<std::string>{backup});
  EXPECT_FALSE(fs::exists(bibles_dir / "folkbibeln.json"));
  EXPECT_EQ(loaded_ids(), std::vector<std::string>{"kjv"});
  EXPECT_TRUE(f.context.bible_selection.copy().empty());
  EXPECT_EQ(load_bible_display(f.data).ids, std::vector<std::string>{});

  // The module exists only in memory, yet a backup is written: the copy is made from the loaded
  // module, not from a file.
  reply = ask(port, "POST", "/api/bible/delete?id=kjv");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(loaded_ids().empty());
  EXPECT_EQ(files(backup_dir).size(), 2u);

  // Listed greatest name first, each with what it holds.
  value = json::parse(ask(port, "GET", "/api/bible/backups").body);
  ASSERT_EQ(value["backups"].size(), 2u);
  // Greatest means by file name, not by time: "kjv-..." sorts above "folkbibeln-..." whatever
  // their stamps are. The same order decides what a restore without a name picks.
  EXPECT_EQ(value["backups"][0]["name"], "King James");
  EXPECT_EQ(value["backups"][1], json({{"file", backup}, {"lang", "sv"}, {"name", "Folkbibeln"}, {"verses", 3}}));

  // Restore without a name takes the greatest; restoring removes the backup.
  reply = ask(port, "POST", "/api/bible/restore");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body)["restored"]["id"], "kjv");
  // This bible had no module file before it was deleted; restoring writes one, so it now belongs
  // to the store like an imported one.
  EXPECT_TRUE(fs::exists(bibles_dir / "kjv.json"));
  EXPECT_EQ(files(backup_dir), std::vector<std::string>{backup});

  // The old id taken meanwhile by another bible: the restored one gets "-2".
  import("?lang=en", zefania("Folkbibeln", 5));
  // The English bible with 5 verses is not a repeat of the Swedish one with 3, so the restore is
  // allowed and only the id has to give way. With the same name, language and count it would be
  // refused with 409.
  reply = ask(port, "POST", "/api/bible/restore?file=" + backup);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body)["restored"]["id"], "folkbibeln-2");
  EXPECT_TRUE(files(backup_dir).empty());
  EXPECT_EQ(ask(port, "POST", "/api/bible/restore").body, R"({"error":"det finns ingen borttagen bibel att ångra"})");
}

TEST_F(BibleStore, BadRequestsChangeNothing) {
  import("?lang=sv", zefania("Folkbibeln"));
  fs::create_directories(backup_dir);
  // Same name, language and verse count as the imported bible, so restoring it must give 409. It
  // is also the one readable backup here, which the listing at the end counts.
  bibles::write_bible_module(testing::make_bible("folkbibeln", "Folkbibeln", "sv", testing::chapter_verses("john", 3, 3)),
                             backup_dir / "folkbibeln-20240101T000000.json");
  std::ofstream(backup_dir / "trasig.json") << "inte json";
  // The path that "../x" would lead to if joined to the bibles folder. Its being there makes no
  // difference to the delete: the id has to be that of a loaded bible.
  std::ofstream(f.data / "x.json") << "{}";
  // "+" and "%20" decode to spaces and "%5C" to a backslash. An id of only spaces counts as not
  // given, while "folkbibeln " is compared as it stands and not found. A backup name of the wrong
  // form gives 400 before the folder matters; a well-formed name whose file is missing or
  // unreadable gives 404.
  const struct {
    std::string_view target;
    int status;
    std::string_view error;
  } cases[] = {
      {"/api/bible/delete", 400, "ange vilken bibel som ska tas bort"},
      {"/api/bible/delete?id=+", 400, "ange vilken bibel som ska tas bort"},
      {"/api/bible/delete?id=nej", 404, "bibeln finns inte"},
      {"/api/bible/delete?id=../x", 404, "bibeln finns inte"},
      {"/api/bible/delete?id=folkbibeln%20", 404, "bibeln finns inte"},
      {"/api/bible/restore?file=../x.json", 400, "ogiltigt filnamn"},
      {"/api/bible/restore?file=sub/x.json", 400, "ogiltigt filnamn"},
      {"/api/bible/restore?file=..%5Cx.json", 400, "ogiltigt filnamn"},
      {"/api/bible/restore?file=.hidden.json", 400, "ogiltigt filnamn"},
      {"/api/bible/restore?file=x.txt", 400, "ogiltigt filnamn"},
      {"/api/bible/restore?file=saknas.json", 404, "säkerhetskopian finns inte eller går inte att läsa"},
      {"/api/bible/restore?file=trasig.json", 404, "säkerhetskopian finns inte eller går inte att läsa"},
      {"/api/bible/restore?file=folkbibeln-20240101T000000.json", 409, "den bibeln finns redan i listan"},
      {"/api/bible/update", 400, "ange vilken bibel som ska ändras"},
      {"/api/bible/update?id=nej", 404, "bibeln finns inte"},
      {"/api/bible/update?id=folkbibeln&name=+%20+", 400, "namnet får inte vara tomt"},
      {"/api/bible/update?id=folkbibeln&lang=klingonska", 400, "okänt språk"},
  };
  // Taken after the setup and before the first request, so the comparison below covers all the
  // rows together.
  const auto before = zx::testing::TempDataDir::read(bibles_dir / "folkbibeln.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto reply = ask(port, "POST", c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(json::parse(reply.body)["error"], c.error);
  }
  EXPECT_EQ(files(bibles_dir), std::vector<std::string>{"folkbibeln.json"});
  EXPECT_EQ(files(backup_dir), (std::vector<std::string>{"folkbibeln-20240101T000000.json", "trasig.json"}));
  EXPECT_EQ(zx::testing::TempDataDir::read(bibles_dir / "folkbibeln.json"), before);
  EXPECT_EQ(loaded_ids(), std::vector<std::string>{"folkbibeln"});
  // Only readable, safe backups are listed.
  EXPECT_EQ(json::parse(ask(port, "GET", "/api/bible/backups").body)["backups"].size(), 1u);
}

TEST_F(BibleStore, ABackupWhoseIdCannotBeAFileNameIsNotRestored) {
  fs::create_directories(backup_dir);
  // The backup's own file name is acceptable; the id stored inside it is not. The file passes the
  // name check and must be stopped later, when the id would become a path.
  bibles::write_bible_module(testing::make_bible("../x", "Utbrytare", "sv", testing::chapter_verses("john", 3, 3)),
                             backup_dir / "utbrytare.json");
  const auto reply = ask(port, "POST", "/api/bible/restore?file=utbrytare.json");
  EXPECT_EQ(reply.status, 400);
  EXPECT_TRUE(loaded_ids().empty());
  // Where "../x" would have ended up as seen from the bibles folder.
  EXPECT_FALSE(fs::exists(f.data / "x.json"));
  EXPECT_TRUE(files(bibles_dir).empty());
}

TEST_F(BibleStore, UpdateChangesNameLanguageAndCopyrightButNeverTheId) {
  import("?lang=sv&copyright=Gammal", zefania("Folkbibeln"));
  // The query decodes to " Nya  Folkbibeln ": the outer spaces are cut and the inner two become
  // one. "english" is stored as "en", and "yes" is accepted as true.
  auto reply = ask(port, "POST", "/api/bible/update?id=folkbibeln&name=+Nya++Folkbibeln+&lang=english&copyright=+Ny+&visa_upphovsratt=yes");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto entry = json::parse(reply.body)["bibles"][0];
  // The id is also the module's file name, so it stays although the name it was once made from has
  // changed.
  EXPECT_EQ(entry["id"], "folkbibeln");
  EXPECT_EQ(entry["name"], "Nya Folkbibeln");
  EXPECT_EQ(entry["lang"], "en");
  EXPECT_EQ(entry["copyright"], "Ny");
  EXPECT_EQ(entry["visa_upphovsratt"], true);
  // Read back from disk, since the reply alone would also look right if only the loaded module had
  // changed.
  const auto stored = bibles::load_bible_module(bibles_dir / "folkbibeln.json");
  EXPECT_EQ(stored->name, "Nya Folkbibeln");

  reply = ask(port, "POST", "/api/bible/update?id=folkbibeln&lang=&copyright=");
  entry = json::parse(reply.body)["bibles"][0];
  EXPECT_EQ(entry["lang"], nullptr);
  EXPECT_EQ(entry["copyright"], nullptr);
  EXPECT_EQ(entry["name"], "Nya Folkbibeln");
}

// The store's replies byte for byte: the members each operation adds to the overview take their
// places among its members in byte order; the backup list and the refusal of a second import.
TEST_F(BibleStore, StoreRepliesInByteOrder) {
  auto reply = upload("/api/bible/import?copyright=Bibelsällskapet&visa_upphovsratt=1", zefania("Folkbibeln"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(reply.body.starts_with(R"({"bible":"Folkbibeln","bible_id":"folkbibeln",)")) << reply.body;
  // "imported" falls between "ccli" and "library_path", just as "replaced" comes before "song" and
  // "warnings" after "translate". Appending the new members after the overview would break this.
  EXPECT_NE(reply.body.find(R"("ccli":true,"imported":{"abbreviation":null,"copyright":"Bibelsällskapet",)"
                            R"("id":"folkbibeln","lang":null,"name":"Folkbibeln","verses":3,"visa_upphovsratt":true},)"
                            R"("library_path":)"),
            std::string::npos)
      << reply.body;
  EXPECT_NE(reply.body.find(R"(},"replaced":false,"song":true,)"), std::string::npos) << reply.body;
  EXPECT_TRUE(reply.body.ends_with(R"("translate":false,"warnings":[]})")) << reply.body;
  expect_overview_beside(port, reply.body, {"imported", "replaced", "warnings"});

  reply = upload("/api/bible/import?replace=1", zefania("Folkbibeln"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto replaced_backup = json::parse(reply.body)["backup"].get<std::string>();
  // Now that something was replaced, "backup" is present and sorts before "bible".
  EXPECT_TRUE(reply.body.starts_with(R"({"backup":")" + replaced_backup + R"(","bible":"Folkbibeln",)")) << reply.body;
  EXPECT_NE(reply.body.find(R"("ccli":true,"imported":{"abbreviation":null,"copyright":null,"id":"folkbibeln",)"
                            R"("lang":null,"name":"Folkbibeln","verses":3,"visa_upphovsratt":false},"library_path":)"),
            std::string::npos)
      << reply.body;
  EXPECT_NE(reply.body.find(R"(},"replaced":true,"song":true,)"), std::string::npos) << reply.body;
  expect_overview_beside(port, reply.body, {"backup", "imported", "replaced", "warnings"});

  upsert_loaded_bible(f.context, testing::make_bible("utan", "Utan språk ☧", {}, testing::chapter_verses("gen", 1, 2)));
  reply = ask(port, "POST", "/api/bible/delete?id=utan");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto deleted_backup = json::parse(reply.body)["backup"].get<std::string>();
  // "bible" is still Folkbibeln, because the deleted bible was not the one in use.
  EXPECT_TRUE(reply.body.starts_with(R"({"backup":")" + deleted_backup + R"(","bible":"Folkbibeln",)")) << reply.body;
  EXPECT_NE(reply.body.find(R"("ccli":true,"deleted":"Utan språk ☧","library_path":)"), std::string::npos)
      << reply.body;
  expect_overview_beside(port, reply.body, {"backup", "deleted"});

  reply = ask(port, "GET", "/api/bible/backups");
  // "utan-..." is greater than "folkbibeln-...", so it is listed first. The order would be the
  // same had the two backups been made the other way round.
  EXPECT_EQ(reply.body, R"({"backups":[{"file":")" + deleted_backup +
                            R"(","lang":null,"name":"Utan språk ☧","verses":2},{"file":")" + replaced_backup +
                            R"(","lang":null,"name":"Folkbibeln","verses":3}]})");

  reply = ask(port, "POST", "/api/bible/restore?file=" + deleted_backup);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find(R"(,"restored":{"abbreviation":null,"copyright":null,"id":"utan","lang":null,)"
                            R"("name":"Utan språk ☧","verses":2,"visa_upphovsratt":false},"song":true,)"),
            std::string::npos)
      << reply.body;
  // A restore adds just this one member; the backup it used up is not named.
  expect_overview_beside(port, reply.body, {"restored"});
}

TEST(BibleStoreWithoutData, DeleteRepliesInByteOrderWithoutABackup) {
  LiveFixture f({}, {}, false);
  upsert_loaded_bible(f.context, testing::make_bible("kjv", "King James", "en", testing::chapter_verses("gen", 1, 2)));
  const auto port = f.start();
  const auto reply = ask(port, "POST", "/api/bible/delete?id=kjv");
  // Without a data folder a delete still sends "backup", as null, unlike an import, which leaves
  // the member out when there is no copy. "bible" is null as no bible is left.
  EXPECT_TRUE(reply.body.starts_with(R"({"backup":null,"bible":null,"bible_id":null,)")) << reply.body;
  EXPECT_NE(reply.body.find(R"("ccli":false,"deleted":"King James","library_path":)"), std::string::npos) << reply.body;
  expect_overview_beside(port, reply.body, {"backup", "deleted"});
}

TEST(BibleStoreWithoutData, EveryWritingEndpointAsksForADataFolder) {
  LiveFixture f({}, {}, false);
  upsert_loaded_bible(f.context, testing::make_bible("kjv", "King James", "en", testing::chapter_verses("gen", 1, 2)));
  const auto port = f.start();
  const std::string need = R"({"error":"starta med --data ./voved-data så bibeln sparas i kyrkans mapp"})";
  EXPECT_EQ(ask(port, "POST", "/api/bible/import", {}, std::string_view(zefania("X"))).body, need);
  EXPECT_EQ(ask(port, "POST", "/api/bible/restore").body, need);
  // "kjv" is loaded, so the refusal is due to the missing folder and not to an unknown id.
  EXPECT_EQ(ask(port, "POST", "/api/bible/update?id=kjv").body, need);
  // Listing is a read, so having no folder simply means no backups and not an error; inspecting,
  // which stores nothing, works as usual too.
  EXPECT_EQ(ask(port, "GET", "/api/bible/backups").body, R"({"backups":[]})");
  EXPECT_EQ(ask(port, "POST", "/api/bible/inspect", {}, std::string_view(zefania("X"))).status, 200);
  // Delete works in memory: no backup, no file.
  const auto reply = ask(port, "POST", "/api/bible/delete?id=kjv");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json::parse(reply.body)["backup"], nullptr);
  EXPECT_TRUE(f.context.bibles.copy().empty());
}

TEST_F(BibleStore, WhenTheDiskRefusesTheRepliesSaySoAndNothingIsLost) {
  import("?lang=sv", zefania("Folkbibeln"));
  const auto before = zx::testing::TempDataDir::read(bibles_dir / "folkbibeln.json");
  // No backup folder can be made: a replacing import and a delete refuse and keep the old module.
  std::ofstream(backup_dir) << "en fil där mappen ska vara";
  // A plain file stands where the backup folder should be, so the folder cannot be created. The
  // wording differs from the stored bible, so a module written before its backup had succeeded
  // would show in the comparison below.
  auto reply = upload("/api/bible/import?lang=sv&replace=1", zefania("Folkbibeln", 3, "Herren"));
  EXPECT_EQ(reply.status, 500);
  EXPECT_TRUE(json::parse(reply.body)["error"].get<std::string>().starts_with(
      "kunde inte säkerhetskopiera den gamla bibeln, så inget ersattes: "));
  reply = ask(port, "POST", "/api/bible/delete?id=folkbibeln");
  EXPECT_EQ(reply.status, 500);
  EXPECT_TRUE(json::parse(reply.body)["error"].get<std::string>().starts_with(
      "kunde inte säkerhetskopiera före borttagning, så inget togs bort: "));
  // Both refusals leave the file byte for byte as it was and the bible still loaded: the backup
  // step comes before any change.
  EXPECT_EQ(zx::testing::TempDataDir::read(bibles_dir / "folkbibeln.json"), before);
  EXPECT_EQ(loaded_ids(), std::vector<std::string>{"folkbibeln"});

  // No bibles folder can be made.
  fs::remove_all(bibles_dir);
  std::ofstream(bibles_dir) << "en fil där mappen ska vara";
  // Another name and language, so the duplicate check lets it through and the request gets as far
  // as creating the folder.
  reply = upload("/api/bible/import?lang=en", zefania("Annan"));
  EXPECT_EQ(reply.status, 400);
  EXPECT_TRUE(json::parse(reply.body)["error"].get<std::string>().starts_with("kunde inte skapa bibelmappen: "));
  // The failed import was not added to the list, and the old bible stays loaded even though its
  // file has been removed: the list lives in memory and is not read again from disk on each
  // request.
  EXPECT_EQ(loaded_ids(), std::vector<std::string>{"folkbibeln"});
}

}  // namespace
}  // namespace zx::api
