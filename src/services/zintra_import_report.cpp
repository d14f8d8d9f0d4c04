/*
 * Turns a finished import report into the Swedish sentence that sums it up and into the flat
 * counts of the upload reply. The counts build on the other two functions: they carry the finished
 * sentence, and both take the media total from the same sum, so number and sentence agree. The
 * report is only read, and no state is kept between calls.
 */
#include "services/zintra_import_report.h"

#include <span>
#include <string_view>

#include "core/json/record.h"

namespace zx::services {
namespace {

// Only exactly 1 takes the singular, so 0 reads as "0 sånger".
std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
  std::string part = std::to_string(count);
  part += ' ';
  part += count == 1 ? one : many;
  return part;
}

}  // namespace

std::uint64_t zintra_media_count(const ZintraImportReport& report) {
  return report.images_imported + report.audio_imported + report.video_imported +
         report.presentations_imported + report.documents_imported;
}

std::string zintra_import_summary(const ZintraImportReport& report) {
  std::vector<std::string> parts;
  // The song part is added even at zero, so the sentence has at least one part: an empty report
  // gives "Importerade 0 sånger från Zintra-backupen."
  parts.push_back(counted(report.songs.imported, "sång", "sånger"));
  if (report.songs.skipped_existing > 0) {
    parts.push_back(std::to_string(report.songs.skipped_existing) + " sånger fanns redan");
  }
  if (!report.bibles.empty()) parts.push_back(counted(report.bibles.size(), "bibel", "biblar"));
  if (report.custom_imported > 0) parts.push_back(counted(report.custom_imported, "text", "texter"));
  if (auto media = zintra_media_count(report); media > 0) {
    parts.push_back(counted(media, "mediafil", "mediafiler"));
  }
  if (report.services_imported > 0) parts.push_back(counted(report.services_imported, "tjänst", "tjänster"));
  if (report.skipped_themes > 0) {
    parts.push_back(std::to_string(report.skipped_themes) +
                    " teman hoppades över (kommer i en senare milstolpe)");
  }
  std::string sentence = "Importerade ";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) sentence += ", ";
    sentence += parts[i];
  }
  sentence += " från Zintra-backupen.";
  return sentence;
}

namespace {

// The upload reply's members: the counts as the operator reads them (the names left out borrowed
// from the report).
}  // namespace

// The values are matched to the struct's members by position, and most are plain 64-bit counts, so
// a swapped pair would still compile. The name list is a view into the report, which must outlive
// the result.
ZintraImportCounts zintra_import_counts(const ZintraImportReport& report) {
  return ZintraImportCounts{report.songs.imported,         report.songs.skipped_temporary,
                            report.songs.skipped_existing, report.songs.failure_count(),
                            report.bibles.size(),          report.bibles_skipped,
                            report.custom_imported,        zintra_media_count(report),
                            report.images_imported,        report.audio_imported,
                            report.video_imported,         report.presentations_imported,
                            report.services_imported,      report.skipped_themes,
                            zintra_import_summary(report), report.left_out};
}

}  // namespace zx::services
