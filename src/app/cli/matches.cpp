/*
 * Turns the strings held by a parsed CLI11 command into typed field values. Single-value readers
 * go through `required` or `optional`, which look the argument up by identifier, while `paths` and
 * `flag` inspect the option directly. The reads on one object share `error_`: the first failure is
 * kept and later reads give empty values, so a conversion can read its fields in a row and check
 * `error()` once at the end. The object only points at the `CLI::App`, which must outlive it.
 */
#include "app/cli/matches.h"

#include <CLI/CLI.hpp>

#include "app/cli/numbers.h"

namespace zx::app::cli {
namespace {

// An argument's option in the parser: `--translate-url` for the identifier `translate_url`,
// the identifier itself for a positional.
const CLI::Option* find_argument(const CLI::App& app, std::string_view id) {
  std::string long_name = "--" + std::string(id);
  for (auto& c : long_name) {
    if (c == '_') c = '-';
  }
  // The lookups that do not throw give null for an unknown name, which lets the readers record the
  // failure themselves.
  if (const auto* option = app.get_option_no_throw(long_name)) return option;
  return app.get_option_no_throw(std::string(id));
}

std::string missing_text(std::string_view id) {
  return "ett argument som krävs saknas: " + std::string(id);
}

}  // namespace

std::optional<Matches> Matches::subcommand() const {
  auto selected = app_->get_subcommands();
  if (selected.empty()) return std::nullopt;
  // The nested object starts with an empty `error_` of its own. A failure there reaches the parent
  // only if it is passed on, as `nested` does.
  return Matches(*selected.front());
}

std::string Matches::name() const { return app_->get_name(); }

void Matches::fail_with(std::string message) const {
  if (!error_) error_ = ConversionError{std::move(message)};
}

std::optional<std::string> Matches::optional(std::string_view id) const {
  if (error_) return std::nullopt;
  const auto* option = find_argument(*app_, id);
  if (option == nullptr) {
    fail_with(missing_text(id));
    return std::nullopt;
  }
  const auto& results = option->results();
  if (results.empty()) return std::nullopt;
  // If several values are held, the last one wins.
  return results.back();
}

std::optional<std::string> Matches::required(std::string_view id) const {
  if (error_) return std::nullopt;
  auto value = optional(id);
  if (!value && !error_) {
    const auto* option = find_argument(*app_, id);
    // Only an argument that exists but has no value gets here. With no value for `bitrate` and a
    // default of "128", the result is "128"; an empty default counts as missing.
    if (option != nullptr && !option->get_default_str().empty()) return option->get_default_str();
    fail_with(missing_text(id));
  }
  return value;
}

Path Matches::path(std::string_view id) const {
  auto value = required(id);
  return value ? Path(*value) : Path();
}

std::string Matches::text(std::string_view id) const { return required(id).value_or(""); }

std::uint16_t Matches::u16(std::string_view id) const {
  auto value = required(id);
  if (!value) return 0;
  auto number = parse_unsigned<std::uint16_t>(*value);
  if (!number) fail_with("ogiltigt värde för " + std::string(id) + ": " + *value);
  // Zero is also a valid value, so only `error()` tells it from a failure. "65536" does not fit 16
  // bits and gives zero with an error.
  return number.value_or(0);
}

std::uint32_t Matches::u32(std::string_view id) const {
  auto value = required(id);
  if (!value) return 0;
  auto number = parse_unsigned<std::uint32_t>(*value);
  if (!number) fail_with("ogiltigt värde för " + std::string(id) + ": " + *value);
  return number.value_or(0);
}

std::int64_t Matches::i64(std::string_view id) const {
  auto value = required(id);
  if (!value) return 0;
  auto number = parse_signed(*value);
  if (!number) fail_with("ogiltigt värde för " + std::string(id) + ": " + *value);
  return number.value_or(0);
}

double Matches::f64(std::string_view id) const {
  auto value = required(id);
  if (!value) return 0;
  auto number = parse_finite_decimal(*value);
  if (!number) fail_with("ogiltigt värde för " + std::string(id) + ": " + *value);
  return number.value_or(0);
}

std::optional<Path> Matches::optional_path(std::string_view id) const {
  auto value = optional(id);
  if (!value) return std::nullopt;
  return Path(*value);
}

std::optional<std::string> Matches::optional_text(std::string_view id) const { return optional(id); }

std::optional<std::uint64_t> Matches::optional_u64(std::string_view id) const {
  auto value = optional(id);
  if (!value) return std::nullopt;
  auto number = parse_unsigned(*value);
  if (!number) fail_with("ogiltigt värde för " + std::string(id) + ": " + *value);
  // An empty result means either that nothing was given or, with `error()` set, that the text was
  // not a valid number.
  return number;
}

std::vector<Path> Matches::paths(std::string_view id) const {
  std::vector<Path> out;
  if (error_) return out;
  const auto* option = find_argument(*app_, id);
  if (option == nullptr) {
    fail_with(missing_text(id));
    return out;
  }
  // No values is not a failure here; a field that needs at least one must be checked by its row.
  for (const auto& value : option->results()) out.emplace_back(value);
  return out;
}

bool Matches::flag(std::string_view id) const {
  if (error_) return false;
  const auto* option = find_argument(*app_, id);
  if (option == nullptr) {
    fail_with(missing_text(id));
    return false;
  }
  return option->count() > 0;
}

}  // namespace zx::app::cli
