// A Zefania file shaped as the real Swedish 1917 one: a byte-order mark, CRLF line ends, indented
// lines, verse texts that span lines, empty verses, notes and comments. What its import gives (the
// verses, their texts, the warning of the verses passed over, the module file written) is pinned
// byte for byte, so a faster reading of such a file reads it the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bibles/import.h"
#include "bibles/module_file.h"
#include "core/testing/temp_data_dir.h"

namespace zx::bibles {
namespace {

// Three books of two chapters of six verses; the second verse of each chapter spans two lines,
// the fifth of each second chapter is empty, the fourth carries a note.
std::string file_of_the_1917_shape() {
  std::string out =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<!--Visit the online documentation for Zefania XML Markup-->\r\n"
      "<XMLBIBLE biblename=\"Svenska 1917\" status=\"v\" type=\"x-bible\">\r\n"
      "  <INFORMATION>\r\n    <title>Svenska 1917</title>\r\n    <language>SWE</language>\r\n"
      "    <rights>Public Domain</rights>\r\n  </INFORMATION>\r\n";
  for (const int book : {1, 40, 66}) {
    out += "  <BIBLEBOOK bnumber=\"" + std::to_string(book) + "\" bname=\"Bok\">\r\n";
    for (int chapter = 1; chapter <= 2; ++chapter) {
      out += "    <CHAPTER cnumber=\"" + std::to_string(chapter) + "\">\r\n";
      for (int verse = 1; verse <= 6; ++verse) {
        const std::string number = std::to_string(verse);
        if (chapter == 2 && verse == 5) {
          out += "      <VERS vnumber=\"" + number + "\" />\r\n";
          continue;
        }
        out += "      <VERS vnumber=\"" + number + "\">";
        out += "Och Herren sade till Mose: Gå åstad, " + std::to_string(book) + ":" + std::to_string(chapter) + ":" +
               number + " &amp; tala";
        if (verse == 2) out += "\r\n        till Israels barn,\r\n        att de må draga ut.";
        if (verse == 4) out += "<NOTE type=\"x-studynote\">Annan översättning: så ock.</NOTE> ock";
        out += "</VERS>\r\n";
      }
      out += "    </CHAPTER>\r\n";
    }
    out += "  </BIBLEBOOK>\r\n";
  }
  return out + "</XMLBIBLE>\r\n";
}

// FNV-1a, 64 bits: the digest a pinned file is compared by.
std::uint64_t digest(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

TEST(ImportOfThe1917Shape, VersesTextsSkippedAndModuleAreAsPinned) {
  auto imported = import_bible_file(file_of_the_1917_shape(), "svenska-1917.xml");
  ASSERT_TRUE(imported) << format_bible_error(imported.error());
  EXPECT_EQ(imported->name, "Svenska 1917");
  ASSERT_EQ(imported->verses.size(), 33u);
  const StoredVerse& spanning = imported->verses[1];
  EXPECT_EQ(spanning.book, "gen");
  EXPECT_EQ(spanning.chapter, 1);
  EXPECT_EQ(spanning.verse, 2);
  EXPECT_EQ(spanning.text, "Och Herren sade till Mose: Gå åstad, 1:1:2 & tala till Israels barn, att de må draga ut.");
  EXPECT_EQ(imported->verses[3].text, "Och Herren sade till Mose: Gå åstad, 1:1:4 & tala ock");
  std::string all;
  for (const auto& v : imported->verses) {
    all += v.book + " " + std::to_string(v.chapter) + ":" + std::to_string(v.verse) + " " + v.text + "\n";
  }
  EXPECT_EQ(digest(all), 6690550634532954386ull) << all;
  std::string warnings;
  for (const auto& w : imported->warnings) warnings += w + "\n";
  EXPECT_EQ(warnings, "3 vers(er) hoppades över (saknade nummer eller text): 1 Mos 2:5, Matt 2:5, Upp 2:5\n");

  const zx::testing::TempDataDir dir;
  const auto module = apply_import_options(std::move(*imported), {});
  ASSERT_TRUE(write_bible_module(module, dir.path() / "sv1917.json"));
  const std::string written = zx::testing::TempDataDir::read(dir.path() / "sv1917.json");
  EXPECT_EQ(digest(written), 14715329925290508637ull) << written;
}

}  // namespace
}  // namespace zx::bibles
