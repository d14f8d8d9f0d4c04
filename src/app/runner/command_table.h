#pragma once
// Which work each command runs. Every command record has one row in the table of
// command_table.cpp: its name as typed and its handler. A command's work is wired by writing its
// handler into its row; a row without a handler ends with "kommandot «…» är inte tillgängligt ännu".
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "app/cli/cli.h"
#include "core/result.h"

namespace zx::app::runner {

template <class Record>
using CommandHandler = Result<void, AppError> (*)(const Record&);

// Where a command writes: a data folder itself (a restore's, an import's), or a file or folder
// that may lie inside one (a service file, a library, an unpacked package).
struct WriteTarget {
  std::filesystem::path path;
  bool data_folder = false;
};
template <class Record>
using CommandWrites = std::vector<WriteTarget> (*)(const Record&);

// Every row says what its command writes (nullptr: nothing), so a command added later cannot
// forget the hold: before it runs, it holds each data folder it writes into, as a running
// program does, or it is refused naming the program's page (or saying it is starting).
template <class Record>
struct CommandRow {
  constexpr CommandRow(std::string_view row_name, CommandHandler<Record> row_handler, CommandWrites<Record> row_writes)
      : name(row_name), handler(row_handler), writes(row_writes) {}
  std::string_view name;            // "song parse"
  CommandHandler<Record> handler;   // none: not built yet
  CommandWrites<Record> writes;     // none: writes no file
};

// Runs the command that the record holds on the calling thread and returns its result.
Result<void, AppError> dispatch(const cli::CliCommand& command);

// The data folders `command` would hold before it runs (the folders themselves, or those around
// what it writes), for tests.
std::vector<WriteTarget> command_write_targets(const cli::CliCommand& command);

// The names of the commands that have no handler yet, in table order.
std::vector<std::string_view> commands_not_available();

}  // namespace zx::app::runner
