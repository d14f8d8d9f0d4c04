#pragma once
// The archive of a translation session: one SRT file per archive language (sv, fa, ar, es), in
// which every segment is one cue, and one JSON file with every segment and caption line. Each
// writing replaces the session's files as a whole.
//
//   auto written = archive_session(folder, "predikan-2024-05-05", segments, lines, started_unix);
//   // predikan-2024-05-05.sv.srt, .fa.srt, .ar.srt, .es.srt, then predikan-2024-05-05.json
//
// Two calls for one stem must not run at the same time (they share write_atomic's temporary
// names); the session's owner sees to that.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "translation/caption.h"
#include "translation/caption_files.h"
#include "translation/segment.h"

namespace zx::translation {

inline constexpr std::array<std::string_view, 4> kArchiveLanguages = {"sv", "fa", "ar", "es"};

// The cues of one archive language: the segments with a non-blank text, by start and id; the
// language's translation of each (the segment's own text when there is none, and always for
// "sv"), split into trimmed non-empty lines. A cue ends where the next one starts when that lies
// inside it.
std::vector<CaptionCue> archive_cues(std::string_view lang, const std::vector<Segment>& segments,
                                     const std::vector<CaptionLine>& lines);

// The texts of the five files, in the order they are written.
struct ArchiveTexts {
  std::array<std::string, 4> srt;  // kArchiveLanguages order
  std::string json;                // pretty, no final line feed
};
ArchiveTexts build_archive_texts(std::string_view stem, const std::vector<Segment>& segments,
                                 const std::vector<CaptionLine>& lines, std::uint64_t started_unix);

// Creates the folder, writes the four SRT files and the JSON file through write_atomic and
// returns their paths in that order. The first failure ends the work: "<path>: <system text>".
Result<std::vector<std::filesystem::path>, std::string> archive_session(
    const std::filesystem::path& folder, std::string_view stem, const std::vector<Segment>& segments,
    const std::vector<CaptionLine>& lines, std::uint64_t started_unix);

// "x.json" -> "x.mp3" (exact case, at least 5 bytes); anything else gives none.
std::optional<std::string> archive_name_as_mp3(std::string_view file_name);

}  // namespace zx::translation
