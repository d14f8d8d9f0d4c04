/*
 * Cuts a request target at its first "?" and turns the query into decoded pairs. Pieces are split
 * on the raw text and decoded afterwards, so an escaped "%26" or "%3D" stays inside its name or
 * value.
 */
#include "http/query.h"

#include <algorithm>

#include "core/percent_decode.h"
#include "core/utf8.h"

namespace zx::http {
namespace {

// "+" is a space; an escaped "%2B" stays a plus, as the escapes are decoded afterwards.
std::string form_decode(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return percent_decode_bytes(spaced);
}

}  // namespace

// Without a "?", find gives npos, which substr takes as "to the end". The view points into the
// caller's text.
std::string_view target_path(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view target_query(std::string_view target) {
  const auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // For "a=1&" the last round starts at 4, the size, and finds an empty piece; start then becomes
  // 5 and ends the loop.
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const auto piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(form_decode(piece), std::string());
      } else {
        pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return pairs;
}

std::optional<std::string> find_query_param(std::string_view query, std::string_view name) {
  for (auto& [n, v] : form_pairs(query)) {
    // Both sides are compared as text, after the lossy decoding.
    if (decode_utf8_lossy(n) == name) return decode_utf8_lossy(v);
  }
  return std::nullopt;
}

}  // namespace zx::http
