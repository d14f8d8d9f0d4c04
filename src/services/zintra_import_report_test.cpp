/*
 * Pins the exact wording of the import sentence and the mapping from report to upload reply
 * counts. Reports are filled by hand, without files or a database, and passed through the summary
 * and the counts. Expected sentences are written out in full, so a change to a word, a comma or
 * the order of the parts shows up here.
 */
#include "services/zintra_import_report.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zx::services {
namespace {

// Builds modules with the distinct ids b0, b1 and so on; the sentence and the counts use only how
// many there are.
ZintraImportReport with_bibles(std::size_t count) {
  ZintraImportReport report;
  for (std::size_t i = 0; i < count; ++i) {
    bibles::BibleModule module;
    module.id = "b" + std::to_string(i);
    report.bibles.push_back(std::move(module));
  }
  return report;
}

TEST(ZintraImportSummary, WritesEachPartWithItsWords) {
  ZintraImportReport empty;

  ZintraImportReport one_each = with_bibles(1);
  one_each.songs.imported = 1;
  one_each.custom_imported = 1;
  one_each.video_imported = 1;
  one_each.services_imported = 1;
  // One existing song and one theme still read "1 sånger fanns redan" and "1 teman", because those
  // two parts have fixed words and no singular form.
  one_each.songs.skipped_existing = 1;
  one_each.skipped_themes = 1;

  ZintraImportReport mixed;
  mixed.songs.imported = 12;
  mixed.songs.skipped_existing = 3;
  // Two pictures and one document add up to the "3 mediafiler" of the sentence.
  mixed.images_imported = 2;
  mixed.documents_imported = 1;
  mixed.services_imported = 2;
  mixed.skipped_themes = 4;

  ZintraImportReport custom_only;
  custom_only.custom_imported = 5;

  ZintraImportReport plural = with_bibles(2);
  plural.songs.imported = 2;
  // One sound file and one presentation make "2 mediafiler", so the plural follows the sum and not
  // the single kinds.
  plural.audio_imported = 1;
  plural.presentations_imported = 1;

  // Left out of the sentence whatever their values.
  ZintraImportReport unseen;
  unseen.songs.skipped_temporary = 7;
  unseen.songs.failed = {{4, "trasig"}};
  unseen.bibles_skipped = 2;
  unseen.notes = {"sånger: fel"};

  // Each case refers to a report declared above instead of copying it, so those reports must stay
  // alive through the loop.
  const struct {
    const char* name;
    const ZintraImportReport& report;
    const char* sentence;
  } cases[] = {
      {"empty", empty, "Importerade 0 sånger från Zintra-backupen."},
      {"one of each", one_each,
       "Importerade 1 sång, 1 sånger fanns redan, 1 bibel, 1 text, 1 mediafil, 1 tjänst, "
       "1 teman hoppades över (kommer i en senare milstolpe) från Zintra-backupen."},
      {"mixed", mixed,
       "Importerade 12 sånger, 3 sånger fanns redan, 3 mediafiler, 2 tjänster, 4 teman hoppades över "
       "(kommer i en senare milstolpe) från Zintra-backupen."},
      {"custom only", custom_only, "Importerade 0 sånger, 5 texter från Zintra-backupen."},
      {"plural", plural, "Importerade 2 sånger, 2 biblar, 2 mediafiler från Zintra-backupen."},
      {"unseen counts", unseen, "Importerade 0 sånger från Zintra-backupen."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zintra_import_summary(c.report), c.sentence);
  }
}

TEST(ZintraImportSummary, OneSongAndOneBible) {
  ZintraImportReport report = with_bibles(1);
  report.songs.imported = 1;
  EXPECT_EQ(zintra_import_summary(report), "Importerade 1 sång, 1 bibel från Zintra-backupen.");
}

// The counts of the upload reply; "left_out" is the report's own list.
TEST(ZintraImportMembers, CountsAndLeftOut) {
  const auto nothing = zintra_import_counts(ZintraImportReport{});
  EXPECT_EQ(nothing.imported, 0u);
  EXPECT_EQ(nothing.media_imported, 0u);
  EXPECT_EQ(nothing.summary, "Importerade 0 sånger från Zintra-backupen.");
  EXPECT_TRUE(nothing.left_out.empty());

  ZintraImportReport left_out;
  left_out.left_out = {"", "Media/\"film\" ü.mp4"};
  left_out.notes = {"not written"};
  const auto counts = zintra_import_counts(left_out);
  // The same data pointer shows that the reply views the report's own strings and holds no copy.
  EXPECT_EQ(counts.left_out.data(), left_out.left_out.data());
  EXPECT_EQ(counts.left_out.size(), 2u);
}

// The numbers differ from each other, except that failures and bibles are both 2, so nearly all
// mix-ups between two members would be caught.
TEST(ZintraImportMembers, EachCountFromTheReport) {
  ZintraImportReport report = with_bibles(2);
  report.songs.imported = 10;
  report.songs.skipped_temporary = 3;
  report.songs.skipped_existing = 1;
  report.songs.failed = {{5, "a"}, {-6, "b"}};
  report.bibles_skipped = 4;
  report.custom_imported = 6;
  report.images_imported = 7;
  report.audio_imported = 8;
  report.video_imported = 9;
  report.presentations_imported = 11;
  report.documents_imported = 100;  // counted only in the media count
  report.services_imported = 12;
  report.skipped_themes = 13;

  const auto counts = zintra_import_counts(report);
  // The order follows the list of members below. The 135 is the media total: 7 pictures + 8 sounds
  // + 9 films + 11 presentations + 100 documents.
  const std::uint64_t expected[] = {10, 3, 1, 2, 2, 4, 6, 135, 7, 8, 9, 11, 12, 13};
  const std::uint64_t got[] = {
      counts.imported,          counts.skipped_temporary, counts.skipped_existing, counts.failed,
      counts.bibles_imported,   counts.bibles_skipped,    counts.custom_imported,  counts.media_imported,
      counts.images_imported,   counts.audio_imported,    counts.video_imported,   counts.presentations_imported,
      counts.services_imported, counts.skipped_themes};
  // The index is printed on a mismatch, since the bare numbers do not tell which count was wrong.
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(got[i], expected[i]) << i;
  EXPECT_EQ(counts.summary,
            "Importerade 10 sånger, 1 sånger fanns redan, 2 biblar, 6 texter, 135 mediafiler, 12 tjänster, "
            "13 teman hoppades över (kommer i en senare milstolpe) från Zintra-backupen.");
}

}  // namespace
}  // namespace zx::services
