/*
 * Checks how lyrics texts become verses, mostly through tables of small inputs run in a loop,
 * where SCOPED_TRACE names the failing row. read_ok covers whole texts, and only_verse wraps a
 * single verse element in a song so that the attribute and line rules can be tested apart from the
 * container rules. Broken XML calls read_lyrics_xml directly, because there the error is the
 * expected result, and the removal of braced tags is tested by itself at the end.
 */
#include "songs/lyrics_xml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace zx::songs {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// On an error this records a failure and returns an empty list, so the calling test goes on. A
// case that expects no verses still fails then, through the EXPECT here.
std::vector<Verse> read_ok(std::string_view text) {
  auto verses = read_lyrics_xml(text);
  EXPECT_TRUE(verses.has_value()) << (verses ? "" : display_text(verses.error()));
  return verses ? *verses : std::vector<Verse>{};
}

// The one verse that `element` (a verse element) gives inside <song><lyrics>.
Verse only_verse(const std::string& element) {
  const auto verses = read_ok("<song><lyrics>" + element + "</lyrics></song>");
  // The count is checked before indexing. ADD_FAILURE is used since ASSERT cannot stand in a
  // function that returns a value.
  if (verses.size() != 1) {
    ADD_FAILURE() << "expected one verse, got " << verses.size();
    return {};
  }
  return verses[0];
}

// Mixes the forms on purpose: a line feed inside CDATA, a kind written as a whole word with a
// capital, and an empty label.
constexpr std::string_view kZintraLyrics = R"(<?xml version="1.0" encoding="utf-8"?>
<song version="1.0">
  <lyrics>
    <verse type="v" label="1"><![CDATA[Första {b}raden{/b}
andra raden]]></verse>
    <verse type="Chorus" label="2" lang="en">Refrain {it}line{/it}</verse>
    <verse type="b" label=""><![CDATA[Brygga]]></verse>
  </lyrics>
</song>)";

TEST(ReadLyricsXml, ReadsTheZintraForm) {
  // "Chorus" with label 2 becomes c2. An empty label adds nothing, so the last verse is b and not
  // b1, which is what a missing label would give.
  const auto verses = read_ok(kZintraLyrics);
  EXPECT_THAT(verses, ElementsAre(Verse{"v1", std::nullopt, {"Första raden", "andra raden"}},
                                  Verse{"c2", "en", {"Refrain line"}},
                                  Verse{"b", std::nullopt, {"Brygga"}}));
}

TEST(ReadLyricsXml, PlainText) {
  // White space alone, the no-break space included, gives no verse, but "{x}" is not blank when
  // that is tested, so it gives a verse v1 without lines. In the last case the byte e5 is followed
  // by no continuation byte, so it alone becomes U+FFFD and "ng" survives.
  const struct {
    std::string_view name;
    std::string_view text;
    std::vector<Verse> verses;
  } cases[] = {
      {"empty", "", {}},
      {"white space only", " \n\t\u00a0\r\n", {}},
      {"two lines", "  Första raden\r\n\n  andra {b}raden{/b} \n", {Verse{"v1", std::nullopt, {"Första raden", "andra raden"}}}},
      {"mentions lyrics without a bracket", "lyrics and song\nverse", {Verse{"v1", std::nullopt, {"lyrics and song", "verse"}}}},
      {"other angle brackets", "a <b> c", {Verse{"v1", std::nullopt, {"a <b> c"}}}},
      {"only a tag", "{x}", {Verse{"v1", std::nullopt, {}}}},
      {"markers are case-sensitive", "<Song>", {Verse{"v1", std::nullopt, {"<Song>"}}}},
      {"bytes that are not UTF-8", "S\xe5ng", {Verse{"v1", std::nullopt, {"S\uFFFDng"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(read_ok(c.text), c.verses);
  }
}

TEST(ReadLyricsXml, RefusesBrokenXml) {
  std::string deep = "<lyrics><verse>";
  // The tags are closed in equal number, so the text is well-formed and only its depth can make it
  // fail.
  for (int i = 0; i < 3000; ++i) deep += "<lines>";
  for (int i = 0; i < 3000; ++i) deep += "</lines>";
  deep += "</verse></lyrics>";
  // A verse of empty elements, more than one song's tree may hold.
  std::string crowded = "<song><lyrics><verse>";
  // The <= makes one element more than the limit, even before the three around them are counted.
  for (std::size_t i = 0; i <= kMostSongXmlNodes; ++i) crowded += "<b/>";
  crowded += "</verse></lyrics></song>";
  // The second text is an ordinary sentence, but it contains "<verse" and is therefore read as
  // XML. It fails instead of falling back to plain text.
  const std::string_view cases[] = {
      crowded,
      "Tecknen <verse i texten",
      "<song><lyrics><verse>a</lyrics></song>",
      "<!DOCTYPE song [<!ENTITY e \"ord\">]><song><lyrics><verse>&e;</verse></lyrics></song>",
      deep,
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(std::string(text.substr(0, 60)));
    auto verses = read_lyrics_xml(text);
    ASSERT_FALSE(verses.has_value());
    EXPECT_EQ(verses.error().kind, SongError::Kind::Xml);
    // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
    // parser's own wording open.
    EXPECT_EQ(display_text(verses.error()).rfind("ogiltig XML: ", 0), 0u);
  }
}

TEST(ReadLyricsXml, ContainerShapes) {
  // The verses in the table have no attributes, so v1 comes from the defaults for both kind and
  // label.
  const std::vector<Verse> one{Verse{"v1", std::nullopt, {"rad"}}};
  // Elements are matched by local name, so a namespace changes nothing. A verse counts only as the
  // root or directly inside a `lyrics` that is the root or its first such child; the other shapes
  // succeed with an empty list.
  const struct {
    std::string_view name;
    std::string_view text;
    std::vector<Verse> verses;
  } cases[] = {
      {"root lyrics", "<lyrics><verse>rad</verse></lyrics>", one},
      {"song with lyrics", "<song><lyrics><verse>rad</verse></lyrics></song>", one},
      {"in a namespace", "<song xmlns=\"u\"><lyrics><verse>rad</verse></lyrics></song>", one},
      {"root verse", "<verse>rad</verse>", one},
      {"song without lyrics", "<song><verse>rad</verse></song>", {}},
      {"other root", "<text>rad <verse/></text>", {}},
      {"lyrics deeper down is not looked for", "<song><body><lyrics><verse>rad</verse></lyrics></body></song>", {}},
      {"only verse children count", "<lyrics><chorus>x</chorus><verse>rad</verse><!-- c --></lyrics>", one},
      {"first lyrics child only", "<song><lyrics><verse>rad</verse></lyrics><lyrics><verse>b</verse></lyrics></song>", one},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(read_ok(c.text), c.verses);
  }
}

TEST(ReadLyricsVerse, IdFromTypeOrNameAndLabel) {
  // A prefixed x:type is not the plain `type`, so that row falls back to v1 just as a verse
  // without attributes does. Only the first character of the kind is used, which makes
  // "Pre-chorus" p, while the label is kept whole after trimming.
  const struct {
    std::string_view attributes;
    std::string_view id;
  } cases[] = {
      {"type=\"v\" label=\"1\"", "v1"},
      {"type=\"V\" label=\"1\"", "v1"},
      {"type=\"chorus\"", "c1"},
      {"type=\"Chorus\" label=\"2\"", "c2"},
      {"type=\"\" label=\"3\"", "v3"},
      {"", "v1"},
      {"type=\"b\" label=\"\"", "b"},
      {"type=\"b\" label=\"  \"", "b"},
      {"name=\"Pre-chorus\" label=\"1\"", "p1"},
      {"type=\"\" name=\"c\"", "v1"},  // an empty type is still the taken attribute
      {"type=\"Ärlig\" label=\"x\"", "Äx"},  // only A to Z are lowered; labels are not checked
      {"type=\" c\" label=\"\"", ""},
      {"type=\"c\" label=\" 4 \"", "c4"},
      {"x:type=\"c\" xmlns:x=\"u\"", "v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.attributes));
    EXPECT_EQ(only_verse("<verse " + std::string(c.attributes) + ">rad</verse>").id, c.id);
  }
}

TEST(ReadLyricsVerse, LanguageIsThePlainLangAttribute) {
  EXPECT_EQ(only_verse("<verse lang=\"en\">a</verse>").lang, "en");
  // An attribute that is present but empty gives an empty language, which is not the same as none.
  EXPECT_EQ(only_verse("<verse lang=\"\">a</verse>").lang, "");
  EXPECT_EQ(only_verse("<verse xml:lang=\"en\">a</verse>").lang, std::nullopt);
  EXPECT_EQ(only_verse("<verse>a</verse>").lang, std::nullopt);
}

TEST(ReadLyricsVerse, Lines) {
  // Trimming differs by source: "b {c}" in a `lines` element keeps its blank as "b ", while direct
  // text is trimmed after the tags are gone. A line left empty by the removal is dropped, as {y}
  // is. In "<x>inne</x>ute" the first child is no text, so the last try finds "ute", and the words
  // inside x are not taken.
  const struct {
    std::string_view name;
    std::string body;
    std::vector<std::string> lines;
  } cases[] = {
      {"tags around a word", "Ett {b}fett{/b} ord", {"Ett fett ord"}},
      {"unclosed brace stays", "a { b\nc", {"a { b", "c"}},
      {"tag at the end keeps the blank before it", "<lines>slut {x}<br/>{y}</lines>", {"slut "}},
      {"lines child wins over direct text", "direkt<lines>rad ett<br/>rad två</lines>", {"rad ett", "rad två"}},
      {"blank lines child falls back to the text", "direkt\nrad<lines> </lines>", {"direkt", "rad"}},
      {"several lines children", "<lines>a</lines><lines>b {c}</lines>", {"a", "b "}},
      {"first text child as the last try", "<!-- n -->efter\nkommentar", {"efter", "kommentar"}},
      {"text after an element", "<x>inne</x>ute", {"ute"}},
      {"nothing", "", {}},
      {"CRLF and blank lines", "a\r\n\r\n  b  \r\n", {"a", "b"}},
      {"tag spanning lines", "a{x\ny}b", {"ab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(only_verse("<verse>" + c.body + "</verse>").lines, c.lines);
  }
}

TEST(StripBracedTags, RemovesEveryClosedTag) {
  // A tag runs from the first opening brace to the next closing one, without nesting: in "{a{b}c}"
  // it ends after b and leaves "c}". For the same reason "{unclosed {closed}" vanishes whole. The
  // blanks on both sides of a tag stay, so "rad {x} " ends in two.
  const struct {
    std::string_view text;
    std::string_view stripped;
  } cases[] = {
      {"", ""},
      {"inga taggar", "inga taggar"},
      {"{b}fet{/b}", "fet"},
      {"a {", "a {"},
      {"a } b", "a } b"},
      {"{a{b}c}", "c}"},
      {"x{}y", "xy"},
      {"{unclosed {closed}", ""},
      {"rad {x} ", "rad  "},
      {"å{ä}ö", "åö"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(strip_braced_tags(c.text), c.stripped);
  }
}

}  // namespace
}  // namespace zx::songs
