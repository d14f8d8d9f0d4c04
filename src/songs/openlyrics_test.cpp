/*
 * Runs read_openlyrics on small documents and compares the resulting Song, or the error, with
 * literal expectations. One helper unwraps a read that should succeed; another wraps a verse body
 * in a minimal song and returns its lines. Tests with many inputs loop over a table of named cases
 * and put the case name in the failure trace.
 */
#include "songs/openlyrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/testing/temp_data_dir.h"

namespace zx::songs {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A failed read is recorded with its message but does not stop the test: the caller gets a default
// Song and carries on. Call read_openlyrics directly where an error is the expected result.
Song read_openlyrics_ok(std::string_view text) {
  auto song = read_openlyrics(text);
  EXPECT_TRUE(song.has_value()) << (song ? "" : display_text(song.error()));
  return song ? *song : Song{};
}

// The lines of the one verse of a song whose `lyrics` holds `verse_body` inside <verse name="v1">.
std::vector<std::string> verse_lines(const std::string& verse_body) {
  const std::string text = "<song><lyrics><verse name=\"v1\">" + verse_body + "</verse></lyrics></song>";
  Song song = read_openlyrics_ok(text);
  // ADD_FAILURE does not leave the function, so without the return verses[0] below would index an
  // empty vector after a failed read.
  if (song.verses.size() != 1) {
    ADD_FAILURE() << "expected one verse";
    return {};
  }
  return song.verses[0].lines;
}

// `depth` lines elements inside each other, each starting with its own line.
std::string nested_lines(int depth) {
  std::string nested;
  // The br ends the line before the next level opens. Without it the text would still be buffered
  // while the inner lines are emitted, and the innermost line would come out first.
  for (int i = 0; i < depth; ++i) nested += "<lines>rad " + std::to_string(i) + "<br/>";
  for (int i = 0; i < depth; ++i) nested += "</lines>";
  return nested;
}

// Besides plain values this holds things to drop or choose between: a blank title, an author
// without a name, a chord before the text of a line, and a root language that contradicts the
// language element.
constexpr std::string_view kSong09 = R"(<?xml version="1.0" encoding="UTF-8"?>
<song xmlns="http://openlyrics.info/namespace/2009/song" version="0.9" createdIn="Handskrivet"
      xml:lang="sv">
  <properties>
    <titles>
      <title>Morgonpsalm</title>
      <title lang="en">  Morning   hymn </title>
      <title>   </title>
    </titles>
    <authors>
      <author type="words">Anna Lind</author>
      <author type="music">Per Berg</author>
      <author>Okänd</author>
      <author type="translation"></author>
    </authors>
    <copyright>Fri att sjunga</copyright>
    <ccliNo>1234567</ccliNo>
    <verseOrder>V1 C V2 C</verseOrder>
    <language>en</language>
    <songbooks><songbook name="Psalmer" entry="12"/></songbooks>
    <themes><theme>Morgon</theme></themes>
  </properties>
  <lyrics>
    <verse name="v1">
      <lines>
        <chord root="D"/>Första raden<br/>
        andra raden
      </lines>
    </verse>
    <verse name="c" xml:lang="en">
      <lines>Refrain line</lines>
    </verse>
    <verse name="v2">
      <lines>Tredje</lines>
      <lines>Fjärde<br/>Femte</lines>
    </verse>
  </lyrics>
</song>
)";

TEST(ReadOpenlyrics, ReadsEveryPropertyAndVerse) {
  const Song song = read_openlyrics_ok(kSong09);
  // Runs of blanks inside a title shrink to one space and the ends are trimmed; the third title is
  // blank and leaves no entry.
  EXPECT_THAT(song.titles, ElementsAre("Morgonpsalm", "Morning hymn"));
  EXPECT_THAT(song.authors, ElementsAre(Author{"Anna Lind", "words"}, Author{"Per Berg", "music"},
                                        Author{"Okänd", std::nullopt}));
  EXPECT_EQ(song.copyright, "Fri att sjunga");
  EXPECT_EQ(song.ccli, "1234567");
  EXPECT_EQ(song.lang, "sv");
  // The order is lowercased and keeps repeats, so C appears twice as c.
  EXPECT_THAT(song.verse_order, ElementsAre("v1", "c", "v2", "c"));
  // ASSERT rather than EXPECT, because the lines below index verses and must not run on a shorter
  // vector.
  ASSERT_EQ(song.verses.size(), 3u);
  EXPECT_EQ(song.verses[0], (Verse{"v1", std::nullopt, {"Första raden", "andra raden"}}));
  EXPECT_EQ(song.verses[1], (Verse{"c", "en", {"Refrain line"}}));
  EXPECT_EQ(song.verses[2], (Verse{"v2", std::nullopt, {"Tredje", "Fjärde", "Femte"}}));
}

TEST(ReadOpenlyrics, ReadsAFileWrittenInTheOlderFormWithoutNamespace) {
  // An older song: no namespace, prefixed elements elsewhere, chords as empty elements, the
  // language as an element, a declared encoding other than UTF-8 (the file is read as UTF-8).
  const zx::testing::TempDataDir dir;
  const auto file = dir.write("sang.xml", R"(<?xml version='1.0' encoding='ISO-8859-1'?>
<song version="0.8">
  <properties>
    <titles><title>Sång för vår by</title></titles>
    <verseOrder>v1</verseOrder>
    <language>sv</language>
  </properties>
  <lyrics>
    <verse name="v1" lang="de"><lines>Å<chord name="G"/>ä ö<br/>slut</lines></verse>
  </lyrics>
</song>)");
  const Song song = read_openlyrics_ok(zx::testing::TempDataDir::read(file));
  EXPECT_THAT(song.titles, ElementsAre("Sång för vår by"));
  EXPECT_EQ(song.lang, "sv");
  EXPECT_TRUE(song.authors.empty());
  EXPECT_EQ(song.copyright, std::nullopt);
  EXPECT_EQ(song.ccli, std::nullopt);
  ASSERT_EQ(song.verses.size(), 1u);
  // The chord sits inside a word and leaves no gap, so the text around it joins to Åä ö. The plain
  // lang attribute is enough to set the verse language.
  EXPECT_EQ(song.verses[0], (Verse{"v1", "de", {"Åä ö", "slut"}}));
}

TEST(ReadOpenlyrics, TextIsAlwaysTakenAsUtf8) {
  // In UTF-8 the byte E5 opens a three-byte sequence, but n cannot continue it, so that one byte
  // becomes one U+FFFD and n survives. In the second case the mark EF BB BF neither breaks the
  // parse nor reaches the title.
  const struct {
    std::string_view name;
    std::string text;
    std::string title;
  } cases[] = {
      // A Latin-1 file: its bytes are not UTF-8 and come out as replacement characters.
      {"Latin-1 bytes", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><song><properties><titles>"
                        "<title>S\xe5ng</title></titles></properties></song>",
       "S\uFFFDng"},
      {"byte-order mark", "\xEF\xBB\xBF<song><properties><titles><title>Sång</title></titles></properties></song>",
       "Sång"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_THAT(read_openlyrics_ok(c.text).titles, ElementsAre(c.title));
  }
}

TEST(ReadOpenlyrics, NamespacedAndPlainRootsReadTheSame) {
  const std::string body =
      "<properties><titles><title>T</title></titles></properties>"
      "<lyrics><verse name=\"v1\"><lines>rad</lines></verse></lyrics>";
  const Song plain = read_openlyrics_ok("<song>" + body + "</song>");
  const Song spaced = read_openlyrics_ok("<song xmlns=\"http://openlyrics.info/namespace/2009/song\">" + body + "</song>");
  const Song prefixed = read_openlyrics_ok(
      "<ol:song xmlns:ol=\"http://openlyrics.info/namespace/2009/song\"><ol:properties><ol:titles>"
      "<ol:title>T</ol:title></ol:titles></ol:properties><ol:lyrics><ol:verse name=\"v1\">"
      "<ol:lines>rad</ol:lines></ol:verse></ol:lyrics></ol:song>");
  EXPECT_EQ(plain, spaced);
  EXPECT_EQ(plain, prefixed);
  // The equalities alone would also hold if all three had been read as empty songs; this pins real
  // content.
  EXPECT_THAT(plain.titles, ElementsAre("T"));
}

TEST(ReadOpenlyrics, RefusesWhatIsNotASongDocument) {
  // The first case does have a song element, but below the root, where it does not count. Both
  // DOCTYPE cases fail although they are well-formed, and the last one nests 5000 levels against a
  // limit of 96.
  const struct {
    std::string_view name;
    std::string text;
    SongError::Kind kind;
  } cases[] = {
      {"root songs", "<songs><song/></songs>", SongError::Kind::MissingSong},
      {"root with song prefix only", "<x:songs xmlns:x=\"u\"/>", SongError::Kind::MissingSong},
      {"not XML", "Bara text", SongError::Kind::Xml},
      {"cut off", "<song><properties>", SongError::Kind::Xml},
      {"empty", "", SongError::Kind::Xml},
      {"DTD", "<?xml version=\"1.0\"?>\n<!DOCTYPE song SYSTEM \"song.dtd\">\n<song/>", SongError::Kind::Xml},
      {"entity", "<!DOCTYPE song [<!ENTITY a \"aaaa\">]><song><properties><titles><title>&a;</title>"
                 "</titles></properties></song>",
       SongError::Kind::Xml},
      {"deeply nested lines", "<song><lyrics><verse>" + nested_lines(5000) + "</verse></lyrics></song>",
       SongError::Kind::Xml},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    auto song = read_openlyrics(c.text);
    // The lines below read error(), which needs a failed result, so a success must end the test
    // here; later cases are then not run.
    ASSERT_FALSE(song.has_value());
    EXPECT_EQ(song.error().kind, c.kind);
    const std::string shown = display_text(song.error());
    if (c.kind == SongError::Kind::MissingSong) {
      EXPECT_EQ(shown, "saknar <song>-rot");
    } else {
      // rfind with position 0 can match only at the start, so this is a prefix test. Some
      // description must follow the prefix, but its wording is left open.
      EXPECT_EQ(shown.rfind("ogiltig XML: ", 0), 0u) << shown;
      EXPECT_GT(shown.size(), std::string("ogiltig XML: ").size());
    }
  }
}

TEST(ReadOpenlyrics, NestedLinesWithinTheDepthLimitAreRead) {
  // song, lyrics, verse and the innermost br take four levels of the 96 allowed.
  const auto lines = verse_lines(nested_lines(92));
  // The 92 nested elements and those four make exactly 96. Each level yields one line, outermost
  // first, and the closing tags add none because each br has already ended its line.
  ASSERT_EQ(lines.size(), 92u);
  EXPECT_EQ(lines.front(), "rad 0");
  EXPECT_EQ(lines.back(), "rad 91");
}

TEST(ReadOpenlyrics, MissingPartsLeaveFieldsEmpty) {
  // In the last case titles has children, yet it ends like the other two: a blank title and an
  // empty one are both dropped before the fallback is chosen.
  const struct {
    std::string_view name;
    std::string_view text;
  } cases[] = {
      {"bare root", "<song/>"},
      {"empty properties and lyrics", "<song><properties/><lyrics/></song>"},
      {"titles all blank", "<song><properties><titles><title> </title><title/></titles></properties></song>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const Song song = read_openlyrics_ok(c.text);
    EXPECT_THAT(song.titles, ElementsAre("Untitled"));
    EXPECT_THAT(song.authors, IsEmpty());
    EXPECT_THAT(song.verse_order, IsEmpty());
    EXPECT_THAT(song.verses, IsEmpty());
    EXPECT_EQ(song.copyright, std::nullopt);
    EXPECT_EQ(song.ccli, std::nullopt);
    EXPECT_EQ(song.lang, std::nullopt);
  }
}

TEST(ReadOpenlyrics, FirstElementOfANamedPathWins) {
  // Each step down takes the first child with the name and looks no further, even when that child
  // is blank. So the second titles is not merged in, the second properties is not visited, and 99
  // is not used.
  const Song song = read_openlyrics_ok(
      "<song><properties><copyright>Först</copyright><copyright>Sedan</copyright>"
      "<titles><title>A</title></titles><titles><title>B</title></titles>"
      "<ccliNo></ccliNo><ccliNo>99</ccliNo></properties>"
      "<properties><copyright>Andra</copyright></properties></song>");
  EXPECT_THAT(song.titles, ElementsAre("A"));
  EXPECT_EQ(song.copyright, "Först");
  EXPECT_EQ(song.ccli, std::nullopt);  // the first ccliNo is empty
}

TEST(ReadOpenlyrics, LanguageOfTheSong) {
  // Presence decides, not content: an empty root attribute gives an empty string and still shuts
  // out the language element, whereas an empty element gives nullopt.
  const struct {
    std::string_view name;
    std::string_view text;
    std::optional<std::string> lang;
  } cases[] = {
      {"xml:lang wins over the element", "<song xml:lang=\"sv\"><properties><language>en</language></properties></song>", "sv"},
      {"empty xml:lang still wins", "<song xml:lang=\"\"><properties><language>en</language></properties></song>", ""},
      {"plain lang attribute", "<song lang=\"nb\"><properties><language>en</language></properties></song>", "nb"},
      {"xml:lang before plain lang", "<song lang=\"nb\" xml:lang=\"da\"/>", "da"},
      {"element when no attribute", "<song><properties><language> fi </language></properties></song>", "fi"},
      {"empty element", "<song><properties><language/></properties></song>", std::nullopt},
      {"other prefix is not the language", "<song xmlns:q=\"u\" q:lang=\"xx\"/>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(read_openlyrics_ok(c.text).lang, c.lang);
  }
}

TEST(ReadOpenlyrics, AuthorsKeepTheirTypeAsWritten) {
  // The second author is blank and is dropped despite its type. In the third, x:type is a
  // different attribute from type, so the kind stays nullopt.
  const Song song = read_openlyrics_ok(
      "<song><properties><authors>"
      "<author type=\"\">Tom typ</author>"
      "<author type=\"words\"> </author>"
      "<author x:type=\"music\" xmlns:x=\"u\">Prefix</author>"
      "<author type=\"translation\" lang=\"sv\">  Översättare   Ett </author>"
      "</authors></properties></song>");
  EXPECT_THAT(song.authors, ElementsAre(Author{"Tom typ", ""}, Author{"Prefix", std::nullopt},
                                        Author{"Översättare Ett", "translation"}));
}

TEST(ReadOpenlyrics, VerseIdsAndLanguages) {
  // The verse order splits at runs of blanks, including the line feed and tab, and lowercases each
  // part. The chorus element is skipped by its name, so five children give four verses.
  const Song song = read_openlyrics_ok(
      "<song><properties><verseOrder>V1  c2\n\tB</verseOrder></properties><lyrics>"
      "<verse name=\"V1\"><lines>a</lines></verse>"
      "<verse><lines>b</lines></verse>"
      "<verse name=\"  \"><lines>c</lines></verse>"
      "<verse name=\" c2 \" lang=\"en\" xml:lang=\"de\"/>"
      "<chorus name=\"x\"><lines>ignored</lines></chorus>"
      "</lyrics></song>");
  EXPECT_THAT(song.verse_order, ElementsAre("v1", "c2", "b"));
  ASSERT_EQ(song.verses.size(), 4u);
  // Verse names are trimmed but keep their case, so this id does not equal the v1 in the order
  // above by plain string comparison.
  EXPECT_EQ(song.verses[0].id, "V1");
  EXPECT_EQ(song.verses[1].id, "v1");
  EXPECT_EQ(song.verses[2].id, "");
  EXPECT_EQ(song.verses[3], (Verse{"c2", "de", {}}));  // a verse without lines stays
}

TEST(ReadOpenlyrics, LinesOfAVerse) {
  // A br ends a line; a line break in the source, with the blanks around it, becomes one space.
  // Lines left blank are dropped, and unlike in titles two spaces within a line are kept. In the
  // nested case a waits in the buffer while inner is emitted, then b joins it, giving inner, ab,
  // c.
  const struct {
    std::string_view name;
    std::string body;
    std::vector<std::string> lines;
  } cases[] = {
      {"br and a line break", "<lines>Första raden<br/>\nandra raden</lines>", {"Första raden", "andra raden"}},
      {"line break without br joins", "<lines>Första\n   andra</lines>", {"Första andra"}},
      {"two spaces inside a line stay", "<lines>ett  två</lines>", {"ett  två"}},
      {"chord between text parts", "<lines>Amaz<chord name=\"D\">D</chord>ing grace</lines>", {"Amazing grace"}},
      {"formatting tag dropped with its text", "<lines>ord <tag name=\"it\">kursiv</tag>slut</lines>", {"ord slut"}},
      {"comment element and XML comment dropped",
       "<lines><comment>tyst</comment>a<!-- x -->b<?pi y?>c</lines>", {"abc"}},
      {"only a chord", "<lines><chord>D</chord></lines>", {}},
      {"line elements are not lines", "<lines><line>ett</line><line>två</line></lines>", {}},
      {"empty lines elements", "<lines/><lines>  </lines><lines><br/><br/></lines>", {}},
      {"trailing br", "<lines>a<br/></lines>", {"a"}},
      {"CDATA counts as text", "<lines><![CDATA[a < b]]><br/>c</lines>", {"a < b", "c"}},
      {"entities decoded", "<lines>a &amp; b &#229;</lines>", {"a & b å"}},
      {"nested lines go first, the buffer goes on",
       "<lines>a<lines>inner</lines>b<br/>c</lines>", {"inner", "ab", "c"}},
      {"several lines elements follow each other", "<lines>a</lines><lines>b</lines>", {"a", "b"}},
      {"CRLF in the file", "<lines>a\r\nb<br/>\r\nc</lines>", {"a b", "c"}},
      {"unicode blank trimmed", "<lines>\u00a0ord\u3000</lines>", {"ord"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // An empty expected list still requires that the verse itself was read, since verse_lines
    // reports a failure unless there is exactly one.
    EXPECT_EQ(verse_lines(c.body), c.lines);
  }
}

}  // namespace
}  // namespace zx::songs
