/*
 * Checks how a Bible module is turned into JSON text and back, and how that text is kept in files.
 * One shared, fully filled module feeds the writer tests, which compare exact bytes, and the
 * read-back and file tests, which compare whole modules. The reader is checked through a table of
 * texts, each with a one-line outcome or the exact refusal, position included. The file tests then
 * use the writer and the whole load as their measure: a saved file must hold the writer's bytes,
 * and loading one book must refuse with the same message as loading the whole.
 */
#include "bibles/module_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bibles/imported_bible_testing.h"
#include "bibles/module_record.h"
#include "core/testing/temp_data_dir.h"

namespace zx::bibles {
namespace {

// Sets each of the twelve stored members, so a member that the writer or reader dropped would show
// up in the comparisons. Two extra books and two verses make the writer put a comma between list
// items and none after the last.
BibleModule full_module() {
  BibleModule m;
  m.id = "sv-1917";
  m.name = "Svenska 1917";
  m.abbreviation = "SV17";
  m.lang = "sv";
  m.copyright = "Public domain";
  // False is a value of its own here: the member is optional, so false is written to the text,
  // whereas an unset one leaves the key out.
  m.show_copyright = false;
  m.source_format = "zefania";
  m.extra_books = {{"x-tobit", "Tobit"}, {"x-sir", "Syraks vishet"}};
  m.permissions = "Visning på skärm i gudstjänst";
  m.certified = true;
  m.certified_at = "2026-12-14T09:00:00Z";
  m.verses = {{"john", 3, 16, "Ty så älskade Gud världen"},
              {"x-tobit", 0, 65535, "\"citat\" \\ rad1\nrad2\t\x01 שָׁלוֹם سلام"}};
  return m;
}

TEST(ModuleFile, WritesTheDeclaredLayout) {
  BibleModule minimal;
  minimal.id = "x";
  minimal.name = "X";
  // Two spaces per level, no newline after the last brace, and an empty verse list as [] on the
  // key's own line. The verses key is there even with nothing in it, because the reader refuses a
  // text that lacks it.
  EXPECT_EQ(module_to_json(minimal), "{\n  \"id\": \"x\",\n  \"name\": \"X\",\n  \"verses\": []\n}");

  // Keys come in a fixed order, the same as the places in the array form and the numbers in the
  // FieldNumbers test: show_copyright is the sixth key and number 5, verses the twelfth and number
  // 11.
  EXPECT_EQ(module_to_json(full_module()),
            "{\n"
            "  \"id\": \"sv-1917\",\n"
            "  \"name\": \"Svenska 1917\",\n"
            "  \"abbreviation\": \"SV17\",\n"
            "  \"lang\": \"sv\",\n"
            "  \"copyright\": \"Public domain\",\n"
            "  \"show_copyright\": false,\n"
            "  \"source_format\": \"zefania\",\n"
            "  \"extra_books\": [\n"
            "    {\n"
            "      \"id\": \"x-tobit\",\n"
            "      \"name\": \"Tobit\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"x-sir\",\n"
            "      \"name\": \"Syraks vishet\"\n"
            "    }\n"
            "  ],\n"
            "  \"permissions\": \"Visning på skärm i gudstjänst\",\n"
            "  \"certified\": true,\n"
            "  \"certified_at\": \"2026-12-14T09:00:00Z\",\n"
            "  \"verses\": [\n"
            "    {\n"
            "      \"book\": \"john\",\n"
            "      \"chapter\": 3,\n"
            "      \"verse\": 16,\n"
            "      \"text\": \"Ty så älskade Gud världen\"\n"
            "    },\n"
            "    {\n"
            "      \"book\": \"x-tobit\",\n"
            "      \"chapter\": 0,\n"
            "      \"verse\": 65535,\n"
            "      \"text\": \"\\\"citat\\\" \\\\ rad1\\nrad2\\t\\u0001 שָׁלוֹם سلام\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

// The bytes of modules between the minimal and the full one: members without a value, an empty
// list of extra books and an uncertified module leave their keys out; empty texts are written.
TEST(ModuleFile, WritesOnlyTheMembersItHas) {
  // Starts from a module with just an id and a name and applies one change, so a case states only
  // what differs from that base.
  const auto module = [](auto change) {
    BibleModule m;
    m.id = "id";
    m.name = "Namn";
    change(m);
    return m;
  };
  const struct {
    BibleModule module;
    std::string_view text;
  } cases[] = {
      {module([](BibleModule& m) {
         // certified_at is written because it holds a value, even though certified is false; the
         // two keys do not depend on each other.
         m.show_copyright = true;
         m.certified_at = "";
       }),
       "{\n  \"id\": \"id\",\n  \"name\": \"Namn\",\n  \"show_copyright\": true,\n  \"certified_at\": \"\",\n"
       "  \"verses\": []\n}"},
      {module([](BibleModule& m) {
         // One extra book with empty strings still makes the list non-empty, so its key is
         // written.
         m.lang = "";
         m.extra_books = {{"", ""}};
         m.verses = {{"", 0, 0, ""}};
       }),
       "{\n  \"id\": \"id\",\n  \"name\": \"Namn\",\n  \"lang\": \"\",\n  \"extra_books\": [\n    {\n"
       "      \"id\": \"\",\n      \"name\": \"\"\n    }\n  ],\n  \"verses\": [\n    {\n      \"book\": \"\",\n"
       "      \"chapter\": 0,\n      \"verse\": 0,\n      \"text\": \"\"\n    }\n  ]\n}"},
      {module([](BibleModule& m) {
         m.name = "Ärø \"Σ\"";
         m.permissions = "fri\r";
         m.extra_books = {{"x-å", "Åter"}};
         m.verses = {{"x-å", 1, 2, "Ναί\x1f"}};
       }),
       "{\n  \"id\": \"id\",\n  \"name\": \"Ärø \\\"Σ\\\"\",\n  \"extra_books\": [\n    {\n"
       "      \"id\": \"x-å\",\n      \"name\": \"Åter\"\n    }\n  ],\n  \"permissions\": \"fri\\r\",\n"
       "  \"verses\": [\n    {\n      \"book\": \"x-å\",\n      \"chapter\": 1,\n      \"verse\": 2,\n"
       "      \"text\": \"Ναί\\u001f\"\n    }\n  ]\n}"},
      {module([](BibleModule& m) {
         // show_copyright and certified are both false, yet only the first is written: it is
         // optional and has been given a value, while certified is a plain flag whose false means
         // the same as a missing key.
         m.abbreviation = "";
         m.copyright = "";
         m.show_copyright = false;
         m.source_format = "";
         m.permissions = "";
         m.certified = false;
       }),
       "{\n  \"id\": \"id\",\n  \"name\": \"Namn\",\n  \"abbreviation\": \"\",\n  \"copyright\": \"\",\n"
       "  \"show_copyright\": false,\n  \"source_format\": \"\",\n  \"permissions\": \"\",\n  \"verses\": []\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(module_to_json(c.module), c.text);
  }
}

TEST(ModuleFile, ReadsBackWhatItWrites) {
  const BibleModule full = full_module();
  EXPECT_EQ(module_from_json(module_to_json(full)).value(), full);
  // Clears the members whose keys are then left out, so the last comparison also proves that the
  // reader fills a missing certified with false and missing extra_books with an empty list.
  BibleModule shown = full;
  shown.show_copyright = true;
  shown.certified = false;
  shown.extra_books.clear();
  shown.verses.clear();
  const std::string text = module_to_json(shown);
  EXPECT_EQ(text.find("extra_books"), std::string::npos);
  // The closing quote in the pattern matters: certified_at is still set and written, and a search
  // for certified alone would find that key.
  EXPECT_EQ(text.find("\"certified\""), std::string::npos);
  EXPECT_NE(text.find("\"verses\": []"), std::string::npos);
  EXPECT_EQ(module_from_json(text).value(), shown);
}

// What the reader makes of a module text: "ok" with a summary, or the refusal.
// Every text read here is also a bible file offered for import.
std::string read_outcome(std::string_view text) {
  // Comes before the early return below, so refused texts go through the import check too.
  import_testing::check_import_promises(text);
  const auto m = module_from_json(text);
  if (!m) return m.error().message;
  // An unset show_copyright prints as a dash, false as 0 and true as 1. That keeps null and a
  // missing key apart from an explicit false in the expected texts.
  std::string out = "ok " + m->id + "/" + m->name + " verses=" + std::to_string(m->verses.size()) +
                    " extra=" + std::to_string(m->extra_books.size()) + " certified=" + (m->certified ? "1" : "0") +
                    " show=" + (m->show_copyright ? (*m->show_copyright ? "1" : "0") : "-") +
                    " copyright=" + m->copyright.value_or("-");
  // Book, position and text of each verse go into the outcome, so a row also proves that values
  // landed in the right members when the keys come in another order.
  for (const auto& v : m->verses) out += " [" + v.book + " " + std::to_string(v.chapter) + ":" + std::to_string(v.verse) + " " + v.text + "]";
  return out;
}

// Accepted forms include keys in another order, unknown keys with nested values, null for optional
// members, and arrays in place of objects. Key names are case-sensitive, so Name counts as
// unknown. Null is refused for certified, extra_books and verses, although the first two may be
// left out entirely.
TEST(ModuleFile, ReaderAcceptsAndRefuses) {
  const struct {
    // Columns tell how much of the line has been read. In {"id":"a","name":"A"} the missing verses
    // is noticed at the closing brace, column 21. A duplicate key is refused right after its name
    // and before its value: the second "verses" ends at column 41.
    std::string_view text;
    // In the array form, the length in a refusal is the place of the first missing element that
    // has no default. With five elements given, places 5 to 10 can be filled in but verses at
    // place 11 cannot, hence length 11; ["a"] stops at the name, hence length 1.
    std::string_view expected;
  } cases[] = {
      {R"({"id":"a","name":"A","verses":[]})", "ok a/A verses=0 extra=0 certified=0 show=- copyright=-"},
      {"\n\t{ \"verses\" : [ ] , \"name\" : \"A\" , \"id\" : \"\" }\r\n ", "ok /A verses=0 extra=0 certified=0 show=- copyright=-"},
      {R"({"id":"a","name":"A","verses":[],"show_copyright":null,"copyright":null,"lang":null})",
       "ok a/A verses=0 extra=0 certified=0 show=- copyright=-"},
      {R"({"id":"a","name":"A","verses":[],"show_copyright":false,"certified":false,"extra_books":[]})",
       "ok a/A verses=0 extra=0 certified=0 show=0 copyright=-"},
      {R"({"id":"a","name":"A","verses":[{"book":"gen","chapter":0,"verse":0,"text":""}]})",
       "ok a/A verses=1 extra=0 certified=0 show=- copyright=- [gen 0:0 ]"},
      {R"({"id":"a","name":"A","verses":[{"book":"gen","chapter":65535,"verse":1,"text":"t"}]})",
       "ok a/A verses=1 extra=0 certified=0 show=- copyright=- [gen 65535:1 t]"},
      {R"({"id":"a","name":"A","verses":[["gen",1,2,"t"]]})",
       "ok a/A verses=1 extra=0 certified=0 show=- copyright=- [gen 1:2 t]"},
      {R"({"id":"a","name":"A","x":{"y":[1,{"z":null}]},"verses":[{"text":"t","n":[[]],"verse":2,"chapter":1,"book":"gen"}],"Name":5})",
       "ok a/A verses=1 extra=0 certified=0 show=- copyright=- [gen 1:2 t]"},
      {R"(["a","A",null,null,"c",true,null,[],null,false,null,[]])",
       "ok a/A verses=0 extra=0 certified=0 show=1 copyright=c"},
      // Refusals.
      {R"({"id":"a","name":"A"})", "missing field `verses` at line 1 column 21"},
      {R"({"verses":[]})", "missing field `id` at line 1 column 13"},
      {R"({"id":"a","Name":"A","verses":[]})", "missing field `name` at line 1 column 33"},
      {R"({"id":"a","name":"A","verses":[],"verses":[]})", "duplicate field `verses` at line 1 column 41"},
      {R"({"id":"a","name":"A","copyright":null,"copyright":null,"verses":[]})",
       "duplicate field `copyright` at line 1 column 49"},
      {R"({"id":"a","name":"A","certified":null,"verses":[]})",
       "invalid type: null, expected a boolean at line 1 column 37"},
      {R"({"id":"a","name":"A","extra_books":null,"verses":[]})",
       "invalid type: null, expected a sequence at line 1 column 39"},
      {R"({"id":"a","name":"A","verses":null})", "invalid type: null, expected a sequence at line 1 column 34"},
      {R"({"id":null,"name":"A","verses":[]})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":"a","name":"A","show_copyright":"ja","verses":[]})",
       "invalid type: string \"ja\", expected a boolean at line 1 column 42"},
      {R"({"id":"a","name":"A","verses":[{"book":"gen","chapter":65536,"verse":1,"text":""}]})",
       "invalid value: integer `65536`, expected u16 at line 1 column 60"},
      {R"({"id":"a","name":"A","verses":[{"book":"gen","chapter":-1,"verse":1,"text":""}]})",
       "invalid value: integer `-1`, expected u16 at line 1 column 57"},
      {R"({"id":"a","name":"A","verses":[{"book":"gen","chapter":1.5,"verse":1,"text":""}]})",
       "invalid type: floating point `1.5`, expected u16 at line 1 column 58"},
      {R"({"id":"a","name":"A","verses":[{"book":"gen","chapter":1e2,"verse":1,"text":""}]})",
       "invalid type: floating point `100.0`, expected u16 at line 1 column 58"},
      {R"({"id":"a","name":"A","verses":[{"book":"gen","chapter":"1","verse":1,"text":""}]})",
       "invalid type: string \"1\", expected u16 at line 1 column 58"},
      {R"({"id":"a","name":"A","verses":[{"book":"gen","chapter":1,"verse":1}]})",
       "missing field `text` at line 1 column 67"},
      {R"({"id":"a","name":"A","verses":[["gen",1,2]]})",
       "invalid length 3, expected struct StoredVerse with 4 elements at line 1 column 42"},
      {R"({"id":"a","name":"A","verses":[["gen",1,2,"t",5]]})", "trailing characters at line 1 column 47"},
      {R"({"id":"a","name":"A","verses":[null]})",
       "invalid type: null, expected struct StoredVerse at line 1 column 35"},
      {R"({"id":"a","name":"A","extra_books":[{"id":"x"}],"verses":[]})",
       "missing field `name` at line 1 column 46"},
      {R"({"id":"a","name":"A","extra_books":["x"],"verses":[]})",
       "invalid type: string \"x\", expected struct ExtraBook at line 1 column 39"},
      {R"(["a","A",null,null,null,null,null,[],null,false,null])",
       "invalid length 11, expected struct BibleModule with 12 elements at line 1 column 53"},
      {R"(["a","A",null,null,null])",
       "invalid length 11, expected struct BibleModule with 12 elements at line 1 column 24"},
      {R"(["a"])", "invalid length 1, expected struct BibleModule with 12 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct BibleModule with 12 elements at line 1 column 2"},
      {R"(["a","A",null,null,null,null,null,[],null,false,null,[],1])", "trailing characters at line 1 column 57"},
      {R"("modul")", "invalid type: string \"modul\", expected struct BibleModule at line 1 column 7"},
      {R"({"id":"a","name":"A","verses":[]} x)", "trailing characters at line 1 column 35"},
      {"\xEF\xBB\xBF{\"id\":\"a\",\"name\":\"A\",\"verses\":[]}", "expected value at line 1 column 1"},
      {"{\"id\":\"\xE5\",\"name\":\"A\",\"verses\":[]}", "invalid unicode code point at line 1 column 9"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  // Among the number rows, chapter 65535 passes and 65536 does not, and 1e2 is refused as a
  // floating point number although its value is whole.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(read_outcome(c.text), c.expected);
  }
}

// A record that carries a module, read with the module's own declarations.
struct Upload {
  std::string file;
  BibleModule module;
};
// The unnamed Tag parameter carries no value; its type is what ties this description to Upload.
auto json_record(json::Tag<Upload>) {
  return json::record<Upload>("Upload", json::required("file", &Upload::file), json::required("module", &Upload::module));
}

TEST(ModuleFile, RecordsInsideOtherRecords) {
  // The inner module is an object while its verse is an array, so the two forms can be mixed from
  // level to level.
  const auto upload = json::read_record<Upload>(R"({"file":"a.json","module":{"id":"a","name":"A","verses":[["gen",1,1,"t"]]}})");
  ASSERT_TRUE(upload) << upload.error().message;
  EXPECT_EQ(upload->module.verses, (std::vector<StoredVerse>{{"gen", 1, 1, "t"}}));
  // The position is counted in the whole outer text and not from the start of the inner module:
  // column 48 is the inner closing brace.
  EXPECT_EQ(json::read_record<Upload>(R"({"file":"a.json","module":{"id":"a","verses":[]}})").error().message,
            "missing field `name` at line 1 column 48");
  EXPECT_EQ(json::read_json<ExtraBook>(R"(["x-tob","Tobit"])").value(), (ExtraBook{"x-tob", "Tobit"}));
}

// The verse list is sized from the objects and arrays left in the input: braces inside texts
// only make the first estimate larger, and the list gives spare room back.
TEST(ModuleFile, VerseListSizedFromTheInput) {
  BibleModule module;
  module.id = "m";
  module.name = "M";
  // The texts hold over 50,000 opening characters that begin no verse, against two verses really
  // there.
  module.verses = {{"gen", 1, 1, std::string(50'000, '{')}, {"gen", 1, 2, "[[]]"}};
  const auto read = module_from_json(module_to_json(module));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->verses, module.verses);
  // Capacity is tested because the size would be 2 whether or not the spare room was kept.
  EXPECT_LE(read->verses.capacity(), 64u + 4);
  // Here the verses are arrays with no brace of their own, so an estimate from braces alone would
  // not see them.
  const auto arrays = module_from_json(R"(["a", "A", null, null, null, null, null, [], null, false, null,
                                           [["gen", 1, 1, "a"], ["gen", 1, 2, "b"]]])");
  ASSERT_TRUE(arrays);
  EXPECT_EQ(arrays->verses.size(), 2u);
}

TEST(ModuleFile, OpeningsCountedAtEveryPlaceInAWord) {
  // Only '{' and '[' count, not their look-alikes one bit away ('{' | 0x80, ';', 'K', '}').
  std::string text;
  std::size_t expected = 0;
  // The eight characters hold two openings and repeat, so after 41 steps the count is 5 * 2 + 1 =
  // 11. Growing by one byte per step tries each length from 1 to 41.
  for (std::size_t i = 0; i < 41; ++i) {
    const char c = "{[;K}\xFB\xDBx"[i % 8];
    text += c;
    // The comparison yields 0 or 1, so the reference count is kept one character at a time,
    // independent of the function under test.
    expected += c == '{' || c == '[';
    EXPECT_EQ(json::count_openings(text), expected) << i;
    // Dropping the first byte, which is an opening, lowers the count by one and shifts the other
    // characters by one byte against the start of the text. On the first step the view is empty
    // and the count is 0.
    EXPECT_EQ(json::count_openings(std::string_view(text).substr(1)), expected - 1) << i;
  }
}

// The numbers are zero-based places in the order the keys are written. A wrongly cased or empty
// name gives no number.
TEST(ModuleFile, FieldNumbers) {
  EXPECT_EQ(identify_bible_module_field("id"), 0u);
  EXPECT_EQ(identify_bible_module_field("show_copyright"), 5u);
  EXPECT_EQ(identify_bible_module_field("verses"), 11u);
  EXPECT_EQ(identify_bible_module_field("Verses"), std::nullopt);
  EXPECT_EQ(identify_bible_module_field(""), std::nullopt);
}

TEST(ModuleFile, SavesAndLoadsFiles) {
  testing::TempDataDir dir;
  const auto file = dir / "sv-1917.json";
  ASSERT_TRUE(write_bible_module(full_module(), file));
  // The file holds the writer's text and nothing else, with no byte order mark or final newline.
  EXPECT_EQ(testing::TempDataDir::read(file), module_to_json(full_module()));
  EXPECT_EQ(load_bible_module(file).value(), full_module());

  // A failed save leaves the old file and no temporary file behind.
  // It is told as a write, naming the file, never as a module that could not be read.
  const auto target = dir / "saknas" / "x.json";
  // The parent folder does not exist, and the save must not create it.
  const auto missing = write_bible_module(full_module(), target);
  ASSERT_FALSE(missing);
  EXPECT_EQ(format_bible_error(missing.error()),
            "kunde inte skriva bibelmodul «" + target.string() + "»: filen finns inte");
  EXPECT_FALSE(std::filesystem::exists(dir / "saknas"));
  // A folder that already has the target's name makes the save fail although the parent exists.
  std::filesystem::create_directory(dir / "upptagen.json");
  EXPECT_FALSE(write_bible_module(full_module(), dir / "upptagen.json"));
  // Two entries are expected, sv-1917.json and the folder upptagen.json; a leftover temporary file
  // would make it three.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);

  const struct {
    std::string name;
    std::string content;  // empty: not written
    // Io covers a file that cannot be read or is not UTF-8, Json a text that is UTF-8 but cannot
    // be parsed. A byte order mark is valid UTF-8, so that file gets through to the parser and is
    // refused there.
    BibleError::Kind kind;
    std::string_view text;
  } failures[] = {
      {"saknas.json", "", BibleError::Kind::Io, "kunde inte läsa bibelmodul: «PATH»: filen finns inte"},
      {"bom.json", "\xEF\xBB\xBF{\"id\":\"a\",\"name\":\"A\",\"verses\":[]}", BibleError::Kind::Json,
       "ogiltig JSON: ett värde väntades (rad 1, kolumn 1)"},
      {"cp1252.json", "{\"id\":\"a\",\"name\":\"Sm\xE5land\",\"verses\":[]}", BibleError::Kind::Io,
       "kunde inte läsa bibelmodul: filen är inte giltig UTF-8-text"},
      {"trasig.json", "{\"id\":\"a\"", BibleError::Kind::Json,
       "ogiltig JSON: texten tar slut mitt i JSON-värdet (rad 1, kolumn 9)"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    const auto path = f.content.empty() ? dir / f.name : dir.write(f.name, f.content);
    const auto loaded = load_bible_module(path);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, f.kind);
    // A file that cannot be read is named.
    std::string text(f.text);
    // The real path is known only at run time, so the expected text holds a marker that is swapped
    // for it. Rows without the marker expect a message that names no file.
    if (const auto at = text.find("PATH"); at != std::string::npos) text.replace(at, 4, path.string());
    EXPECT_EQ(format_bible_error(loaded.error()), text);
  }
  // The path exists but is the folder made above, which must be told as a read failure and not as
  // bad JSON.
  const auto folder = load_bible_module(dir / "upptagen.json");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, BibleError::Kind::Io);
}

TEST(ModuleFile, AWholeBibleIsSavedInPiecesAsTheSameBytes) {
  // The save writes the text in pieces as it is made: a module of many pieces, with escapes,
  // letters outside ASCII, invalid UTF-8 and a verse longer than a piece, gives module_to_json's
  // bytes.
  BibleModule module = full_module();
  for (std::uint16_t chapter = 1; chapter <= 50; ++chapter) {
    for (std::uint16_t verse = 1; verse <= 60; ++verse) {
      // The padding grows from 3 to 180 letters with the verse number, so escapes and multi-byte
      // letters fall at shifting distances and not at one fixed step.
      module.verses.push_back(
          {"gen", chapter, verse, "Och Gud sade: \"Varde ljus\"\tå ä ö \xFF " + std::string(verse * 3u, 'x')});
    }
  }
  // One verse of over 170,000 bytes, whose 20,000 backslashes double to 40,000 bytes when escaped.
  module.verses.push_back({"rev", 22, 21, std::string(150'000, 'a') + "\n" + std::string(20'000, '\\')});
  // A short verse after the long one shows that writing goes on correctly once a text larger than
  // a piece has passed.
  module.verses.push_back({"rev", 22, 22, "Amen."});
  testing::TempDataDir dir;
  const auto file = dir / "stor.json";
  ASSERT_TRUE(write_bible_module(module, file));
  const std::string bytes = testing::TempDataDir::read(file);
  // Guards the test itself: a small text might fit in few pieces, and the comparison below would
  // prove little.
  EXPECT_GT(bytes.size(), 500'000u);
  // EXPECT_EQ would print both texts on failure, each over 500,000 bytes, so the comparison is
  // made inside EXPECT_TRUE.
  EXPECT_TRUE(bytes == module_to_json(module));
  EXPECT_EQ(testing::TempDataDir::names_in(dir.path()), std::vector<std::string>{"stor.json"});
}

TEST(ModuleFile, LoadsOneBookAndRefusesWhatTheWholeLoadRefuses) {
  testing::TempDataDir dir;
  BibleModule whole = full_module();
  // John 3:16 stands before john 1:1, so the result must keep the file's order and not sort. The
  // last verse's book differs by its capital letter alone and must be left out.
  whole.verses = {{"john", 3, 16, "Ty så älskade Gud världen"},
                  {"gen", 1, 1, "I begynnelsen"},
                  {"john", 1, 1, "I begynnelsen var Ordet"},
                  {"x-tobit", 1, 1, "Tobit"},
                  {"John", 3, 17, "inte samma bok"}};
  const auto file = dir / "hel.json";
  ASSERT_TRUE(write_bible_module(whole, file));
  BibleModule john = whole;
  john.verses = {whole.verses[0], whole.verses[2]};
  EXPECT_EQ(load_bible_module_book(file, "john").value(), john);
  // A book without verses is no error: the other members come back as in the whole load, with an
  // empty verse list.
  BibleModule none = whole;
  none.verses.clear();
  EXPECT_EQ(load_bible_module_book(file, "rev").value(), none);

  // The array form, with its defaults at the end of a short array.
  const auto array = dir.write("lista.json", R"(["a","A",null,null,null,null,null,[],null,false,null,)"
                                             R"([["gen",1,1,"g"],["john",3,16,"j"]]])");
  // Each verse's book is at place 0 of its own array here, so choosing a book has to work without
  // key names.
  const auto from_array = load_bible_module_book(array, "john");
  ASSERT_TRUE(from_array) << format_bible_error(from_array.error());
  EXPECT_EQ(from_array->id, "a");
  EXPECT_EQ(from_array->verses, (std::vector<StoredVerse>{{"john", 3, 16, "j"}}));

  // A fault in a verse of another book is the same refusal as in a whole load.
  const std::string bad[] = {
      R"({"id":"a","name":"A","verses":[{"book":"gen","chapter":65536,"verse":1,"text":""}]})",
      R"({"id":"a","name":"A","verses":[{"book":"gen","chapter":1,"verse":1}]})",
      R"({"id":"a","name":"A","verses":[{"book":"john","chapter":1,"verse":1,"text":""},null]})",
      R"({"id":"a","name":"A","verses":[],"verses":[]})",
      R"({"id":"a","name":"A"})",
      "{\"id\":\"a\",\"name\":\"Sm\xE5land\",\"verses\":[]}",
      R"({"id":"a","name":"A","verses":[)",
  };
  // In the third text a matching john verse comes first and the null after it, so finding the book
  // must not end the reading early.
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    const auto path = dir.write("fel.json", text);
    const auto whole_load = load_bible_module(path);
    const auto one_book = load_bible_module_book(path, "john");
    ASSERT_FALSE(whole_load);
    ASSERT_FALSE(one_book);
    EXPECT_EQ(one_book.error().kind, whole_load.error().kind);
    EXPECT_EQ(format_bible_error(one_book.error()), format_bible_error(whole_load.error()));
  }
}

TEST(ModuleFile, PathsOnlyForSafeIds) {
  const std::filesystem::path bibles = "/data/bibles";
  // Refused ids are empty, start with a dot, or hold a slash, backslash, colon or NUL; inner
  // spaces and capital letters pass.
  const struct {
    std::string_view id;
    bool ok;
  } cases[] = {{"sv-1917", true},  {"Folkbibeln 2015", true}, {"", false},   {".", false},  {"..", false},
               {".dold", false},   {"../x", false},           {"a/b", false}, {"a\\b", false}, {"c:x", false},
               {{"a\0b", 3}, false}};
  // The explicit length 3 in the last row is needed, since a view made from the literal alone
  // would end at the NUL and read as the plain id a.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id));
    const auto path = module_file_path(bibles, c.id);
    EXPECT_EQ(path.has_value(), c.ok);
    if (path) {
      // The id goes into the file name unchanged, case and spaces included.
      EXPECT_EQ(*path, bibles / (std::string(c.id) + ".json"));
    }
  }
  EXPECT_EQ(format_bible_error(module_file_path(bibles, "../x").error()),
            "ogiltigt id för bibelmodul: «../x» kan inte bli ett filnamn");
}

}  // namespace
}  // namespace zx::bibles
