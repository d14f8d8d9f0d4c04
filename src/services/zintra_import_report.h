#pragma once
// What one import of Zintra data brought over, left out and noted, and the Swedish sentence
// that sums it up.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bibles/module.h"
#include "songs/library.h"

namespace zx::services {

struct ZintraImportReport {
  songs::SongImportReport songs;          // all zero when no song database was imported
  std::vector<bibles::BibleModule> bibles;  // every module saved in the data folder, in order
  std::vector<std::string> notes;         // failures that did not stop the import, in order
  std::vector<std::string> left_out;      // archive entries, media and service files whose names
                                          // cannot be stored (as the data spells them), in the
                                          // order met
  std::uint64_t bibles_skipped = 0;
  std::uint64_t custom_imported = 0;
  std::uint64_t images_imported = 0;
  std::uint64_t audio_imported = 0;
  std::uint64_t video_imported = 0;
  std::uint64_t presentations_imported = 0;
  std::uint64_t documents_imported = 0;   // text and Word files
  std::uint64_t services_imported = 0;
  std::uint64_t skipped_themes = 0;
};

// Pictures, sound, films, presentations and documents copied, added together.
std::uint64_t zintra_media_count(const ZintraImportReport& report);

// "Importerade 12 sånger, 3 sånger fanns redan, 3 mediafiler från Zintra-backupen."
std::string zintra_import_summary(const ZintraImportReport& report);

// The report's members of the upload reply; "left_out" borrows the report's names (the reply
// leaves it out when nothing was left out).
struct ZintraImportCounts {
  std::uint64_t imported = 0;
  std::uint64_t skipped_temporary = 0;
  std::uint64_t skipped_existing = 0;
  std::uint64_t failed = 0;
  std::uint64_t bibles_imported = 0;
  std::uint64_t bibles_skipped = 0;
  std::uint64_t custom_imported = 0;
  std::uint64_t media_imported = 0;
  std::uint64_t images_imported = 0;
  std::uint64_t audio_imported = 0;
  std::uint64_t video_imported = 0;
  std::uint64_t presentations_imported = 0;
  std::uint64_t services_imported = 0;
  std::uint64_t skipped_themes = 0;
  std::string summary;
  // What the data held but the import could not store under its name, so nothing goes missing unsaid.
  std::span<const std::string> left_out;
};
ZintraImportCounts zintra_import_counts(const ZintraImportReport& report);

}  // namespace zx::services
