#pragma once
// The command definitions as data: each command group declares its commands and arguments in a
// table (`*_commands.cpp`), and `build_cli_command` turns the tables into the parser's definition.
#include <span>
#include <string_view>

namespace zx::app::cli {

// How the parser reads an argument's value.
enum class ValueForm {
  Path,  // any bytes, taken as a file-system path
  Text,  // valid UTF-8
  U16,   // decimal, 0..65535
  U32,   // decimal, 0..4294967295
  U64,   // decimal, 0..18446744073709551615
  I64,   // decimal with an optional sign, the signed 64-bit range
  F64,   // ordinary decimal floating-point notation
  None,  // a flag takes no value
};

enum class Presence {
  Required,       // refused when absent
  Defaulted,      // absent means `default_text`
  Optional,       // absent means no value
  Repeatable,     // every value in the order given; absent means an empty list
  RepeatableOne,  // like Repeatable, but at least one value
  Flag,           // true when given; given at most once and bare
};

struct ArgDef {
  std::string_view id;  // the record field; options are `--` + id with `_` written `-`
  bool is_positional;
  ValueForm form;
  Presence presence;
  std::string_view help = {};
  std::string_view default_text = {};
};

constexpr ArgDef positional(std::string_view id, ValueForm form,
                            Presence presence = Presence::Required, std::string_view help = {}) {
  return {id, true, form, presence, help};
}
constexpr ArgDef option(std::string_view id, ValueForm form, Presence presence,
                        std::string_view help = {}, std::string_view default_text = {}) {
  return {id, false, form, presence, help, default_text};
}
constexpr ArgDef flag(std::string_view id, std::string_view help = {}) {
  return {id, false, ValueForm::None, Presence::Flag, help};
}

struct CommandDef {
  std::string_view name;
  std::string_view about;                      // empty: listed by name alone
  std::span<const ArgDef> args = {};           // in the record's field order
  std::span<const CommandDef> subcommands = {};  // non-empty: one of them is required
  std::string_view notes = {};                   // shown last in the command's own help only
};

// The twelve commands, in the root command's order.
std::span<const CommandDef> root_commands();

// Each command group's definition (in its own file).
const CommandDef& song_command();
const CommandDef& service_command();
const CommandDef& bible_command();
const CommandDef& present_command();
const CommandDef& captions_command();
const CommandDef& obs_command();
const CommandDef& record_command();
const CommandDef& live_command();
const CommandDef& glossary_command();
const CommandDef& ccli_command();
const CommandDef& backup_command();
const CommandDef& import_zintra_command();

}  // namespace zx::app::cli
