#pragma once
// Which work each command runs. Every command record has one row in the table of
// command_table.cpp: its name as typed and its handler. A command's work is wired by writing its
// handler into its row; a row without a handler ends with "kommandot «…» är inte tillgängligt ännu".
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "app/cli/cli.h"
#include "core/result.h"

namespace zx::app::runner {

template <class Record>
using CommandHandler = Result<void, AppError> (*)(const Record&);

template <class Record>
struct CommandRow {
  std::string_view name;            // "song parse"
  CommandHandler<Record> handler;   // none: not built yet
};

// Runs the command that the record holds on the calling thread and returns its result.
Result<void, AppError> dispatch(const cli::CliCommand& command);

// The names of the commands that have no handler yet, in table order.
std::vector<std::string_view> commands_not_available();

}  // namespace zx::app::runner
