#pragma once
// The live start-up's one automatic import: an empty song library is filled from the Zintra
// desktop program's song database, looked for in the data folder, beside it and under APPDATA.
#include <filesystem>
#include <optional>
#include <vector>

#include "core/environment.h"

namespace zx::songs {
struct SongLibrary;
}

namespace zx::app::runner {

// The places looked at, in order.
std::vector<std::filesystem::path> song_import_candidates(const std::filesystem::path& data_dir,
                                                          const std::optional<std::filesystem::path>& appdata);

// Imports the first candidate that gives at least one new song, when the library is empty. Every
// outcome is said on standard error; nothing here fails the start-up.
void auto_import_songs(songs::SongLibrary& library, const std::filesystem::path& data_dir, const Environment& env);

}  // namespace zx::app::runner
