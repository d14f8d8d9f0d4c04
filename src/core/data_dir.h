#pragma once
// Where the data folder, the default data folder and the glossary folder are.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/environment.h"
#include "core/file_lock.h"
#include "core/io_error.h"
#include "core/result.h"

namespace zx {

// A running program's hold on its data folder: a `flock` on ".zintrax.lock" in it, which the
// kernel lets go when the program ends however it ends, so a crash never leaves the folder held.
// The lock file names where the holder serves, for a second program to say. Offline commands do
// not take it: their writes hold each file's own update lock (file_lock.h).
class DataFolderHold {
 public:
  DataFolderHold() = default;
  explicit DataFolderHold(FileLock lock) : lock_(std::move(lock)) {}
  bool held() const { return lock_.held(); }
  // Writes the address of the program's page ("http://127.0.0.1:4316/") into the lock file.
  Result<void, IoError> name_address(std::string_view address) const;

 private:
  FileLock lock_;
};

// ".zintrax.lock" in the data folder.
std::filesystem::path data_folder_lock_path(const std::filesystem::path& data_dir);

// Takes the hold at once, or fails with the Swedish refusal naming the holder's address (or its
// process while it has not named one yet).
Result<DataFolderHold, std::string> hold_data_folder(const std::filesystem::path& data_dir);

// The words of the refusal before the holder's address: "… används redan av zintrax på ".
inline constexpr std::string_view kDataFolderHeldBy = "används redan av zintrax på ";

// The folder `voved-data` beside the executable; the relative `voved-data` when the
// executable's path or its folder cannot be had. When that folder can neither be used nor
// created (an installed, read-only program folder), `$XDG_DATA_HOME/zintrax/voved-data`
// (`~/.local/share/zintrax/voved-data` by default). Creates nothing and never fails.
std::filesystem::path default_data_dir();
std::filesystem::path default_data_dir(const std::optional<std::filesystem::path>& executable,
                                       const Environment& env);

// The data folder: the option, else `ZINTRA_DATA` (its value as a path, unchanged), else none.
// A named folder is created with its `media` subfolder; the path is returned as named.
Result<std::optional<std::filesystem::path>, IoError> resolve_data_dir(
    const std::optional<std::filesystem::path>& option, const Environment& env);

// The first existing folder of: <data>/glossary, <executable's folder>/glossary, ./glossary.
std::optional<std::filesystem::path> glossary_dirs(const std::optional<std::filesystem::path>& data_dir);
std::optional<std::filesystem::path> glossary_dirs(const std::optional<std::filesystem::path>& data_dir,
                                                   const std::optional<std::filesystem::path>& executable);

}  // namespace zx
