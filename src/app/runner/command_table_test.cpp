#include "app/runner/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/cli/definition.h"
#include "app/runner/run.h"

namespace zx::app::runner {
namespace {

// Each command's name as typed, with arguments that satisfy its definition.
std::vector<std::pair<std::string, std::vector<std::string>>> every_command() {
  std::vector<std::pair<std::string, std::vector<std::string>>> commands;
  auto add = [&](const cli::CommandDef& leaf, std::string name, std::vector<std::string> args) {
    for (const auto& arg : leaf.args) {
      if (arg.presence != cli::Presence::Required && arg.presence != cli::Presence::RepeatableOne) continue;
      if (!arg.is_positional) {
        std::string option(arg.id);
        std::replace(option.begin(), option.end(), '_', '-');
        args.push_back("--" + option);
      }
      args.push_back(arg.form == cli::ValueForm::I64 ? "7" : "x");
    }
    commands.emplace_back(std::move(name), std::move(args));
  };
  for (const auto& def : cli::root_commands()) {
    const std::string name(def.name);
    if (def.subcommands.empty()) add(def, name, {"zintrax", name});
    for (const auto& sub : def.subcommands) {
      add(sub, name + " " + std::string(sub.name), {"zintrax", name, std::string(sub.name)});
    }
  }
  return commands;
}

// Every command has its row, named as typed; a row without a handler ends with its message.
TEST(CommandTable, CommandsWithoutWorkSayTheyAreNotAvailable) {
  const auto missing = commands_not_available();
  for (const auto& [name, args] : every_command()) {
    SCOPED_TRACE(name);
    auto parsed = cli::parse_command_line(args);
    ASSERT_TRUE(std::holds_alternative<cli::Cli>(parsed));
    const auto& command = std::get<cli::Cli>(parsed).command;
    ASSERT_TRUE(command.has_value());
    if (std::find(missing.begin(), missing.end(), name) == missing.end()) continue;  // wired
    auto result = dispatch(*command);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(display_text(result.error()), "kommandot «" + name + "» är inte tillgängligt ännu");
  }
  // Every row names a command of the command line.
  const auto commands = every_command();
  for (auto name : missing) {
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [&](const auto& c) { return c.first == name; }))
        << name;
  }
}

TEST(WindowMode, StartsTheLiveSideWithFixedOptions) {
  auto options = window_mode_options("/srv/voved-data");
  cli::LiveOptions expected;
  expected.port = 4316;
  expected.bind = "0.0.0.0";
  expected.target = "en";
  expected.source = "sv";
  expected.data = "/srv/voved-data";
  EXPECT_EQ(options, expected);
  EXPECT_TRUE(options.bible.empty());
  EXPECT_FALSE(options.require_token);
}

}  // namespace
}  // namespace zx::app::runner
