#pragma once
// The parsed values of one command level, read by identifier into the command records.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/cli.h"
#include "core/result.h"

namespace CLI {
class App;
}

namespace zx::app::cli {

// A parsed command line that does not fit its record. The parser refuses every such line first,
// so this only shows when a definition and its record disagree.
struct ConversionError {
  std::string message;
};

// Reads the values of one parsed command. The first failed read is kept (`error()`), later reads
// give empty values, and the conversion that made them is then refused as a whole.
class Matches {
 public:
  explicit Matches(const CLI::App& app) : app_(&app) {}

  // The matched nested command: its name and its values.
  std::optional<Matches> subcommand() const;
  std::string name() const;

  // Required and defaulted fields.
  Path path(std::string_view id) const;
  std::string text(std::string_view id) const;
  std::uint16_t u16(std::string_view id) const;
  std::uint32_t u32(std::string_view id) const;
  std::int64_t i64(std::string_view id) const;
  double f64(std::string_view id) const;
  // Optional fields.
  std::optional<Path> optional_path(std::string_view id) const;
  std::optional<std::string> optional_text(std::string_view id) const;
  std::optional<std::uint64_t> optional_u64(std::string_view id) const;
  // Repeatable fields and flags.
  std::vector<Path> paths(std::string_view id) const;
  bool flag(std::string_view id) const;

  // A field that holds a nested command enumeration.
  template <class E>
  E nested(Result<E, ConversionError> (*convert)(const Matches&)) const {
    auto converted = convert(*this);
    if (converted) return std::move(*converted);
    fail_with(std::move(converted.error().message));
    return E{};
  }

  const std::optional<ConversionError>& error() const { return error_; }
  void fail_with(std::string message) const;

 private:
  // The raw value of a required or defaulted field, or none after recording the failure.
  std::optional<std::string> required(std::string_view id) const;
  std::optional<std::string> optional(std::string_view id) const;

  const CLI::App* app_;
  mutable std::optional<ConversionError> error_;
};

// One variant of a nested command enumeration: the command's name and how to fill its record.
template <class E>
struct NestedRow {
  std::string_view name;
  E (*convert)(const Matches&);
};

// Converts the matched nested command of `parent` with the row of the same name (byte for byte).
template <class E, std::size_t N>
Result<E, ConversionError> convert_nested(const Matches& parent, const NestedRow<E> (&rows)[N]) {
  auto sub = parent.subcommand();
  if (!sub) return fail(ConversionError{"ett kommando saknas"});
  const std::string name = sub->name();
  for (const auto& row : rows) {
    if (row.name != name) continue;
    E value = row.convert(*sub);
    if (sub->error()) return fail(*sub->error());
    return value;
  }
  return fail(ConversionError{"okänt kommando: " + name});
}

// The conversions, one per level; `command_from_matches` takes the root command's values.
Result<CliCommand, ConversionError> command_from_matches(const Matches& root);
Result<SongSubcommand, ConversionError> song_command_from_matches(const Matches& song);
Result<ServiceSubcommand, ConversionError> service_command_from_matches(const Matches& service);
Result<BibleSubcommand, ConversionError> bible_command_from_matches(const Matches& bible);
Result<CaptionsSubcommand, ConversionError> captions_command_from_matches(const Matches& captions);
Result<ObsSubcommand, ConversionError> obs_command_from_matches(const Matches& obs);
Result<RecordSubcommand, ConversionError> record_command_from_matches(const Matches& record);
Result<GlossarySubcommand, ConversionError> glossary_command_from_matches(const Matches& glossary);
Result<CcliSubcommand, ConversionError> ccli_command_from_matches(const Matches& ccli);
Result<BackupSubcommand, ConversionError> backup_command_from_matches(const Matches& backup);
// The record of `live` (its options, no nested command).
LiveOptions live_options_from_matches(const Matches& live);

// The parser's definition of the whole command line, built from the command tables. Building it
// has no side effects, so it is built again to report a conversion error.
std::unique_ptr<CLI::App> build_cli_command();

}  // namespace zx::app::cli
