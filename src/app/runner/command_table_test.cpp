#include "app/runner/command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "app/cli/definition.h"
#include "app/runner/run.h"
#include "core/data_dir.h"
#include "core/testing/temp_data_dir.h"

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

// Every file of a folder with its bytes.
std::map<std::string, std::string> folder_files(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().string()] = zx::testing::TempDataDir::read(entry.path());
  }
  return files;
}

// The commands that write no file; every other command says where it writes.
constexpr std::string_view kCommandsWritingNothing[] = {
    "song parse",   "song slides",     "song search",  "song show", "service list",     "bible parse-ref",
    "bible lookup", "present",         "obs identify", "obs scene", "obs start-record", "obs stop-record",
    "record plan",  "record x32-ping", "ccli status",  "live"};

// Every command of the command line that writes, pointed into a data folder a running program
// holds (each path argument, required or optional, in or at that folder), is refused naming the
// program's page before it writes, and the folder is as it was: named directly, through a link
// to each file beside the folder, and through a link to the folder itself. Commands added later
// are covered: one that writes nothing must be named so above.
TEST(CommandTable, EveryCommandThatWritesIntoAHeldDataFolderIsRefusedNamingItsPage) {
  zx::testing::TempDataDir dir;
  const auto data = dir / "data";
  const auto links = dir / "lankar";
  std::filesystem::create_directories(data / "media");
  std::filesystem::create_directories(links);
  std::filesystem::create_symlink(data, links / "mappen");
  dir.write("data/ccli.json", R"({"license":"1111"})");
  auto program = hold_data_folder(data);
  ASSERT_TRUE(program) << program.error();
  ASSERT_TRUE(program->name_address("http://127.0.0.1:4316/"));
  const auto before = folder_files(data);

  // How a path argument names the held folder (a folder argument) or a file in it.
  using Spelling = std::function<std::filesystem::path(const std::string& id, bool folder)>;
  const std::pair<const char*, Spelling> spellings[] = {
      {"directly", [&](const std::string& id, bool folder) { return folder ? data : data / id; }},
      {"through a link to the file",
       [&](const std::string& id, bool folder) {
         if (folder) return links / "mappen";
         const auto link = links / ("till-" + id);
         std::error_code ec;
         std::filesystem::create_symlink(data / id, link, ec);  // the file need not be there
         return link;
       }},
      {"through a link to the folder",
       [&](const std::string& id, bool folder) { return folder ? links / "mappen" : links / "mappen" / id; }},
  };
  const auto fill = [&](const Spelling& spell, const cli::CommandDef& leaf, std::vector<std::string> args) {
    for (const auto& arg : leaf.args) {
      if (arg.presence == cli::Presence::Flag) continue;
      if (arg.form != cli::ValueForm::Path && arg.presence != cli::Presence::Required &&
          arg.presence != cli::Presence::RepeatableOne) {
        continue;
      }
      if (!arg.is_positional) {
        std::string option(arg.id);
        std::replace(option.begin(), option.end(), '_', '-');
        args.push_back("--" + option);
      }
      if (arg.form == cli::ValueForm::Path) {
        // A folder argument names the held folder itself; a file one a file in it.
        args.push_back(spell(std::string(arg.id), arg.id == "dir" || arg.id == "data").string());
      } else {
        args.push_back(arg.form == cli::ValueForm::Text ? "x" : "7");
      }
    }
    return args;
  };
  int refused = 0;
  for (const auto& [spelling, spell] : spellings) {
    SCOPED_TRACE(spelling);
    for (const auto& def : cli::root_commands()) {
      std::vector<std::pair<std::string, std::vector<std::string>>> leaves;
      const std::string root(def.name);
      if (def.subcommands.empty()) leaves.emplace_back(root, fill(spell, def, {"zintrax", root}));
      for (const auto& sub : def.subcommands) {
        leaves.emplace_back(root + " " + std::string(sub.name),
                            fill(spell, sub, {"zintrax", root, std::string(sub.name)}));
      }
      for (const auto& [name, args] : leaves) {
        SCOPED_TRACE(name);
        const bool writes_nothing = std::find(std::begin(kCommandsWritingNothing), std::end(kCommandsWritingNothing),
                                              name) != std::end(kCommandsWritingNothing);
        auto parsed = cli::parse_command_line(args);
        ASSERT_TRUE(std::holds_alternative<cli::Cli>(parsed));
        const auto& command = std::get<cli::Cli>(parsed).command;
        ASSERT_TRUE(command.has_value());
        const auto targets = command_write_targets(*command);
        EXPECT_EQ(targets.empty(), writes_nothing) << "a command that writes names where; one that does not is listed";
        if (writes_nothing) continue;
        auto result = dispatch(*command);
        ASSERT_FALSE(result.has_value());
        const auto text = display_text(result.error());
        EXPECT_NE(text.find("» används redan av zintrax på http://127.0.0.1:4316/ — öppna den sidan i stället, eller "
                            "stäng det programmet först: två program på samma datamapp skriver över varandras "
                            "ändringar"),
                  std::string::npos)
            << text;
        if (std::string_view(spelling) == "directly") {
          EXPECT_EQ(text, "datamappen «" + data.string() +
                              "» används redan av zintrax på http://127.0.0.1:4316/ — "
                              "öppna den sidan i stället, eller stäng det programmet först: två program på samma "
                              "datamapp skriver över varandras ändringar");
        }
        EXPECT_EQ(folder_files(data), before);
        ++refused;
      }
    }
  }
  EXPECT_GT(refused, 0);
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
