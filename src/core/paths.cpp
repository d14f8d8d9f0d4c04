/*
 * Decides which names and texts from outside may be kept, with one set of character rules applied
 * in two ways. text_fault reports what is wrong, and safe_file_name and the refusal functions act
 * on it; without_hidden_controls drops the offending characters instead, and cleaned_stored_text
 * then cuts the result to length. safe_relative_path judges a path by its text alone, while
 * is_within asks the file system, so that links are followed before the comparison.
 */
#include "core/paths.h"

#include <system_error>

#include "core/unicode.h"
#include "core/utf8.h"

namespace zx {

std::optional<std::filesystem::path> safe_component(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.front() == '.') return std::nullopt;
  // The view is given its length because the set ends in a NUL, which a plain C string would lose.
  if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return std::nullopt;
  return std::filesystem::path(name);
}

bool is_hidden_control(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  if (c < 0x061C) return false;  // the common text: nothing more below the Arabic letter mark
  return c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Validity is checked over the whole text before the scan, so next_utf8 steps only over
// well-formed sequences, and a control followed by a bad byte is reported as NotUtf8.
TextFault text_fault(std::string_view text, bool line_feeds) {
  if (!is_valid_utf8(text)) return TextFault::NotUtf8;
  std::size_t marks = 0;  // on the letter before
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = next_utf8(text, pos);
    if (is_hidden_control(step.scalar) && !(line_feeds && step.scalar == U'\n')) return TextFault::Hidden;
    // Marks at the very start count too, so nine of them with no letter before them are a fault.
    marks = is_combining_mark(step.scalar) ? marks + 1 : 0;
    if (marks > kMostMarksPerLetter) return TextFault::MarksPiledUp;
    pos += step.length;
  }
  return TextFault::None;
}

namespace {

constexpr std::string_view kRenameFile = ": byt namn på filen och försök igen";

}  // namespace

std::optional<std::filesystem::path> safe_file_name(std::string_view name) {
  if (name.size() > kLongestFileName || text_fault(name) != TextFault::None) return std::nullopt;
  return safe_component(name);
}

// Repeats the checks of safe_file_name in the same order to find the one that failed. When length
// and text are both in order, only safe_component can have refused, as for "a/b", and the last
// return answers.
std::optional<std::string> file_name_refusal(std::string_view name) {
  if (safe_file_name(name)) return std::nullopt;
  const std::string shown = "filnamnet «" + without_hidden_controls(name) + "»";
  if (name.size() > kLongestFileName) {
    return shown + " är för långt (högst " + std::to_string(kLongestFileName) + " byte)" + std::string(kRenameFile);
  }
  switch (text_fault(name)) {
    case TextFault::None:
      break;
    case TextFault::NotUtf8:
      return shown + " är ingen giltig UTF-8-text" + std::string(kRenameFile);
    case TextFault::Hidden:
      return shown + " innehåller styrtecken, riktningstecken eller osynliga tecken" + std::string(kRenameFile);
    case TextFault::MarksPiledUp:
      return shown + " har fler än " + std::to_string(kMostMarksPerLetter) + " tecken ovanpå en bokstav" +
             std::string(kRenameFile);
  }
  return shown + " går inte att spara" + std::string(kRenameFile);
}

std::optional<std::string> text_fault_refusal(TextFault fault, std::string_view what) {
  switch (fault) {
    case TextFault::None:
      return std::nullopt;
    case TextFault::NotUtf8:
      return std::string(what) + " är ingen giltig UTF-8-text: spara den som UTF-8 och försök igen";
    case TextFault::Hidden:
      return std::string(what) +
             " får inte innehålla styrtecken, riktningstecken eller osynliga tecken: ta bort dem och försök igen";
    case TextFault::MarksPiledUp:
      return std::string(what) + " har fler än " + std::to_string(kMostMarksPerLetter) +
             " tecken ovanpå en bokstav: ta bort dem och försök igen";
  }
  return std::nullopt;
}

std::optional<std::string> stored_text_refusal(std::string_view text, std::string_view what, std::size_t longest,
                                               bool line_feeds) {
  return stored_text_refusal(text, StoredTextRule{what, longest, line_feeds});
}

std::optional<std::string> stored_text_refusal(std::string_view text, const StoredTextRule& rule) {
  // Faults come before length, so only valid UTF-8 is counted. The cap is in code points, so "å"
  // takes one place though it has two bytes.
  if (auto refused = text_fault_refusal(text_fault(text, rule.line_feeds), rule.what)) return refused;
  if (count_scalars(text) > rule.longest) {
    if (!rule.too_long.empty()) return std::string(rule.too_long);
    return std::string(rule.what) + " får vara högst " + std::to_string(rule.longest) + " tecken";
  }
  return std::nullopt;
}

std::string cleaned_stored_text(std::string_view text, std::size_t longest, bool line_feeds) {
  // Cleaning comes before counting, so dropped characters use up none of the allowance: "a",
  // U+202E, "b", "c" with a cap of 2 gives "ab".
  std::string kept = without_hidden_controls(text, line_feeds);
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < kept.size();) {
    // Here pos is the start of the first character too many, so the cut never splits a sequence:
    // "ååååå" capped at 3 is cut at byte 6.
    if (count == longest) {
      kept.resize(pos);
      break;
    }
    pos += next_utf8(kept, pos).length;
    ++count;
  }
  return kept;
}

std::string without_hidden_controls(std::string_view text, bool keep_line_feeds) {
  const std::string decoded = decode_utf8_lossy(text);
  std::string kept;
  kept.reserve(decoded.size());
  std::size_t marks = 0;  // kept on the letter before
  for (std::size_t pos = 0; pos < decoded.size();) {
    const Utf8Step step = next_utf8(decoded, pos);
    // pos moves on before the skip below, which would otherwise meet the same character forever.
    // The skip leaves marks alone, so the count runs on across a dropped control.
    pos += step.length;
    if (is_hidden_control(step.scalar) && !(keep_line_feeds && step.scalar == U'\n')) continue;
    marks = is_combining_mark(step.scalar) ? marks + 1 : 0;
    if (marks <= kMostMarksPerLetter) kept.append(decoded, pos - step.length, step.length);
  }
  return kept;
}

std::optional<std::filesystem::path> safe_relative_path(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  if (name.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) {
    return std::nullopt;
  }
  std::filesystem::path result;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto slash = name.find('/', start);
    auto part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Refused even where the path would stay inside, as in "a/../b", so the parts joined below
    // never climb.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") result /= std::filesystem::path(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (result.empty()) return std::nullopt;
  return result;
}

// Compares element by element, not as strings, so "media2" is not taken for something inside
// "media". A path that cannot be resolved counts as outside.
bool is_within(const std::filesystem::path& folder, const std::filesystem::path& path) {
  std::error_code ec;
  auto base = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return false;
  auto full = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  auto b = base.begin(), f = full.begin();
  for (; b != base.end(); ++b, ++f) {
    if (b->empty()) continue;  // the empty last element of a folder written with a final "/"
    if (f == full.end() || *b != *f) return false;
  }
  for (; f != full.end(); ++f) {
    if (!f->empty()) return true;
  }
  return false;
}

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // An error while reading ends the loop, and the names gathered until then are returned.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    auto name = it->path().filename().string();
    if (is_valid_utf8(name)) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace zx
