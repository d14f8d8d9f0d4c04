#include "translation/caption_files.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/html_escape.h"
#include "core/unicode.h"
#include "services/song_slides.h"

namespace zx::translation {
namespace {

std::string timestamp(std::uint64_t ms, char before_millis) {
  return fmt::format("{:02}:{:02}:{:02}{}{:03}", ms / 3'600'000, ms % 3'600'000 / 60'000, ms % 60'000 / 1000,
                     before_millis, ms % 1000);
}

// Whole milliseconds of `seconds`, half away from zero; NaN and negatives give 0, values past
// the u64 range its maximum.
std::uint64_t saturating_millis(double seconds) {
  const double ms = std::round(seconds * 1000.0);
  if (!(ms > 0.0)) return 0;
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

// Shown where a cue would have no text line at all.
constexpr std::string_view kNoBreakSpace = "\u00A0";

enum class CueText { Srt, WebVtt };

// The cue's lines, each ending with a line feed. An empty line ends a cue in every SRT and WebVTT
// reader, so a blank line (also one inside a line, between its line breaks) is left out; a cue
// with nothing left keeps one no-break space. WebVTT cue text is markup: "&", "<" and ">" are
// written as character references (so "-->", which would end the cue, cannot appear either);
// SRT text goes as it is.
void append_cue_lines(std::string& out, const CaptionCue& cue, CueText form) {
  bool wrote = false;
  for (const auto& line : cue.lines) {
    std::string_view rest = line;
    while (!rest.empty()) {
      const auto feed = rest.find_first_of("\r\n");
      const std::string_view piece = rest.substr(0, feed);
      rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
      if (is_blank(piece)) continue;
      if (form == CueText::WebVtt) {
        out += escape_html(piece);
      } else {
        out += piece;
      }
      out += '\n';
      wrote = true;
    }
  }
  if (!wrote) {
    out += kNoBreakSpace;
    out += '\n';
  }
}

void append_cue_body(std::string& out, const CaptionCue& cue, std::string_view start, std::string_view end,
                     CueText form) {
  out += start;
  out += " --> ";
  out += end;
  out += '\n';
  append_cue_lines(out, cue, form);
  out += '\n';
}

}  // namespace

std::string srt_timestamp(std::uint64_t ms) { return timestamp(ms, ','); }
std::string webvtt_timestamp(std::uint64_t ms) { return timestamp(ms, '.'); }

namespace {

// Bytes enough for the cues' texts and stamps, so a long file is written without regrowing.
std::size_t estimated_size(const std::vector<CaptionCue>& cues) {
  std::size_t bytes = 16;
  for (const auto& cue : cues) {
    bytes += 48;
    for (const auto& line : cue.lines) bytes += line.size() + 1;
  }
  return bytes;
}

}  // namespace

std::string write_srt(const std::vector<CaptionCue>& cues) {
  std::string out;
  out.reserve(estimated_size(cues));
  for (const auto& cue : cues) {
    out += std::to_string(cue.number);
    out += '\n';
    append_cue_body(out, cue, srt_timestamp(cue.start), srt_timestamp(cue.end), CueText::Srt);
  }
  return out;
}

std::string write_webvtt(const std::vector<CaptionCue>& cues) {
  std::string out;
  out.reserve(estimated_size(cues));
  out += "WEBVTT\n\n";
  for (const auto& cue : cues) append_cue_body(out, cue, webvtt_timestamp(cue.start), webvtt_timestamp(cue.end), CueText::WebVtt);
  return out;
}

std::vector<CaptionCue> build_caption_cues(const services::Service& service, double length_seconds,
                                           double gap_seconds) {
  std::vector<CaptionCue> cues;
  double t = 0.0;
  std::uint64_t number = 1;
  for (const model::Slide& slide : services::collect_service_slides(service)) {
    CaptionCue cue;
    if (!slide.body.empty()) {
      cue.lines = slide.body;
    } else if (slide.label) {
      cue.lines.push_back(slide.title + " (" + *slide.label + ")");
    } else {
      cue.lines.push_back(slide.title);
    }
    cue.start = saturating_millis(t);
    cue.end = saturating_millis(t + length_seconds);
    cue.number = number++;
    cues.push_back(std::move(cue));
    t = (t + length_seconds) + gap_seconds;
  }
  return cues;
}

std::string write_captions_srt(const services::Service& service, double length_seconds, double gap_seconds) {
  return write_srt(build_caption_cues(service, length_seconds, gap_seconds));
}

}  // namespace zx::translation
