#include "translation/session_archive.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include <nlohmann/json.hpp>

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
  return path.string() + ": " + code.message();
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

nlohmann::json build_segment_values(const std::vector<Segment>& segments) {
  auto values = nlohmann::json::array();
  for (const auto& s : segments) {
    values.push_back(
        {{"end_ms", s.end_ms}, {"id", s.id}, {"lang", s.lang}, {"start_ms", s.start_ms}, {"text", s.text}});
  }
  return values;
}

nlohmann::json build_translation_values(const std::vector<CaptionLine>& lines) {
  auto values = nlohmann::json::array();
  for (const auto& l : lines) {
    values.push_back({{"lang", l.lang},
                      {"segment_id", l.segment_id},
                      {"text", l.text},
                      {"unresolved_refs", l.unresolved_refs},
                      {"untranslated", l.untranslated}});
  }
  return values;
}

ArchiveTexts build_archive_texts(std::string_view stem, const std::vector<Segment>& segments,
                                 const std::vector<CaptionLine>& lines, std::uint64_t started_unix) {
  ArchiveTexts texts;
  for (std::size_t i = 0; i < kArchiveLanguages.size(); ++i) {
    texts.srt[i] = write_srt(archive_cues(kArchiveLanguages[i], segments, lines));
  }
  // Written in one pass, keys in byte order as the generic writer would put them.
  std::size_t text_bytes = 0;
  for (const auto& s : segments) text_bytes += s.text.size() + s.lang.size();
  for (const auto& l : lines) {
    text_bytes += l.text.size() + l.lang.size();
    for (const auto& r : l.unresolved_refs) text_bytes += r.size() + 12;
  }
  json::JsonWriter w(json::JsonStyle::Pretty);
  w.reserve(text_bytes + 140 * (segments.size() + lines.size()) + 256);
  w.begin_object();
  w.key("date").value(archive_date(stem));
  w.key("segments").begin_array();
  for (const auto& s : segments) {
    w.begin_object();
    w.key("end_ms").value(s.end_ms);
    w.key("id").value(s.id);
    w.key("lang").value(s.lang);
    w.key("start_ms").value(s.start_ms);
    w.key("text").value(s.text);
    w.end_object();
  }
  w.end_array();
  w.key("started_unix").value(started_unix);
  w.key("translations").begin_array();
  for (const auto& l : lines) {
    w.begin_object();
    w.key("lang").value(l.lang);
    w.key("segment_id").value(l.segment_id);
    w.key("text").value(l.text);
    w.key("unresolved_refs").value(l.unresolved_refs);
    w.key("untranslated").value(l.untranslated);
    w.end_object();
  }
  w.end_array();
  w.key("version").value(1);
  w.end_object();
  texts.json = w.take();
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
