#pragma once
// One piece of recognised speech, and the reading and checking of a scripted transcript.
//
//   auto segments = read_segments_json(R"([{"id":1,"start_ms":0,"end_ms":900,"text":"Amen",
//                                          "lang":"sv","is_final":true}])");
//   auto checked = validate_segments(*segments);   // Result<void, EngineError>
//
// A recogniser sends an utterance several times under one id while the words come in (partial,
// is_final false) and once more when it is settled (final).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "core/result.h"
#include "translation/engine_error.h"

namespace zx::translation {

struct Segment {
  std::uint64_t id = 0;        // the utterance; its partial and final versions share it
  std::uint64_t start_ms = 0;  // on the session's audio clock (the segmenter's frames)
  std::uint64_t end_ms = 0;
  std::string text;
  std::string lang;  // "sv"
  bool is_final = false;
  friend bool operator==(const Segment&, const Segment&) = default;
};

// One JSON array of segments, each an object with all six keys (others skipped, none twice) or
// an array of the six values in field order; only white space may follow the array.
Result<std::vector<Segment>, json::ReadError> read_segments_json(std::string_view text);

// The first segment that breaks a rule of a transcript, as InvalidSegment with
// "segment <i> (id <id>): " and the rule's text (i counts from 0).
Result<void, EngineError> validate_segments(const std::vector<Segment>& segments);

}  // namespace zx::translation
