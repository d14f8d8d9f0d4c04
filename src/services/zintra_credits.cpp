/*
 * Reduces a loosely typed JSON header to three optional credit strings. read_item_credits fills
 * them in falling order of precedence: named header keys, then positions in the audit list, then
 * footer lines, with a later source filling only what is still unset. json_value_text decides what
 * counts as text in keys and audit entries, while footer lines must be JSON strings and are sorted
 * by their wording in classify_footer_line. For songs item_source hands back the authors found
 * this way, so the credits have to be read before it is called.
 */
#include "services/zintra_credits.h"

#include <array>

#include <nlohmann/json.hpp>

#include "core/ascii.h"
#include "core/json/writer.h"
#include "core/unicode.h"

namespace zx::services {

namespace {

// The member `key` of an object; null when absent or when `value` is not an object.
const nlohmann::json* member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  // The pointer leads into `value` itself, so it holds only while that document lives unchanged.
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> member_text(const nlohmann::json& value, const char* key) {
  const nlohmann::json* found = member(value, key);
  return found ? json_value_text(*found) : std::nullopt;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A present but empty string counts as set: a header number that was just "CCLI" becomes "" and
// still keeps footer numbers out.
void set_once(std::optional<std::string>& field, std::string_view value) {
  if (!field) field = std::string(value);
}

}  // namespace

std::optional<std::string> json_value_text(const nlohmann::json& value) {
  if (value.is_number()) return zx::json::write_json(value);
  if (value.is_string()) {
    std::string_view trimmed = zx::trim_white_space(value.get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::string digits_only(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (is_ascii_digit(c)) digits.push_back(c);
  }
  return digits;
}

std::string strip_ccli_prefix(std::string_view text) {
  // The first match ends the loop, so a longer label must stand before its own beginning. With
  // "ccli" first, "CCLI No. 7" would give "No. 7".
  static constexpr std::array<std::string_view, 6> kPrefixes = {"ccli song #", "ccli song no", "ccli no.",
                                                                "ccli no",     "ccli #",       "ccli"};
  const std::string_view trimmed = zx::trim_white_space(text);
  // Lower-casing ASCII keeps the byte length, so a prefix found in the copy can be cut from the
  // original, whose case survives: "CCLIX 5" gives "X 5".
  const std::string lower = zx::ascii_lower(trimmed);
  for (std::string_view prefix : kPrefixes) {
    if (!std::string_view(lower).starts_with(prefix)) continue;
    // This trim also takes Unicode spaces, which the loop below does not know: a no-break space
    // before "# 3" goes here, then "#" and the space in the loop.
    std::string_view rest = zx::trim_white_space(trimmed.substr(prefix.size()));
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '#' || rest.front() == '-' || rest.front() == ':')) {
      rest.remove_prefix(1);
    }
    return std::string(zx::trim_white_space(rest));
  }
  return std::string(trimmed);
}

void classify_footer_line(std::string_view title, std::string_view line, SongCredits& credits) {
  const std::string_view t = zx::trim_white_space(line);
  if (t.empty() || zx::equal_ignoring_ascii_case(t, title)) return;
  const std::string l = zx::ascii_lower(t);
  // Matches "licens" and "license" but not "licence", so "CCLI Licence 11111" still goes on to
  // give a number.
  if (!contains(l, "licens")) {
    std::optional<std::string> candidate;
    std::string stripped = strip_ccli_prefix(t);
    // What is left after the label must be digits throughout, which lets a bare "12345" count too.
    if (!stripped.empty() && digits_only(stripped).size() == stripped.size()) {
      candidate = std::move(stripped);
    } else if (contains(l, "ccli")) {
      if (std::string digits = digits_only(t); !digits.empty()) candidate = std::move(digits);
    }
    if (candidate) {
      set_once(credits.ccli, *candidate);
      // Returns even when a number was already set, so a second number line is dropped and does
      // not end up as the authors.
      return;
    }
  }
  if (contains(l, "©") || contains(l, "(c)") || contains(l, "copyright") || contains(l, "public domain") ||
      std::string_view(l).starts_with("upphovsrätt")) {
    set_once(credits.copyright, t);
    return;
  }
  set_once(credits.authors, t);
}

SongCredits read_item_credits(const nlohmann::json& header, std::string_view title) {
  SongCredits credits;
  for (const char* key : {"ccli_number", "ccli_no", "ccliNo"}) {
    if (auto text = member_text(header, key)) {
      credits.ccli = strip_ccli_prefix(*text);
      // Stops at the first key that gives text. A blank string or true gives none, so the next key
      // is tried.
      break;
    }
  }
  credits.copyright = member_text(header, "copyright");
  if (const nlohmann::json* audit = member(header, "audit"); audit && audit->is_array()) {
    if (audit->size() >= 2) credits.authors = json_value_text((*audit)[1]);
    if (!credits.copyright && audit->size() >= 3) credits.copyright = json_value_text((*audit)[2]);
    if (!credits.ccli && audit->size() >= 4) {
      if (auto text = json_value_text((*audit)[3])) credits.ccli = strip_ccli_prefix(*text);
    }
  }
  if (const nlohmann::json* footer = member(header, "footer")) {
    if (footer->is_array()) {
      for (const nlohmann::json& line : *footer) {
        if (line.is_string()) classify_footer_line(title, line.get_ref<const std::string&>(), credits);
      }
    } else if (footer->is_string()) {
      classify_footer_line(title, footer->get_ref<const std::string&>(), credits);
    }
  }
  return credits;
}

std::optional<std::string> item_source(const nlohmann::json& header, model::ServiceItemKind kind,
                                       const SongCredits& credits) {
  // A song's footer is not consulted, even when no authors were found.
  if (kind == model::ServiceItemKind::Songs) return credits.authors;
  const nlohmann::json* footer = member(header, "footer");
  if (!footer) return std::nullopt;
  auto non_blank = [](const nlohmann::json& line) -> std::optional<std::string> {
    if (!line.is_string()) return std::nullopt;
    std::string_view trimmed = zx::trim_white_space(line.get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  };
  if (footer->is_string()) return non_blank(*footer);
  if (footer->is_array()) {
    for (const nlohmann::json& line : *footer) {
      if (auto text = non_blank(line)) return text;
    }
  }
  return std::nullopt;
}

}  // namespace zx::services
