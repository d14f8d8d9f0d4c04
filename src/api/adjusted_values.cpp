/*
 * Tells the sender of a settings request which values were stored differently.
 * numbers_within_types edits the request text before it is read into a record, adjusted_values
 * compares the request with what was stored and phrases the differences, and with_adjusted puts
 * those sentences into the reply text. No state is kept between calls.
 */
#include "api/adjusted_values.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/unicode.h"

namespace zx::api {
namespace {

// Brings the named numbers of `value` (at any depth) within their bounds; true when one changed.
bool bring_within(nlohmann::json& value, std::span<const NumberBound> bounds) {
  bool changed = false;
  if (value.is_array()) {
    // The recursive call stands left of ||, so an earlier change cannot short-circuit it and leave
    // later elements untouched.
    for (auto& element : value) changed = bring_within(element, bounds) || changed;
    return changed;
  }
  if (!value.is_object()) return false;
  for (auto& [key, member] : value.items()) {
    // Nested values are searched even when their own key is named; bare numbers in an array have
    // no key and stay as they are.
    if (member.is_object() || member.is_array()) {
      changed = bring_within(member, bounds) || changed;
      continue;
    }
    if (!member.is_number()) continue;
    const auto bound = std::find_if(bounds.begin(), bounds.end(), [&key](const NumberBound& b) { return b.key == key; });
    if (bound == bounds.end()) continue;
    if (member.is_number_float()) {
      const double number = member.get<double>();
      // An infinity becomes a huge finite number that the clamp then lands on a bound. With bounds
      // 0 to 100, 2.5 becomes 3, and -7.6 becomes -8 and then 0.
      const double rounded = std::isfinite(number) ? std::round(number) : (number > 0 ? 1e300 : -1e300);
      member = static_cast<std::int64_t>(std::clamp(rounded, static_cast<double>(bound->low), static_cast<double>(bound->high)));
      // Counts as a change even for 5.0, because the member is now the integer 5 and the body has
      // to be written anew.
      changed = true;
    } else if (member.is_number_unsigned()) {
      // Compared as unsigned, since a value above the int64 maximum could turn negative if read as
      // int64.
      const auto number = member.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(bound->high)) {
        member = bound->high;
        changed = true;
      }
    } else {
      const auto number = member.get<std::int64_t>();
      if (number < bound->low || number > bound->high) {
        member = std::clamp(number, bound->low, bound->high);
        changed = true;
      }
    }
  }
  return changed;
}

std::string shown(const nlohmann::json& value) {
  if (value.is_string()) {
    const auto text = std::string(trim_white_space(value.get_ref<const std::string&>()));
    return text.empty() ? "ingen" : text;
  }
  if (value.is_null()) return "ingen";
  // A whole float is shown without decimals, 1920.0 as 1920, while 2.5 goes to the JSON writer.
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 1e15) {
      return std::to_string(static_cast<std::int64_t>(number));
    }
  }
  return json::write_json(value);
}

// Numbers compare as doubles, so 5 equals 5.0. Surrounding white space does not count, and a blank
// text equals a stored null.
bool same(const nlohmann::json& asked, const nlohmann::json& stored) {
  if (asked.is_number() && stored.is_number()) return asked.get<double>() == stored.get<double>();
  if (asked.is_string() && stored.is_string()) {
    return trim_white_space(asked.get_ref<const std::string&>()) == trim_white_space(stored.get_ref<const std::string&>());
  }
  if (asked.is_string() && stored.is_null()) return trim_white_space(asked.get_ref<const std::string&>()).empty();
  return asked == stored;
}

}  // namespace

std::string numbers_within_types(std::string_view body, std::span<const NumberBound> bounds) {
  auto value = json::parse_value(body);
  if (!value || !value->is_object()) return std::string(body);
  if (!bring_within(*value, bounds)) return std::string(body);
  return json::write_json(*value);
}

std::vector<std::string> adjusted_values(const nlohmann::json& asked, const nlohmann::json& stored,
                                         std::span<const FieldLabel> labels) {
  std::vector<std::string> notes;
  if (!asked.is_object() || !stored.is_object()) return notes;
  for (const auto& [key, label] : labels) {
    const auto wanted = asked.find(std::string(key));
    const auto kept = stored.find(std::string(key));
    // A null in the request, or a key absent from either side, gives no note.
    if (wanted == asked.end() || kept == stored.end() || wanted->is_null()) continue;
    if (same(*wanted, *kept)) continue;
    notes.push_back(std::string(label) + " " + shown(*wanted) + " sparades som " + shown(*kept));
  }
  return notes;
}

http::ApiResponse with_adjusted(http::ApiResponse reply, const std::vector<std::string>& notes) {
  if (notes.empty() || reply.body.empty() || reply.body.front() != '{') return reply;
  // "adjusted" sorts before the keys of the replies it joins, so the keys stay in ascending order.
  std::string member = "\"adjusted\":" + json::write_json(nlohmann::json(notes));
  // The body {} has size 2 and takes no comma, while {"ok":true} becomes
  // {"adjusted":[...],"ok":true}.
  if (reply.body.size() > 2) member += ',';
  reply.body.insert(1, member);
  return reply;
}

}  // namespace zx::api
