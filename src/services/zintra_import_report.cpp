#include "services/zintra_import_report.h"

#include <string_view>

#include "core/json/writer.h"

namespace zx::services {
namespace {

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

void write_zintra_import_members(json::JsonWriter& writer, const ZintraImportReport& report) {
  writer.key("imported").value(report.songs.imported);
  writer.key("skipped_temporary").value(report.songs.skipped_temporary);
  writer.key("skipped_existing").value(report.songs.skipped_existing);
  writer.key("failed").value(report.songs.failure_count());
  writer.key("bibles_imported").value(static_cast<std::uint64_t>(report.bibles.size()));
  writer.key("bibles_skipped").value(report.bibles_skipped);
  writer.key("custom_imported").value(report.custom_imported);
  writer.key("media_imported").value(zintra_media_count(report));
  writer.key("images_imported").value(report.images_imported);
  writer.key("audio_imported").value(report.audio_imported);
  writer.key("video_imported").value(report.video_imported);
  writer.key("presentations_imported").value(report.presentations_imported);
  writer.key("services_imported").value(report.services_imported);
  writer.key("skipped_themes").value(report.skipped_themes);
  writer.key("summary").value(zintra_import_summary(report));
  // What the data held but the import could not store under its name, so nothing goes missing unsaid.
  if (!report.left_out.empty()) {
    writer.key("left_out").begin_array();
    for (const auto& name : report.left_out) writer.value(name);
    writer.end_array();
  }
}

}  // namespace zx::services
