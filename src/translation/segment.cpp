#include "translation/segment.h"

#include <set>

#include "core/json/record.h"
#include "core/unicode.h"

namespace zx::translation {

auto json_record(json::Tag<Segment>) {
  using S = Segment;
  return json::record<S>(json::required("id", &S::id), json::required("start_ms", &S::start_ms),
                         json::required("end_ms", &S::end_ms), json::required("text", &S::text),
                         json::required("lang", &S::lang), json::required("is_final", &S::is_final));
}

Result<std::vector<Segment>, json::ReadError> read_segments_json(std::string_view text) {
  return json::read_json<std::vector<Segment>>(text);
}

namespace {

// The text of the first rule the segment breaks, or empty.
std::string broken_rule(const Segment& s, std::uint64_t previous_id, const std::set<std::uint64_t>& final_ids,
                        std::uint64_t last_final_start) {
  if (s.end_ms < s.start_ms)
    return "segmentet slutar (" + std::to_string(s.end_ms) + " ms) före det börjar (" + std::to_string(s.start_ms) +
           " ms)";
  if (is_blank(s.lang)) return "segmentet saknar språk";
  if (s.id < previous_id) return "id går bakåt";
  if (final_ids.contains(s.id)) return "kommer efter sitt slutgiltiga segment";
  if (s.is_final && s.start_ms < last_final_start) return "börjar före ett tidigare slutgiltigt segment";
  return {};
}

}  // namespace

Result<void, EngineError> validate_segments(const std::vector<Segment>& segments) {
  std::uint64_t previous_id = 0;
  std::set<std::uint64_t> final_ids;
  std::uint64_t last_final_start = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    std::string rule = broken_rule(s, previous_id, final_ids, last_final_start);
    if (!rule.empty())
      return fail(EngineError{EngineError::Kind::InvalidSegment,
                              "segment " + std::to_string(i) + " (id " + std::to_string(s.id) + "): " + rule});
    if (s.is_final) {
      final_ids.insert(s.id);
      last_final_start = s.start_ms;
    }
    previous_id = s.id;
  }
  return {};
}

}  // namespace zx::translation
