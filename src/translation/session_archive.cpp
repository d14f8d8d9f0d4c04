#include "translation/session_archive.h"

#include <algorithm>
#include <span>
#include <system_error>
#include <unordered_map>

#include "core/io_error.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "core/write_atomic.h"

namespace zx::translation {
namespace {

// The lines of a text (a carriage return before a line feed dropped), trimmed, empty ones left out.
std::vector<std::string> cue_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (true) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (const auto trimmed = trim_white_space(line); !trimmed.empty()) lines.emplace_back(trimmed);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The stem without its leading "predikan-" prefixes, cut to 10 characters.
std::string archive_date(std::string_view stem) {
  constexpr std::string_view kPrefix = "predikan-";
  while (stem.starts_with(kPrefix)) stem.remove_prefix(kPrefix.size());
  return std::string(first_scalars(decode_utf8_lossy(stem), 10));
}

std::string path_error(const std::filesystem::path& path, const std::error_code& code) {
  return path.string() + ": " + swedish_reason(IoError{code});
}

}  // namespace

std::vector<CaptionCue> archive_cues(std::string_view lang, const std::vector<Segment>& segments,
                                     const std::vector<CaptionLine>& lines) {
  std::unordered_map<std::uint64_t, const std::string*> translated;
  if (lang != "sv") {
    for (const auto& line : lines) {
      if (line.lang == lang) translated[line.segment_id] = &line.text;
    }
  }
  std::vector<const Segment*> kept;
  for (const auto& segment : segments) {
    if (!is_blank(segment.text)) kept.push_back(&segment);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Segment* a, const Segment* b) {
    return a->start_ms != b->start_ms ? a->start_ms < b->start_ms : a->id < b->id;
  });

  std::vector<CaptionCue> cues;
  cues.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Segment& segment = *kept[i];
    const std::string* text = &segment.text;
    if (const auto it = translated.find(segment.id); it != translated.end()) text = it->second;
    CaptionCue cue;
    cue.lines = cue_lines(*text);
    cue.lang = std::string(lang);
    cue.start = segment.start_ms;
    cue.end = std::max(segment.start_ms, segment.end_ms);
    if (i + 1 < kept.size()) {
      const auto next_start = kept[i + 1]->start_ms;
      if (next_start > cue.start && next_start <= cue.end) cue.end = next_start;
    }
    cue.number = i + 1;
    cues.push_back(std::move(cue));
  }
  return cues;
}

namespace {

// The archive's JSON as written: keys in byte order, as the generic writer would put them. It
// borrows the texts of the segments and lines it stands for.
struct ArchivedSegment {
  std::uint64_t end_ms = 0;
  std::uint64_t id = 0;
  std::string_view lang;
  std::uint64_t start_ms = 0;
  std::string_view text;
};

auto json_record(json::Tag<ArchivedSegment>) {
  using S = ArchivedSegment;
  return json::sorted_record<S>(json::required("end_ms", &S::end_ms), json::required("id", &S::id),
                                json::required("lang", &S::lang), json::required("start_ms", &S::start_ms),
                                json::required("text", &S::text));
}

struct ArchivedLine {
  std::string_view lang;
  std::uint64_t segment_id = 0;
  std::string_view text;
  std::span<const std::string> unresolved_refs;
  bool untranslated = false;
};

auto json_record(json::Tag<ArchivedLine>) {
  using L = ArchivedLine;
  return json::sorted_record<L>(
      json::required("lang", &L::lang), json::required("segment_id", &L::segment_id), json::required("text", &L::text),
      json::required("unresolved_refs", &L::unresolved_refs), json::required("untranslated", &L::untranslated));
}

struct ArchiveFile {
  std::string date;
  std::vector<ArchivedSegment> segments;
  std::uint64_t started_unix = 0;
  std::vector<ArchivedLine> translations;
  std::uint64_t version = 1;
};

auto json_record(json::Tag<ArchiveFile>) {
  using F = ArchiveFile;
  return json::sorted_record<F>(json::required("date", &F::date), json::required("segments", &F::segments),
                                json::required("started_unix", &F::started_unix),
                                json::required("translations", &F::translations),
                                json::required("version", &F::version));
}

std::string archive_json(std::string_view stem, const std::vector<Segment>& segments,
                         const std::vector<CaptionLine>& lines, std::uint64_t started_unix) {
  ArchiveFile file;
  file.date = archive_date(stem);
  file.started_unix = started_unix;
  std::size_t text_bytes = 0;
  file.segments.reserve(segments.size());
  for (const auto& s : segments) {
    file.segments.push_back({s.end_ms, s.id, s.lang, s.start_ms, s.text});
    text_bytes += s.text.size() + s.lang.size();
  }
  file.translations.reserve(lines.size());
  for (const auto& l : lines) {
    file.translations.push_back({l.lang, l.segment_id, l.text, l.unresolved_refs, l.untranslated});
    text_bytes += l.text.size() + l.lang.size();
    for (const auto& r : l.unresolved_refs) text_bytes += r.size() + 12;
  }
  json::JsonWriter w(json::JsonStyle::Pretty);
  w.reserve(text_bytes + 140 * (segments.size() + lines.size()) + 256);
  json::write_record(w, file);
  return w.take();
}

}  // namespace

ArchiveTexts build_archive_texts(std::string_view stem, const std::vector<Segment>& segments,
                                 const std::vector<CaptionLine>& lines, std::uint64_t started_unix) {
  ArchiveTexts texts;
  for (std::size_t i = 0; i < kArchiveLanguages.size(); ++i) {
    texts.srt[i] = write_srt(archive_cues(kArchiveLanguages[i], segments, lines));
  }
  texts.json = archive_json(stem, segments, lines, started_unix);
  return texts;
}

Result<std::vector<std::filesystem::path>, std::string> archive_session(
    const std::filesystem::path& folder, std::string_view stem, const std::vector<Segment>& segments,
    const std::vector<CaptionLine>& lines, std::uint64_t started_unix) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(path_error(folder, ec));

  const auto texts = build_archive_texts(stem, segments, lines, started_unix);
  std::vector<std::filesystem::path> written;
  auto write = [&](std::filesystem::path path, std::string_view text) -> Result<void, std::string> {
    if (auto saved = write_atomic(path, text); !saved) return fail(path_error(path, saved.error().code));
    written.push_back(std::move(path));
    return {};
  };
  for (std::size_t i = 0; i < kArchiveLanguages.size(); ++i) {
    const auto name = std::string(stem) + "." + std::string(kArchiveLanguages[i]) + ".srt";
    if (auto ok = write(folder / name, texts.srt[i]); !ok) return fail(ok.error());
  }
  if (auto ok = write(folder / (std::string(stem) + ".json"), texts.json); !ok) return fail(ok.error());
  return written;
}

std::optional<std::string> archive_name_as_mp3(std::string_view file_name) {
  constexpr std::string_view kJson = ".json";
  if (file_name.size() < kJson.size() || !file_name.ends_with(kJson)) return std::nullopt;
  file_name.remove_suffix(kJson.size());
  return std::string(file_name) + ".mp3";
}

}  // namespace zx::translation
