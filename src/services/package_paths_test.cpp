/*
 * Checks path cleaning, title slugs, the read-me text and the reading of zip entries under a byte
 * budget. Most tests run a table of cases, comparing exact results and messages, so a changed
 * wording in the code has to be changed here as well. The budget tests build small zips in memory,
 * patch header fields so that they disagree with the data, and read them through read_first, which
 * also hands back the budget that is left.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "services/package.h"
#include "core/zip.h"
#include "core/testing/zip_fixtures.h"

namespace zx::services {
namespace {

TEST(SanitizePackagePath, CleansOrRefusesInOrder) {
  const std::string bad = "ogiltig sökväg i paketet";
  const std::string empty = "tom filsökväg i paketet";
  const struct {
    std::string path;
    std::string result;  // the clean path, or the message
    bool ok;
  } cases[] = {
      {"media\\bild.jpg", "media/bild.jpg", true},
      {"./media//bild.jpg", "media/bild.jpg", true},
      {"media/./a/", "media/a", true},
      {"bild med mellanrum.jpg", "bild med mellanrum.jpg", true},
      {"", empty, false},
      {"./", empty, false},
      {"//", bad, false},  // a leading "/" is refused before empty parts are dropped
      {"/bild.jpg", bad, false},
      {"\\bild.jpg", bad, false},
      {"C:bild.jpg", bad, false},
      {"C:\\bild.jpg", bad, false},
      {"a/../b", bad, false},
      {"a..b.jpg", bad, false},
      {"..\\..\\etc\\passwd", bad, false},
      {std::string("a\0b", 3), bad, false},
  };
  for (const auto& c : cases) {
    // PrintToString quotes the path and escapes the NUL byte, so the empty and the binary case
    // stay readable in a failure.
    SCOPED_TRACE(::testing::PrintToString(c.path));
    auto result = sanitize_package_path(c.path);
    // This has to be an ASSERT: the lines below read either the value or the error, and the wrong
    // one must not be touched.
    ASSERT_EQ(result.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*result, c.result);
    } else {
      EXPECT_EQ(result.error(), service_message(c.result));
    }
  }
}

// In "Söndag – 3:e advent" the space, dash and space become a single "-", and the colon becomes
// another. In "Æble ñ ß" the unknown letters at the start and end leave nothing behind.
TEST(PackageFileName, SlugOfTheTitle) {
  const struct {
    std::string_view title, slug, file_name;
  } cases[] = {
      {"Gudstjänst 12 maj", "gudstjanst-12-maj", "gudstjanst-12-maj.zinxz"},
      {"Söndag – 3:e advent", "sondag-3-e-advent", "sondag-3-e-advent.zinxz"},
      {"!!!", "", "gudstjanst.zinxz"},
      {"", "", "gudstjanst.zinxz"},
      {"  --Ärlig Åsa--  ", "arlig-asa", "arlig-asa.zinxz"},
      {"àáäå Éèé ÖØöø Üü", "aaaa-eee-oooo-uu", "aaaa-eee-oooo-uu.zinxz"},
      {"Æble ñ ß", "ble", "ble.zinxz"},  // other marked letters are not letters here
      {"È", "", "gudstjanst.zinxz"},     // only É, è and é fold to e
      {"Psalm\t100\n", "psalm-100", "psalm-100.zinxz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(slugify_title(c.title), c.slug);
    EXPECT_EQ(make_package_file_name(c.title), c.file_name);
  }
}

// Holds the text byte for byte, and shows that quotes in the title go in without escaping.
TEST(PackageReadme, TwelveLinesWithTheTitle) {
  EXPECT_EQ(make_package_readme("Gudstjänst \"12\" maj"),
            "zintrax gudstjänstpaket\n"
            "Titel: Gudstjänst \"12\" maj\n"
            "\n"
            "Det här är en zip-fil (.zinxz) med gudstjänstordning, sånger, bibeltext,\n"
            "egna texter, bilder och film (plus ev. start/stopp på filmen).\n"
            "\n"
            "Förbered hemma, mejla filen, öppna på kyrkdatorn:\n"
            "zintrax live den-här-filen.zinxz\n"
            "eller i operatören: Öppna gudstjänst.\n"
            "\n"
            "Stora mp4 kan vara för tunga för e-post (ofta max ~25 MB).\n"
            "Då: USB, nätverksshare eller molnlänk istället.\n");
}

// Reads entry 0 of `zip` with `remaining` and gives the result and what is left of it.
std::pair<Result<std::string, ServiceError>, std::uint64_t> read_first(const std::string& zip,
                                                                       std::uint64_t remaining) {
  auto reader = ZipReader::open(zip);
  // Throws because the ASSERT macros work only in functions that return void; the test framework
  // reports the exception as a failure.
  if (!reader) throw std::runtime_error(display_text(reader.error()));
  auto entry = reader->open_entry(0);
  if (!entry) throw std::runtime_error(display_text(entry.error()));
  auto bytes = read_entry_within_budget(*entry, remaining);
  // The parameter is this function's own copy, lowered by the read above, so it now holds what is
  // left.
  return {std::move(bytes), remaining};
}

TEST(ReadEntryWithinBudget, CountsInflatedBytesAgainstTheBudget) {
  // The message names 1 GB whatever budget is passed, so the small budgets below expect the same
  // text.
  const ServiceError too_large = service_message("paketet är för stort att packa upp (max 1 GB)");
  std::string data(100000, 'z');
  std::string zip = testing::make_zip({{"a.bin", data}});
  // A bomb: the headers claim 10 bytes, the data inflates to 100,000.
  std::string bomb = zip;
  // The table expects the budget message although the declared 10 bytes would fit in 50,000: what
  // counts is what the data really inflates to.
  testing::patch_field(bomb, "a.bin", zx::testing::Field::Size, 10);
  const struct {
    std::string_view name;
    const std::string& zip;
    std::uint64_t remaining;
    bool ok;
    std::uint64_t left;
  } cases[] = {
      {"exactly the budget", zip, 100000, true, 0},
      {"under the budget", zip, 250000, true, 150000},
      {"one byte over", zip, 99999, false, 99999},
      {"nothing left", zip, 0, false, 0},
      {"lying size over the budget", bomb, 50000, false, 50000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [bytes, left] = read_first(c.zip, c.remaining);
    ASSERT_EQ(bytes.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*bytes, data);
    } else {
      EXPECT_EQ(bytes.error(), too_large);
    }
    // A successful read lowers the budget by the inflated size, 250,000 - 100,000 = 150,000, while
    // a refused one is expected to leave it as it was.
    EXPECT_EQ(left, c.left);
  }
}

// Zero bytes fit in a budget of zero, whereas the "nothing left" case above fails: the limit
// refuses only what goes over it.
TEST(ReadEntryWithinBudget, EmptyEntryFitsAnEmptyBudget) {
  auto [bytes, left] = read_first(testing::make_zip({{"tom", ""}}), 0);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "");
  EXPECT_EQ(left, 0u);
}

// The data is 3,000 bytes, and each copy has one false header field: the checksum, a size that is
// too large, or one that is too small.
TEST(ReadEntryWithinBudget, DamageFailsWithIo) {
  std::string zip = testing::make_zip({{"a.bin", std::string(3000, 'q')}});
  std::string wrong_crc = zip;
  testing::patch_field(wrong_crc, "a.bin", zx::testing::Field::Crc, 1);
  std::string claims_more = zip;
  testing::patch_field(claims_more, "a.bin", zx::testing::Field::Size, 5000);
  std::string claims_less = zip;
  testing::patch_field(claims_less, "a.bin", zx::testing::Field::Size, 2000);
  for (const std::string* damaged : {&wrong_crc, &claims_more, &claims_less}) {
    // A budget of 1,048,576 bytes is far above the 3,000 stored, so the budget message cannot be
    // what makes the read fail.
    auto [bytes, left] = read_first(*damaged, 1 << 20);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind, ServiceError::Kind::Io);
  }
}

}  // namespace
}  // namespace zx::services
