// The parser's definition built from the command tables, the help layout, and the parse that
// ends in a `Cli` record or in the parser's own exit (help, version, usage error).
#include <CLI/CLI.hpp>

#include <algorithm>

#include "app/cli/cli.h"
#include "app/cli/definition.h"
#include "app/cli/matches.h"
#include "app/cli/numbers.h"
#include "core/utf8.h"
#include "core/version.h"

namespace zx::app::cli {
namespace {

// The port is written out in this text and does not follow `kDefaultPort`; a change of that
// constant has to be repeated here.
constexpr std::string_view kRootAbout =
    "zintrax är en port av Zintra-skrivbordsprogrammet för kyrkans gudstjänster. "
    "Utan kommando startar servern och kontrollfönstret öppnas på skrivbordet (stäng fönstret för att avsluta); "
    "--port väljer en annan port än 4316.";
constexpr std::string_view kHelpCommand = "help";
constexpr std::string_view kHelpFlagAbout = "Visa hjälpen";
constexpr std::string_view kVersionFlagAbout = "Visa versionen";
constexpr std::string_view kHelpCommandAbout = "Visa den här hjälpen eller hjälpen för de angivna kommandona";
constexpr ArgDef kHelpArgs[] = {positional("kommando", ValueForm::Path, Presence::Repeatable)};
constexpr CommandDef kHelpDef{kHelpCommand, kHelpCommandAbout, kHelpArgs};
// The byte 0xFF occurs nowhere in valid UTF-8, so it cannot collide with a value typed as proper
// text.
constexpr std::string_view kBareFlag = "\xff";
constexpr std::string_view kWindowPortOption = "--port";

// An option's id `require_token` becomes `--require-token`. A positional keeps its id untouched,
// and that is also the name `help_request` uses to fetch `kommando`.
std::string option_name(const ArgDef& arg) {
  std::string name(arg.id);
  if (arg.is_positional) return name;
  std::replace(name.begin(), name.end(), '_', '-');
  return "--" + name;
}

std::string value_name(std::string_view id) {
  std::string name(id);
  // The character goes through `unsigned char` because `std::toupper` is undefined for negative
  // values, which a plain `char` can hold.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return name;
}

// The check of each value form; the parser reports its text after the argument's name.
CLI::Validator form_check(ValueForm form) {
  // The inner lambda copies `max`, since it outlives this call inside the validator. An empty
  // result means the value is accepted; for U16, `70000` gives "värdet 70000 är inget heltal från
  // 0 till 65535".
  auto unsigned_check = [](std::uint64_t max) {
    return [max](std::string& value) -> std::string {
      if (parse_unsigned(value, max)) return {};
      return "värdet " + value + " är inget heltal från 0 till " + std::to_string(max);
    };
  };
  // The validators get an empty description on purpose: CLI11 appends a validator's description to
  // the option's type name, and usage lines and help print that type name as the placeholder.
  switch (form) {
    case ValueForm::U16: return CLI::Validator(unsigned_check(UINT16_MAX), "");
    case ValueForm::U32: return CLI::Validator(unsigned_check(UINT32_MAX), "");
    case ValueForm::U64: return CLI::Validator(unsigned_check(UINT64_MAX), "");
    case ValueForm::I64:
      return CLI::Validator(
          [](std::string& value) -> std::string {
            if (parse_signed(value)) return {};
            return "värdet " + value + " är inget heltal (med tecken, 64 bitar)";
          },
          "");
    case ValueForm::F64:
      return CLI::Validator(
          [](std::string& value) -> std::string {
            if (parse_finite_decimal(value)) return {};
            return "värdet " + value + " är inget decimaltal";
          },
          "");
    case ValueForm::Text:
      return CLI::Validator(
          [](std::string& value) -> std::string {
            if (is_valid_utf8(value)) return {};
            return "värdet är inte giltig UTF-8";
          },
          "");
    case ValueForm::Path:
    case ValueForm::None: break;
  }
  return CLI::Validator(std::string{});
}

void add_argument(CLI::App& app, const ArgDef& arg) {
  const std::string name = option_name(arg);
  if (arg.presence == Presence::Flag) {
    // A flag is given bare: its bare value is one no argument can spell as valid text, and any
    // other value (`--certified=true`) is refused.
    auto* flag = app.add_flag(name + "{" + std::string(kBareFlag) + "}")->description(std::string(arg.help));
    // A flag given twice is refused, just like a single-valued option given twice.
    flag->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    flag->disable_flag_override();
    return;
  }
  auto* option = app.add_option(name);
  option->description(std::string(arg.help));
  option->type_name(value_name(arg.id));
  // Paths skip the check entirely, so a file name whose bytes are not valid UTF-8 still gets
  // through; Text values must be valid UTF-8.
  if (arg.form != ValueForm::Path) option->check(form_check(arg.form));
  switch (arg.presence) {
    case Presence::Required: option->required(); break;
    case Presence::Defaulted: option->default_str(std::string(arg.default_text)); break;
    case Presence::Optional: break;
    // Differs from `Repeatable` only in being required, so that at least one value must be given;
    // the rest is shared through the fallthrough.
    case Presence::RepeatableOne: option->required(); [[fallthrough]];
    case Presence::Repeatable:
      option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      // Lets one positional collect a whole run of words, from none upwards. Named options are
      // left at one value per occurrence, as in `--x a --x b`.
      if (arg.is_positional) option->expected(0, CLI::detail::expected_max_vector_size)->allow_extra_args();
      break;
    case Presence::Flag: break;
  }
  // A second occurrence becomes an error instead of quietly replacing the first. `is_repeatable`
  // tells the two kinds apart by this same policy, so it must stay `TakeAll` for repeatable
  // arguments alone.
  if (arg.presence != Presence::Repeatable && arg.presence != Presence::RepeatableOne) {
    option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  }
}

// Declared ahead because `add_command` and `add_commands` call each other to walk the nested
// tables.
void add_commands(CLI::App& app, std::span<const CommandDef> commands);

void add_command(CLI::App& parent, const CommandDef& def) {
  auto* app = parent.add_subcommand(std::string(def.name), std::string(def.about));
  app->footer(std::string(def.notes));
  // Arguments are added in table order, and CLI11 keeps that order, so the table decides how the
  // help lists them.
  for (const auto& arg : def.args) add_argument(*app, arg);
  add_commands(*app, def.subcommands);
}

// Commands that hold nested commands take at most one of them, plus the parser's `help` command.
void add_commands(CLI::App& app, std::span<const CommandDef> commands) {
  // A command without nested ones gets no `help` child either. This ends the recursion, `kHelpDef`
  // included, and lets `holds_commands` tell groups from commands that do work.
  if (commands.empty()) return;
  for (const auto& def : commands) add_command(app, def);
  add_command(app, kHelpDef);
  // Zero is allowed so that a bare `backup` parses without an exception; `parse_command_line` then
  // answers it with the full help and status 2.
  app.require_subcommand(0, 1);
}

// Without a filter, `get_subcommands` returns only the commands met on the command line. For
// `backup restore` the walk goes from the root to `backup` to `restore`; after a failed parse it
// stops at the last command reached.
const CLI::App* deepest_selected(const CLI::App& root) {
  const CLI::App* app = &root;
  for (auto selected = app->get_subcommands(); !selected.empty(); selected = app->get_subcommands()) {
    app = selected.front();
  }
  return app;
}

// With a filter, `get_subcommands` goes through all defined commands, selected or not, so the
// answer does not depend on what was typed.
bool holds_commands(const CLI::App& app) {
  return !app.get_subcommands([](const CLI::App*) { return true; }).empty();
}

// Built from the inside out: `restore` is first prefixed with `backup` and then with the root's
// name, which is the program's.
std::string command_path(const CLI::App& app) {
  std::string path = app.get_name();
  for (const auto* parent = app.get_parent(); parent != nullptr; parent = parent->get_parent()) {
    path = parent->get_name() + " " + path;
  }
  return path;
}

// Works because `add_argument` sets a type name on everything except flags; an option left without
// one would be shown as a flag.
bool is_flag(const CLI::Option& option) { return option.get_type_name().empty(); }
bool is_repeatable(const CLI::Option& option) {
  return option.get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll;
}

std::string usage_line(const CLI::App& app) {
  std::string usage = "Användning: " + command_path(app) + " [FLAGGOR]";
  for (const auto* option : app.get_options()) {
    // Only required options are spelled out, such as ` --dir <DIR>` for `backup restore`; the
    // optional ones are covered by `[FLAGGOR]`.
    if (option->get_positional() || !option->get_required()) continue;
    usage += " --" + option->get_lnames().front() + " <" + option->get_type_name() + ">";
  }
  // A second pass puts positionals after the options whatever order the table has. The argument of
  // `help` is optional and repeatable and comes out as `[KOMMANDO]...`.
  for (const auto* option : app.get_options()) {
    if (!option->get_positional()) continue;
    const std::string& value = option->get_type_name();
    if (option->get_required()) {
      usage += " <" + value + ">";
    } else {
      usage += " [" + value + "]";
    }
    if (is_repeatable(*option)) usage += "...";
  }
  // The root's command is in square brackets because leaving it out opens window mode, while a
  // group such as `backup` cannot run without a nested command.
  if (holds_commands(app)) usage += app.get_parent() == nullptr ? " [KOMMANDO]" : " <KOMMANDO>";
  return usage;
}

// The help of one command: about text, usage, nested commands, then arguments and options in
// the order of the record's fields, the help and version flags last.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    struct Row {
      std::string left;
      std::string right;
    };
    std::vector<Row> commands;
    std::vector<Row> arguments;
    std::vector<Row> options;
    for (const auto* sub : app->get_subcommands([](const CLI::App*) { return true; })) {
      commands.push_back({sub->get_name(), sub->get_description()});
    }
    auto described = [](const CLI::Option& option) {
      std::string text = option.get_description();
      // The default follows the help text, or stands alone when there is none: `--id` of `bible
      // import` shows just `[standard: imported]`.
      if (!option.get_default_str().empty()) {
        if (!text.empty()) text += " ";
        text += "[standard: " + option.get_default_str() + "]";
      }
      return text;
    };
    for (const auto* option : app->get_options()) {
      // Skipped here and appended after the loop, because CLI11 holds them among the ordinary
      // options and they would otherwise be listed first.
      if (option == app->get_help_ptr() || option == app->get_version_ptr()) continue;
      if (option->get_positional()) {
        std::string left = (option->get_required() ? "<" : "[") + option->get_type_name() +
                           (option->get_required() ? ">" : "]");
        if (is_repeatable(*option)) left += "...";
        arguments.push_back({left, described(*option)});
        continue;
      }
      // The four spaces take the place of `-h, ` in the last rows, so that all long names start in
      // the same column.
      std::string left = "    --" + option->get_lnames().front();
      if (!is_flag(*option)) left += " <" + option->get_type_name() + ">";
      if (is_repeatable(*option)) left += "...";
      options.push_back({left, described(*option)});
    }
    if (const auto* help = app->get_help_ptr()) options.push_back({"-h, --help", help->get_description()});
    if (const auto* version = app->get_version_ptr()) {
      options.push_back({"-V, --version", version->get_description()});
    }

    // One width serves all three sections, which lines up the descriptions through the whole help.
    std::size_t width = 0;
    for (const auto* rows : {&commands, &arguments, &options}) {
      for (const auto& row : *rows) width = std::max(width, row.left.size());
    }
    std::string out;
    if (!app->get_description().empty()) out += app->get_description() + "\n\n";
    out += usage_line(*app) + "\n";
    auto section = [&](const char* title, const std::vector<Row>& rows) {
      if (rows.empty()) return;
      out += std::string("\n") + title + ":\n";
      for (const auto& row : rows) {
        std::string line = "  " + row.left;
        // With a widest left part of 20, a row of 12 gets 20 - 12 + 2 = 10 spaces. A row without a
        // description gets no padding, so no line ends in blanks.
        if (!row.right.empty()) line += std::string(width - row.left.size() + 2, ' ') + row.right;
        out += line + "\n";
      }
    };
    section("Kommandon", commands);
    section("Argument", arguments);
    section("Flaggor", options);
    if (!app->get_footer().empty()) out += "\n" + app->get_footer() + "\n";
    return out;
  }
};

// The help of exactly this command (the parser's own `help()` would show a selected nested one).
std::string help_text(const CLI::App& app) {
  return app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
}

// A refusal of the command line, in Swedish: what is wrong, how the command is written, where help is.
ParseExit usage_error(const CLI::App& app, const std::string& message) {
  return ParseExit{2, "",
                   std::string(kRefusalPrefix) + message + "\n\n" + usage_line(app) + "\n\nSkriv " +
                       command_path(app) + " --help för mer hjälp.\n"};
}

// The parser's own refusals, in Swedish; its words stay in parentheses for any other.
std::string swedish_parse_error(const CLI::ParseError& error) {
  const std::string what = error.what();
  // CLI11 usually writes the argument's name, a colon and then the reason. When there is no colon,
  // both halves hold the whole message.
  const auto colon = what.find(": ");
  const std::string before = colon == std::string::npos ? what : what.substr(0, colon);
  const std::string after = colon == std::string::npos ? what : what.substr(colon + 2);
  if (dynamic_cast<const CLI::ExtrasError*>(&error)) return "okänt argument: " + after;
  if (dynamic_cast<const CLI::ValidationError*>(&error)) return what;  // the value checks' Swedish texts
  if (dynamic_cast<const CLI::RequiredError*>(&error)) {
    constexpr std::string_view kIsRequired = " is required";
    // Cuts CLI11's English ending off: `--dir is required` becomes "ett argument som krävs saknas:
    // --dir".
    if (what.ends_with(kIsRequired)) return "ett argument som krävs saknas: " + what.substr(0, what.size() - kIsRequired.size());
    return "ett argument som krävs saknas (" + what + ")";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
    // `--dir: At Most 1 required but received 2` is split into `--dir` and the rest, and only the
    // name is kept. These tests depend on CLI11's exact wording, so a new CLI11 version can send
    // messages to the more general texts below.
    if (after.starts_with("At Most 1 ")) return before + " får bara anges en gång";
    return "fel antal värden för " + before + " (" + after + ")";
  }
  return "ogiltig kommandorad (" + what + ")";
}

// `help [KOMMANDO]...`: the help of the named command below the one that holds `help`.
ParseExit help_request(const CLI::App& help) {
  // The search starts at the command holding `help`, so `backup help restore` and `help backup
  // restore` end at the same place. With no names given, the holder's own help is shown.
  const CLI::App* target = help.get_parent();
  for (const auto& name : help.get_option("kommando")->results()) {
    auto found = target->get_subcommands([&](const CLI::App* sub) { return sub->get_name() == name; });
    if (found.empty()) {
      return usage_error(help, "okänt kommando: " + name);
    }
    target = found.front();
  }
  return ParseExit{0, help_text(*target), ""};
}

// Searches the table at every depth without regard to which command was selected, so a flag's name
// is recognised wherever it stands.
bool is_flag_name(std::string_view name, std::span<const CommandDef> commands) {
  for (const auto& def : commands) {
    for (const auto& arg : def.args) {
      if (arg.presence == Presence::Flag && option_name(arg) == name) return true;
    }
    if (is_flag_name(name, def.subcommands)) return true;
  }
  return false;
}

// The parser reads `--certified=` (an empty value) as the bare flag; a flag takes no value at all.
std::optional<std::string> flag_given_a_value(const std::vector<std::string>& args) {
  // Starts at 1 to pass over the program's name and stops at `--`, after which words are
  // positional even when they begin with dashes.
  for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    const std::string_view word = args[i];
    const auto equals = word.find('=');
    if (!word.starts_with("--") || equals == std::string_view::npos) continue;
    const auto name = word.substr(0, equals);
    if (is_flag_name(name, root_commands())) return "flaggan " + std::string(name) + " tar inget värde";
  }
  return std::nullopt;
}

using C = CliCommand;
// Each name must match a `CommandDef` in `root_commands`. Groups hand their nested matches to the
// converter in their own file; `live` needs no wrapper, since `CliCommand::Live` is just another
// name for `LiveOptions`.
constexpr NestedRow<C> kRows[] = {
    {"song", [](const Matches& m) -> C { return {C::Song{m.nested(song_command_from_matches)}}; }},
    {"service", [](const Matches& m) -> C { return {C::Service{m.nested(service_command_from_matches)}}; }},
    {"bible", [](const Matches& m) -> C { return {C::Bible{m.nested(bible_command_from_matches)}}; }},
    {"present",
     [](const Matches& m) -> C { return {C::Present{m.path("file"), m.optional_u64("slide")}}; }},
    {"captions",
     [](const Matches& m) -> C { return {C::Captions{m.nested(captions_command_from_matches)}}; }},
    {"obs", [](const Matches& m) -> C { return {C::Obs{m.nested(obs_command_from_matches)}}; }},
    {"record", [](const Matches& m) -> C { return {C::Record{m.nested(record_command_from_matches)}}; }},
    {"live", [](const Matches& m) -> C { return {live_options_from_matches(m)}; }},
    {"glossary",
     [](const Matches& m) -> C { return {C::Glossary{m.nested(glossary_command_from_matches)}}; }},
    {"ccli", [](const Matches& m) -> C { return {C::Ccli{m.nested(ccli_command_from_matches)}}; }},
    {"backup", [](const Matches& m) -> C { return {C::Backup{m.nested(backup_command_from_matches)}}; }},
    {"import-zintra",
     [](const Matches& m) -> C { return {C::ImportZintra{m.path("file"), m.path("data")}}; }},
};

}  // namespace

std::span<const CommandDef> root_commands() {
  // Static because the returned span only points at the array, which therefore has to outlive the
  // call. The order here is the order of the commands in the root's help.
  static const CommandDef commands[] = {
      song_command(),     service_command(), bible_command(),    present_command(),
      captions_command(), obs_command(),     record_command(),   live_command(),
      glossary_command(), ccli_command(),    backup_command(),   import_zintra_command(),
  };
  return commands;
}

Result<CliCommand, ConversionError> command_from_matches(const Matches& root) {
  return convert_nested(root, kRows);
}

std::unique_ptr<CLI::App> build_cli_command() {
  auto root = std::make_unique<CLI::App>(std::string(kRootAbout), std::string(program_name()));
  // The formatter and the help flag must be set before `add_commands`: CLI11 copies both from the
  // parent when a subcommand is created, so commands added earlier would lack this layout and the
  // Swedish help text.
  root->formatter(std::make_shared<HelpFormatter>());
  root->set_help_flag("-h,--help", std::string(kHelpFlagAbout));
  root->set_version_flag("-V,--version",
                         std::string(program_name()) + " " + std::string(program_version()),
                         std::string(kVersionFlagAbout));
  // Window mode's one option: the port of the server the window runs.
  auto* port = root->add_option(std::string(kWindowPortOption));
  port->description("Porten som servern lyssnar på i fönsterläget");
  port->type_name("PORT");
  // Shown in the help; `parse_command_line` looks at `count()` instead, so an omitted port stays
  // distinct from a typed 4316.
  port->default_str(std::to_string(kDefaultPort));
  port->check(form_check(ValueForm::U16));
  port->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  add_commands(*root, root_commands());
  return root;
}

std::variant<Cli, ParseExit> parse_command_line(const std::vector<std::string>& args) {
  auto root = build_cli_command();
  // The parser takes the arguments after the program's name, last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // The program's name comes last after the reversal: `zintrax backup create` becomes `create
  // backup zintrax` and then loses its final element. An empty list has nothing to remove.
  if (!reversed.empty()) reversed.pop_back();
  // CLI11 reports help and version as exceptions derived from `ParseError`, so their handlers must
  // come before the general one, or both requests would end as usage errors with status 2.
  try {
    root->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return ParseExit{0, help_text(*deepest_selected(*root)), ""};
  } catch (const CLI::CallForVersion& version) {
    return ParseExit{0, std::string(version.what()) + "\n", ""};
  } catch (const CLI::ParseError& error) {
    return usage_error(*deepest_selected(*root), swedish_parse_error(error));
  }

  const CLI::App* selected = deepest_selected(*root);
  if (auto refused = flag_given_a_value(args)) return usage_error(*selected, *refused);
  // The parent test keeps the root itself from being taken for the `help` command. This comes
  // before the `--port` checks, so a help request is answered even with a port in front.
  if (selected->get_name() == kHelpCommand && selected->get_parent() != nullptr) {
    return help_request(*selected);
  }
  const auto* window_port = root->get_option(std::string(kWindowPortOption));
  if (selected == root.get()) {
    Cli window;
    // `window_port` stays empty when no port was typed, leaving the choice to the caller. A typed
    // one has already passed the U16 check during the parse.
    if (window_port->count() > 0) {
      if (const auto value = parse_unsigned<std::uint16_t>(window_port->results().front())) {
        window.window_port = *value;
      }
    }
    return window;
  }
  // The root's --port is the window's; a command takes its own options after its name.
  if (window_port->count() > 0) {
    return usage_error(*root, "--port före ett kommando gäller bara fönsterläget: skriv den efter kommandot, till "
                              "exempel zintrax live --port 4317");
  }
  // Reached by a group given alone, such as `zintrax backup`; it must be stopped here because the
  // conversion below needs a nested command to pick a row.
  if (holds_commands(*selected)) return ParseExit{2, "", help_text(*selected)};

  auto command = command_from_matches(Matches(*root));
  if (!command) return usage_error(*build_cli_command(), command.error().message);
  // The window port is always empty here, since a port typed before a command was refused above.
  return Cli{std::move(*command), std::nullopt};
}

}  // namespace zx::app::cli
