#pragma once
// Glossaries: how particular Swedish terms are rendered in one target language, one TOML file per
// language ("fa.toml", "ar.toml", "es.toml") in the glossary folder.
//
//   lang = "fa"
//   [[term]]
//   source = "nåd"
//   target = "فیض"
//   verified = true        # optional, false when absent
//
//   auto glossary = load_glossary_file(dir / "fa.toml", "fa");   // Result<GlossaryFile, GlossaryError>
//   if (!glossary) print(display_text(glossary.error()));
//
// Only `lang` and `term` at the top and `source`, `target`, `verified` in an entry are allowed; a
// key given twice, a missing one or one of the wrong type is refused with its line and column.
// A loaded glossary is never changed and may be read from any thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace zx::translation {

struct Term {
  std::string source;  // as written, not trimmed
  std::string target;  // as written, not trimmed
  bool verified = false;
  friend bool operator==(const Term&, const Term&) = default;
};

struct GlossaryFile {
  std::string lang;  // the file's `lang`, trimmed
  std::vector<Term> term;
  friend bool operator==(const GlossaryFile&, const GlossaryFile&) = default;
};

struct GlossaryError {
  enum class Kind { Read, Parse, WrongLanguage, MissingText, DuplicateSource };
  Kind kind = Kind::Parse;
  // Read: "{path}: {error}"; Parse: the reader's text with line and column; DuplicateSource: the
  // later entry's source as written.
  std::string message;
  std::string path;      // WrongLanguage: as displayed
  std::string expected;  // WrongLanguage
  std::string found;     // WrongLanguage
  std::size_t entry = 0;  // MissingText: 1-based number among the entries
  friend bool operator==(const GlossaryError&, const GlossaryError&) = default;
};

GlossaryError glossary_error(GlossaryError::Kind kind, std::string message);
// WrongLanguage when the glossary's `lang` differs from `expected` byte for byte.
Result<void, GlossaryError> check_glossary_language(const GlossaryFile& glossary, const std::filesystem::path& path,
                                                    std::string_view expected);

// "kunde inte läsa ordlistan: …", "ogiltig ordlista: …", "ordlistan {path} gäller {found}, inte
// {expected}", "rad {n} i ordlistan saknar källterm eller målterm", "källtermen \"{source}\" finns
// två gånger".
std::string display_text(const GlossaryError& error);

// Glossary files are never read past this size.
inline constexpr std::uint64_t kGlossaryFileLimit = 16 * 1024 * 1024;

// The whole file's text: TOML, our schema, then `validate_glossary` on the trimmed `lang`.
Result<GlossaryFile, GlossaryError> parse_glossary(std::string_view text);
// Each entry needs a source and a target that are not blank (MissingText); two sources equal once
// trimmed and lower-cased are DuplicateSource. The language is not looked at.
Result<GlossaryFile, GlossaryError> validate_glossary(std::string lang, std::vector<Term> terms);
// Reads and parses the file; its `lang` must equal `expected_lang` byte for byte (WrongLanguage).
Result<GlossaryFile, GlossaryError> load_glossary_file(const std::filesystem::path& path,
                                                       std::string_view expected_lang);

// Where an entry stands in its file, as the TOML reader saw it: 0-based lines of each key and of
// the end of its value, and of the entry's table header. The review uses it to tell whether a line
// edit can change anything but the edited value.
struct LineSpan {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  friend bool operator==(const LineSpan&, const LineSpan&) = default;
};
struct TermLayout {
  std::uint32_t table_line = 0;
  std::optional<LineSpan> source;
  std::optional<LineSpan> target;
  std::optional<LineSpan> verified;
  friend bool operator==(const TermLayout&, const TermLayout&) = default;
};
struct ParsedGlossary {
  GlossaryFile glossary;
  std::vector<TermLayout> layout;  // one per entry
};
// parse_glossary with the layout of the entries.
Result<ParsedGlossary, GlossaryError> parse_glossary_layout(std::string_view text);

// A TOML text of top-level keys with string or boolean values (one line of a glossary, read
// alone); none when it is not TOML or holds anything else.
using TomlValue = std::variant<std::string, bool>;
std::optional<std::vector<std::pair<std::string, TomlValue>>> parse_toml_pairs(std::string_view text);

// The path as shown in messages.
std::string glossary_display_path(const std::filesystem::path& path);
// The file's bytes as UTF-8 text, at most kGlossaryFileLimit; error "{path}: {error}".
Result<std::string, std::string> read_glossary_text(const std::filesystem::path& path);

}  // namespace zx::translation
