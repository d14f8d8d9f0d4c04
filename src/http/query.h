#pragma once
// application/x-www-form-urlencoded query texts.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zx::http {

// The path of a target: up to, not including, its first "?".
std::string_view target_path(std::string_view target);
// What follows the first "?", or the empty text.
std::string_view target_query(std::string_view target);

// Pairs split at "&", name and value at the first "=" (a piece without "=" has the empty value),
// "+" read as a space, valid %XX escapes decoded; the bytes are returned as decoded.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

// The decoded value of the first pair whose decoded name is exactly `name`; invalid UTF-8 in the
// decoded value is replaced by U+FFFD.
std::optional<std::string> find_query_param(std::string_view query, std::string_view name);

}  // namespace zx::http
