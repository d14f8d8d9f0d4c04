#pragma once
// Numbers and values of a settings request that the server changed, said in the answer. The
// stored settings are normalised by clamping, never refused; a number beyond what its field's
// type can hold (a shadow of -5, a width of 1e12) is first brought to the nearest value the type
// holds, and every value stored otherwise than asked is named ("bredd 1000000000 sparades som
// 1920"), so "sparat" never hides a change.
//
//   const auto body = numbers_within_types(call.body, kStreamNumbers);
//   ... read and apply body ...
//   auto notes = adjusted_values(body, stored_json, kStreamLabels);
//   return with_adjusted(std::move(reply), notes);
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/api_response.h"

namespace zx::api {

// A member (at any depth) of a request whose number the record reads as an integer type.
struct NumberBound {
  std::string_view key;
  std::int64_t low;
  std::int64_t high;
};

// A member and how the operator's form names it.
struct FieldLabel {
  std::string_view key;
  std::string_view label;
};

// The body with each named member's number brought within [low, high] and rounded to a whole
// number; the body unchanged when it does not read as a JSON object (its reader refuses it then)
// or holds no such number.
std::string numbers_within_types(std::string_view body, std::span<const NumberBound> bounds);

// For each labelled member of the request object `asked` (top level) that `stored` holds with
// another value: "<label> <asked> sparades som <stored>" (an empty text shown as "ingen").
std::vector<std::string> adjusted_values(const nlohmann::json& asked, const nlohmann::json& stored,
                                         std::span<const FieldLabel> labels);

// The reply (a JSON object) with "adjusted": the notes, when there are any.
http::ApiResponse with_adjusted(http::ApiResponse reply, const std::vector<std::string>& notes);

}  // namespace zx::api
