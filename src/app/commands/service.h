#pragma once
// The `service` commands: build and inspect service files and packages.
#include "app/app_error.h"
#include "app/cli/cli.h"
#include "core/result.h"

namespace zx::app::commands {

// Packages larger than this (25 MiB) get the warning that mail services may stop them.
inline constexpr std::uint64_t kMailSizeLimit = 26214400;

Result<void, AppError> service_new(const cli::ServiceSubcommand::New& command);
Result<void, AppError> service_add_song(const cli::ServiceSubcommand::AddSong& command);
Result<void, AppError> service_add_library_song(const cli::ServiceSubcommand::AddLibrarySong& command);
Result<void, AppError> service_add_bible(const cli::ServiceSubcommand::AddBible& command);
Result<void, AppError> service_list(const cli::ServiceSubcommand::List& command);
Result<void, AppError> service_import_zintra(const cli::ServiceSubcommand::ImportZintra& command);
Result<void, AppError> service_pack(const cli::ServiceSubcommand::Pack& command);
Result<void, AppError> service_unpack(const cli::ServiceSubcommand::Unpack& command);

}  // namespace zx::app::commands
