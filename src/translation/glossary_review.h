#pragma once
// The review round trip of the glossaries: every unverified entry of the glossary folder goes into
// one CSV sheet for a native speaker; the filled-in sheet comes back and the confirmed entries are
// marked `verified = true`, with a corrected rendering where the reviewer typed one.
//
//   auto csv = export_review_csv(dir);              // Result<std::string, std::string>
//   auto summary = import_review_csv(dir, csv_text); // Result<ImportSummary, std::string>
//
// The sheet: UTF-8 with a byte-order mark, comma separated, CR LF after every record, the header
// "språk,källterm,målterm,kommentar,bekräftad". The import edits single lines of the TOML files and
// keeps every other byte; every change is checked by parsing the whole file again, and the files
// are written (atomically, under their update lock) only after the last row.
#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "translation/glossary.h"

namespace zx::translation {

inline constexpr std::array<std::string_view, 3> kReviewLanguages = {"fa", "ar", "es"};
inline constexpr std::string_view kReviewHeader = "språk,källterm,målterm,kommentar,bekräftad";

// Where the lines of one `[[term]]` entry are.
struct TermBlock {
  std::map<std::string, std::size_t, std::less<>> keys;  // "source", "target", "verified" → line
  std::size_t last_line = 0;                             // the header or the last key line
  friend bool operator==(const TermBlock&, const TermBlock&) = default;
};

struct ReviewGlossary {
  std::vector<std::string> lines;  // cut after every LF, each keeping its line end
  std::vector<TermBlock> blocks;   // block i belongs to entry i
  GlossaryFile glossary;
};

// The text cut after every LF; joining the pieces gives the text back.
std::vector<std::string> split_glossary_lines(std::string_view text);
std::vector<TermBlock> find_term_blocks(const std::vector<std::string>& lines);
// The comment of a TOML line: what follows the first "#" outside a double-quoted string, trimmed.
std::optional<std::string> line_comment(std::string_view line);
// Quoted (quotes doubled) when the field holds , ; " CR or LF, or starts or ends with U+0020.
std::string quote_review_field(std::string_view field);

// None when `dir` holds no regular file "<lang>.toml"; an error text when it cannot be read, is
// not a valid glossary for `lang`, or its `[[term]]` blocks do not pair with its entries.
Result<std::optional<ReviewGlossary>, std::string> load_review_glossary(const std::filesystem::path& dir,
                                                                        std::string_view lang);

// The whole sheet, or "ingen overifierad post i {dir}" when nothing is unverified.
Result<std::string, std::string> export_review_csv(const std::filesystem::path& dir);

struct ImportSummary {
  std::vector<std::string> messages;  // in row order
  std::size_t confirmed = 0;
  std::size_t unchanged = 0;
  std::size_t skipped = 0;
  friend bool operator==(const ImportSummary&, const ImportSummary&) = default;
};

Result<ImportSummary, std::string> import_review_csv(const std::filesystem::path& dir, std::string_view csv_text);

}  // namespace zx::translation
