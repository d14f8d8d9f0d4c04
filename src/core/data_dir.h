#pragma once
// Where the data folder, the default data folder and the glossary folder are.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.h"
#include "core/file_lock.h"
#include "core/io_error.h"
#include "core/result.h"

namespace zx {

// The hold on a data folder: a `flock` on ".zintrax.lock" in it, which the kernel lets go when
// the holder ends however it ends, so a crash never leaves the folder held. A running program
// holds its folder for its whole run; a command that writes into a data folder (a restore, an
// import) holds it while it writes. The lock file says who holds it: the address where a
// program serves (empty until it does), its process, and a command's name.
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

// How long a second program or a command waits for a holder that is starting (its address not
// yet written) or running a command, before it refuses.
inline constexpr std::chrono::milliseconds kHolderStartWait{5000};

// Who takes the hold: a running program (no name), or a command by its name ("backup restore").
struct DataFolderHolder {
  std::string_view command = {};
  std::chrono::milliseconds wait = kHolderStartWait;
};

// Takes the hold of an existing folder, or fails with the Swedish refusal. A holder that serves is
// named by its page at once; one that is starting (or running a command) is waited for, up to
// `wait`, until it serves (then its page is named), ends (then the hold is taken) or the wait is
// over (then the refusal says plainly that another zintrax is starting, or which command runs,
// and to try again). Writes nothing but the lock file.
Result<DataFolderHold, std::string> hold_data_folder(const std::filesystem::path& data_dir,
                                                     DataFolderHolder holder = {});

// For a command that writes `target` (a file or a folder): the holds of the data folders that hold
// it (a folder on its way up has ".zintrax.lock"), looked for where the name lies and, through
// every link on its way and the target's own link, where a write through it lands; none when it
// lies in no data folder. Creates no lock file where there is none.
Result<std::vector<DataFolderHold>, std::string> hold_data_folder_around(const std::filesystem::path& target,
                                                                         DataFolderHolder holder);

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
