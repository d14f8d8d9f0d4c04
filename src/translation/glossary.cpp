/*
 * Reads a glossary from TOML text into a checked list of terms, and can also give the lines each
 * entry stands on. load_glossary_file goes from a size-limited, UTF-8-checked read through parsing
 * and validation to a language comparison, and the first failure ends the work.
 * parse_glossary_layout does the parsing for both forms of the result, while validate_glossary
 * holds the rules on the terms themselves. Failures travel as GlossaryError values, which
 * display_text turns into Swedish sentences. parse_toml_pairs stands apart and reads flat tables
 * of strings and booleans.
 */
#include "translation/glossary.h"

#include <optional>
#include <unordered_set>

#include <toml++/toml.h>

#include "core/read_capped.h"
#include "core/unicode.h"
#include "core/utf8.h"

namespace zx::translation {
namespace {

GlossaryError parse_error(std::string message) { return glossary_error(GlossaryError::Kind::Parse, std::move(message)); }

std::string at(const toml::source_position& position) {
  return " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

// A value as serde's messages describe it: `string "ja"`, `integer 5`, `a table`, …
std::string found_text(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: {
      std::string out = "string \"";
      out += node.as_string()->get();
      return out + "\"";
    }
    case toml::node_type::integer: return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case toml::node_type::floating_point: return "floating point";
    case toml::node_type::boolean: return node.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "a sequence";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    default: return "a value";
  }
}

// Never succeeds: callers with another result type take its error() and wrap it again.
Result<void, GlossaryError> wrong_type(const toml::node& node, std::string_view expected) {
  return fail(parse_error("invalid type: " + found_text(node) + ", expected " + std::string(expected) +
                          at(node.source().begin)));
}

// The keys of one table: each must be one of `allowed`; returns nothing on success.
Result<void, GlossaryError> check_keys(const toml::table& table, std::initializer_list<std::string_view> allowed) {
  // toml++ keeps a table sorted by key, so of two unknown keys the first in that order is
  // reported, not the first in the file.
  for (auto&& [key, value] : table) {
    bool known = false;
    for (auto name : allowed) known = known || key.str() == name;
    if (known) continue;
    std::string expected;
    for (auto name : allowed) {
      if (!expected.empty()) expected += ", ";
      expected += "`" + std::string(name) + "`";
    }
    // With `lang` and `term` allowed, a key `x` gives: unknown field `x`, expected one of `lang`,
    // `term`, followed by its position.
    return fail(parse_error("unknown field `" + std::string(key.str()) + "`, expected " +
                            (allowed.size() == 1 ? expected : "one of " + expected) + at(key.source().begin)));
  }
  return {};
}

toml::source_position table_position(const toml::table& table) {
  const auto begin = table.source().begin;
  // toml++ counts lines from 1, and 0 means that the position is not known; the message then
  // points to the start of the text.
  return begin.line == 0 ? toml::source_position{1, 1} : begin;
}

// An empty string passes here. Blank terms are refused later by validate_glossary, which can name
// the entry's number.
Result<std::string, GlossaryError> required_string(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  if (node == nullptr) {
    return fail(parse_error("missing field `" + std::string(key) + "`" + at(table_position(table))));
  }
  if (!node->is_string()) {
    auto refused = wrong_type(*node, "a string");
    return fail(refused.error());
  }
  return std::string(node->as_string()->get());
}

Result<Term, GlossaryError> read_term(const toml::node& node) {
  const toml::table* table = node.as_table();
  if (table == nullptr) {
    auto refused = wrong_type(node, "struct Term");
    return fail(refused.error());
  }
  // Unknown keys are looked for before missing ones, so a misspelt `sorce` is reported as such and
  // not as a missing `source`.
  if (auto keys = check_keys(*table, {"source", "target", "verified"}); !keys) return fail(keys.error());
  Term term;
  auto source = required_string(*table, "source");
  if (!source) return fail(source.error());
  auto target = required_string(*table, "target");
  if (!target) return fail(target.error());
  term.source = std::move(*source);
  term.target = std::move(*target);
  // The key is optional: without it, the term keeps the default that Term gives the field.
  if (const toml::node* verified = table->get("verified")) {
    if (!verified->is_boolean()) {
      auto refused = wrong_type(*verified, "a boolean");
      return fail(refused.error());
    }
    term.verified = verified->as_boolean()->get();
  }
  return term;
}

std::uint32_t line_index(const toml::source_position& position) { return position.line == 0 ? 0 : position.line - 1; }

TermLayout term_layout(const toml::table& table) {
  TermLayout layout;
  layout.table_line = line_index(table.source().begin);
  for (auto&& [key, value] : table) {
    const LineSpan span{line_index(key.source().begin), line_index(value.source().end)};
    if (key.str() == "source") layout.source = span;
    else if (key.str() == "target") layout.target = span;
    else if (key.str() == "verified") layout.verified = span;
  }
  return layout;
}

}  // namespace

GlossaryError glossary_error(GlossaryError::Kind kind, std::string message) {
  GlossaryError error;
  error.kind = kind;
  error.message = std::move(message);
  return error;
}

Result<void, GlossaryError> check_glossary_language(const GlossaryFile& glossary, const std::filesystem::path& path,
                                                    std::string_view expected) {
  // Compared byte for byte: "SV" does not match "sv".
  if (glossary.lang == expected) return {};
  // The message stays empty because display_text builds this sentence from path, found and
  // expected.
  GlossaryError error = glossary_error(GlossaryError::Kind::WrongLanguage, "");
  error.path = glossary_display_path(path);
  error.expected = std::string(expected);
  error.found = glossary.lang;
  return fail(std::move(error));
}

std::string display_text(const GlossaryError& error) {
  switch (error.kind) {
    case GlossaryError::Kind::Read: return "kunde inte läsa ordlistan: " + error.message;
    case GlossaryError::Kind::Parse: return "ogiltig ordlista: " + error.message;
    case GlossaryError::Kind::WrongLanguage:
      return "ordlistan " + error.path + " gäller " + error.found + ", inte " + error.expected;
    case GlossaryError::Kind::MissingText:
      return "rad " + std::to_string(error.entry) + " i ordlistan saknar källterm eller målterm";
    case GlossaryError::Kind::DuplicateSource: return "källtermen \"" + error.message + "\" finns två gånger";
  }
  return error.message;
}

Result<GlossaryFile, GlossaryError> validate_glossary(std::string lang, std::vector<Term> terms) {
  std::unordered_set<std::string> keys;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const Term& term = terms[i];
    if (is_blank(term.source) || is_blank(term.target)) {
      GlossaryError error = glossary_error(GlossaryError::Kind::MissingText, "");
      // Entries are counted from 1 for the reader, so the term at index 0 is entry 1.
      error.entry = i + 1;
      return fail(std::move(error));
    }
    // Only the comparison key is trimmed and lowercased, so "Amen" and " amen " count as the same
    // source. The stored terms keep their spelling, and the error shows that of the later one.
    if (!keys.insert(to_lower(trim_white_space(term.source))).second) {
      return fail(glossary_error(GlossaryError::Kind::DuplicateSource, term.source));
    }
  }
  return GlossaryFile{std::move(lang), std::move(terms)};
}

Result<ParsedGlossary, GlossaryError> parse_glossary_layout(std::string_view text) {
  toml::table root;
  try {
    // toml++ reports bad syntax by throwing; the catch turns that into an error value with the
    // position, so callers need no handler.
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return fail(parse_error(std::string(error.description()) + at(error.source().begin)));
  }
  if (auto keys = check_keys(root, {"lang", "term"}); !keys) return fail(keys.error());
  auto lang = required_string(root, "lang");
  if (!lang) return fail(lang.error());
  std::vector<Term> terms;
  std::vector<TermLayout> layout;
  // A file without any `term` is valid and gives an empty list.
  if (const toml::node* entries = root.get("term")) {
    // Entries written as [[term]] form an array. A single [term] is a table and is refused with:
    // invalid type: a table, expected a sequence.
    const toml::array* array = entries->as_array();
    if (array == nullptr) {
      auto refused = wrong_type(*entries, "a sequence");
      return fail(refused.error());
    }
    terms.reserve(array->size());
    layout.reserve(array->size());
    for (const toml::node& entry : *array) {
      auto term = read_term(entry);
      if (!term) return fail(term.error());
      terms.push_back(std::move(*term));
      // as_table() cannot be null here, since read_term has refused entries that are not tables.
      // Both vectors grow together, so layout[i] belongs to terms[i].
      layout.push_back(term_layout(*entry.as_table()));
    }
  }
  // Runs once all entries have been read, so a wrong type in the last entry is reported before a
  // duplicate among the first. The language is trimmed here, the terms are not.
  auto glossary = validate_glossary(std::string(trim_white_space(*lang)), std::move(terms));
  if (!glossary) return fail(std::move(glossary.error()));
  return ParsedGlossary{std::move(*glossary), std::move(layout)};
}

Result<GlossaryFile, GlossaryError> parse_glossary(std::string_view text) {
  auto parsed = parse_glossary_layout(text);
  if (!parsed) return fail(std::move(parsed.error()));
  return std::move(parsed->glossary);
}

// All or nothing: one number, array or nested table makes the whole result nullopt, as does bad
// syntax. A dotted key such as a.b counts as a nested table. Empty text gives an empty list, not
// nullopt.
std::optional<std::vector<std::pair<std::string, TomlValue>>> parse_toml_pairs(std::string_view text) {
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
  std::vector<std::pair<std::string, TomlValue>> pairs;
  // The pairs come out in toml++'s key order, which may differ from the order in the text.
  for (auto&& [key, value] : table) {
    if (const auto* string = value.as_string()) {
      pairs.emplace_back(std::string(key.str()), TomlValue(std::string(string->get())));
    } else if (const auto* boolean = value.as_boolean()) {
      pairs.emplace_back(std::string(key.str()), TomlValue(boolean->get()));
    } else {
      return std::nullopt;
    }
  }
  return pairs;
}

// A POSIX path may hold bytes that are not UTF-8, so this form is for messages and not for opening
// the file.
std::string glossary_display_path(const std::filesystem::path& path) { return decode_utf8_lossy(path.string()); }

Result<std::string, std::string> read_glossary_text(const std::filesystem::path& path) {
  const std::string shown = glossary_display_path(path);
  auto bytes = read_file_capped(path, kGlossaryFileLimit);
  if (!bytes) return fail(shown + ": " + zx::display_text(bytes.error()));
  // A file of exactly kGlossaryFileLimit bytes is accepted; a larger one is refused, not cut.
  if (bytes->size() > kGlossaryFileLimit) {
    return fail(shown + ": filen är större än " + std::to_string(kGlossaryFileLimit) + " byte");
  }
  // Checked before parsing, so that a wrong encoding is reported with the file's path and not as a
  // syntax error.
  if (!is_valid_utf8(*bytes)) return fail(shown + ": filen är inte giltig UTF-8-text");
  return std::move(*bytes);
}

Result<GlossaryFile, GlossaryError> load_glossary_file(const std::filesystem::path& path,
                                                       std::string_view expected_lang) {
  auto text = read_glossary_text(path);
  if (!text) return fail(glossary_error(GlossaryError::Kind::Read, std::move(text.error())));
  auto glossary = parse_glossary(*text);
  if (!glossary) return fail(std::move(glossary.error()));
  // The language is compared last, so a file that is both malformed and in another language
  // reports the parse error.
  if (auto checked = check_glossary_language(*glossary, path, expected_lang); !checked) return fail(checked.error());
  return glossary;
}

}  // namespace zx::translation
