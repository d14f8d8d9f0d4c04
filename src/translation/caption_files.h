#pragma once
// Timed subtitles: cues written as SRT or WebVTT, and the slides of a service as evenly timed cues
// (each slide one cue of a fixed length, the next after a short gap).
//
//   auto cues = build_caption_cues(service, 8.0, 0.05);   // 0–8000 ms, 8050–16050 ms, …
//   std::string srt = write_srt(cues);
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/service.h"

namespace zx::translation {

// The gap between two cues made from slides, in seconds.
inline constexpr double kCaptionGapSeconds = 0.05;

struct CaptionCue {
  std::vector<std::string> lines;
  std::optional<std::string> lang;  // set by the session archive; the writers ignore it
  std::uint64_t start = 0;          // milliseconds
  std::uint64_t end = 0;            // milliseconds
  std::uint64_t number = 1;         // counted from 1

  friend bool operator==(const CaptionCue&, const CaptionCue&) = default;
};

// "00:01:02,500" (SRT) and "00:01:02.500" (WebVTT); hours of 100 and more keep all their digits.
std::string srt_timestamp(std::uint64_t ms);
std::string webvtt_timestamp(std::uint64_t ms);

// The writers never put an empty line inside a cue (it would end the cue): blank lines, also
// those between line breaks inside a line, are left out, and a cue without a text line gets one
// no-break space.
//
// Numbered cues, each ending with an empty line; no cues give the empty text.
std::string write_srt(const std::vector<CaptionCue>& cues);
// "WEBVTT", an empty line, then the cues without numbers; "&", "<" and ">" in the text are
// written as "&amp;", "&lt;" and "&gt;" (SRT keeps them as they are).
std::string write_webvtt(const std::vector<CaptionCue>& cues);

// One cue per slide of every item, in order: the slide's body lines, or for an empty body the
// title (with " (label)" when it has one). Times are rounded half away from zero to whole
// milliseconds and saturate at 0 and the u64 maximum.
std::vector<CaptionCue> build_caption_cues(const services::Service& service, double length_seconds,
                                           double gap_seconds);
std::string write_captions_srt(const services::Service& service, double length_seconds, double gap_seconds);

}  // namespace zx::translation
