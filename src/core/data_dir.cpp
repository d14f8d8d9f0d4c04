#include "core/data_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "core/platform.h"
#include "core/read_capped.h"
#include "core/utf8.h"

namespace zx {
namespace {

constexpr const char* kDataFolderName = "voved-data";

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool writable_folder(const std::filesystem::path& folder) {
  return is_folder(folder) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// The folder exists and can be written, or it is absent and its parent can be written.
bool usable_or_creatable(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::exists(folder, ec)) return writable_folder(folder);
  auto parent = folder.parent_path();
  return writable_folder(parent.empty() ? std::filesystem::path(".") : parent);
}

std::optional<std::filesystem::path> xdg_data_home(const Environment& env) {
  if (auto xdg = env.get("XDG_DATA_HOME"); xdg && !xdg->empty()) {
    std::filesystem::path path(*xdg);
    if (path.is_absolute()) return path;  // relative values are ignored, as XDG says
  }
  if (auto home = env.get("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> executable_folder(
    const std::optional<std::filesystem::path>& executable) {
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  return executable->parent_path();
}

// What the holder writes: its address on the first line (empty until it serves, and for a
// command), then "pid N", then a command's "command NAME".
std::string hold_text(std::string_view address, std::string_view command = {}) {
  std::string text = std::string(address) + "\npid " + std::to_string(::getpid()) + "\n";
  if (!command.empty()) text += "command " + std::string(command) + "\n";
  return text;
}

Result<void, IoError> write_hold_text(int fd, std::string_view text) {
  if (::ftruncate(fd, 0) != 0) return fail(last_io_error());
  std::size_t done = 0;
  while (done < text.size()) {
    const auto written = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return fail(last_io_error());
    done += static_cast<std::size_t>(written);
  }
  return {};
}

// What the lock file says of its holder.
struct HolderText {
  std::string address;  // empty until a program serves
  std::string pid;
  std::string command;
};

std::string_view line_after(std::string_view all, std::string_view prefix) {
  for (std::size_t at = 0; at < all.size();) {
    const auto end = all.find('\n', at);
    const auto line = all.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.starts_with(prefix)) return line.substr(prefix.size());
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return {};
}

HolderText read_holder(const std::filesystem::path& lock_file) {
  HolderText holder;
  auto text = read_file_capped(lock_file, 4096);
  if (!text) return holder;
  const std::string_view all(*text);
  holder.address = decode_utf8_lossy(all.substr(0, all.find('\n')));
  holder.pid = decode_utf8_lossy(line_after(all, "pid "));
  holder.command = decode_utf8_lossy(line_after(all, "command "));
  return holder;
}

std::string held_by_page(const std::string& folder, const std::string& address) {
  return "datamappen «" + folder + "» " + std::string(kDataFolderHeldBy) + address +
         " — öppna den sidan i stället, eller stäng det programmet först: två program på samma datamapp "
         "skriver över varandras ändringar";
}

std::string process_text(const HolderText& holder) {
  return holder.pid.empty() ? std::string() : " (process " + holder.pid + ")";
}

// The refusal when the holder has not served within the wait.
std::string held_while_starting(const std::string& folder, const HolderText& holder) {
  if (!holder.command.empty()) {
    return "datamappen «" + folder + "» används just nu av kommandot «zintrax " + holder.command + "»" +
           process_text(holder) + " — försök igen när det är klart";
  }
  return "datamappen «" + folder + "» används av en annan zintrax som håller på att starta" + process_text(holder) +
         " — vänta en stund och försök igen, så visar den sin sida";
}

}  // namespace

Result<void, IoError> DataFolderHold::name_address(std::string_view address) const {
  if (!lock_.held()) return {};
  return write_hold_text(lock_.descriptor(), hold_text(address));
}

std::filesystem::path data_folder_lock_path(const std::filesystem::path& data_dir) {
  return file_lock_path(data_dir / "zintrax");
}

Result<DataFolderHold, std::string> hold_data_folder(const std::filesystem::path& data_dir, DataFolderHolder holder) {
  const auto lock_file = data_folder_lock_path(data_dir);
  const std::string folder = decode_utf8_lossy(data_dir.native());
  const auto deadline = std::chrono::steady_clock::now() + holder.wait;
  for (;;) {
    auto lock = lock_for_update(data_dir / "zintrax", std::chrono::milliseconds(0));
    if (lock) {
      if (auto written = write_hold_text(lock->descriptor(), hold_text({}, holder.command)); !written) {
        return fail("kunde inte skriva i «" + decode_utf8_lossy(lock_file.native()) +
                    "»: " + display_text(written.error()));
      }
      return DataFolderHold(std::move(*lock));
    }
    if (!is_lock_busy(lock.error())) {
      return fail("kunde inte låsa datamappen «" + folder + "»: " + display_text(lock.error()));
    }
    // A holder that serves is named at once; one still starting (or a command) is waited for.
    const auto held_by = read_holder(lock_file);
    if (!held_by.address.empty()) return fail(held_by_page(folder, held_by.address));
    if (std::chrono::steady_clock::now() >= deadline) return fail(held_while_starting(folder, held_by));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

namespace {

// `target` as a write reaches it: absolute, every link on the way resolved, its own last part too
// when that is a link (also one that names a file not there yet: a write through it lands there).
// Parts that do not exist are taken as written.
std::filesystem::path through_links(const std::filesystem::path& target) {
  std::error_code ec;
  auto path = std::filesystem::absolute(target, ec);
  if (ec) return target;
  path = path.lexically_normal();
  if (path.filename().empty()) path = path.parent_path();  // "D/" is D
  // As many links as the kernel follows.
  constexpr int kMostLinks = 40;
  for (int hop = 0; hop < kMostLinks; ++hop) {
    auto folder = std::filesystem::weakly_canonical(path.parent_path(), ec);
    if (ec) break;
    path = folder / path.filename();
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)) || ec) break;
    auto next = std::filesystem::read_symlink(path, ec);
    if (ec) break;
    path = (next.is_absolute() ? next : folder / next).lexically_normal();
  }
  return path;
}

// The nearest folder from `path` up (`path` itself when it is a folder) that holds a lock file:
// the data folder a write there lands in; none outside every data folder.
std::optional<std::filesystem::path> data_folder_holding(std::filesystem::path path) {
  std::error_code ec;
  path = path.lexically_normal();
  if (path.filename().empty()) path = path.parent_path();
  // The target itself when it is a folder, else from the folder it is written into.
  if (!std::filesystem::is_directory(path, ec)) path = path.parent_path();
  for (int depth = 0; depth < 64 && !path.empty(); ++depth) {
    if (std::filesystem::exists(std::filesystem::symlink_status(data_folder_lock_path(path), ec))) return path;
    if (path == path.root_path()) break;
    path = path.parent_path();
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<DataFolderHold>, std::string> hold_data_folder_around(const std::filesystem::path& target,
                                                                         DataFolderHolder holder) {
  std::error_code ec;
  auto as_named = std::filesystem::absolute(target, ec);
  if (ec) return std::vector<DataFolderHold>();
  // Where the name lies (a rename over a link writes there) and where its links lead (a write
  // through them lands there): each data folder of the two is held, once.
  std::vector<std::filesystem::path> folders;
  for (const auto& place : {as_named, through_links(target)}) {
    auto folder = data_folder_holding(place);
    if (!folder) continue;
    const auto same = [&](const std::filesystem::path& known) {
      return std::filesystem::equivalent(known, *folder, ec);
    };
    if (std::none_of(folders.begin(), folders.end(), same)) folders.push_back(std::move(*folder));
  }
  std::vector<DataFolderHold> holds;
  for (const auto& folder : folders) {
    auto hold = hold_data_folder(folder, holder);
    if (!hold) return fail(std::move(hold.error()));
    holds.push_back(std::move(*hold));
  }
  return holds;
}

std::filesystem::path default_data_dir() {
  return default_data_dir(platform::executable_path(), Environment::from_process());
}

std::filesystem::path default_data_dir(const std::optional<std::filesystem::path>& executable,
                                       const Environment& env) {
  auto folder = executable_folder(executable);
  if (!folder) return kDataFolderName;
  auto beside = *folder / kDataFolderName;
  if (usable_or_creatable(beside)) return beside;
  if (auto home = xdg_data_home(env)) return *home / "zintrax" / kDataFolderName;
  return beside;
}

Result<std::optional<std::filesystem::path>, IoError> resolve_data_dir(
    const std::optional<std::filesystem::path>& option, const Environment& env) {
  std::optional<std::filesystem::path> dir = option;
  if (!dir) {
    if (auto value = env.get("ZINTRA_DATA")) dir = std::filesystem::path(*value);
  }
  if (!dir) return std::optional<std::filesystem::path>{};
  std::error_code ec;
  std::filesystem::create_directories(*dir / "media", ec);
  if (ec) return fail(IoError{ec});
  return dir;
}

std::optional<std::filesystem::path> glossary_dirs(const std::optional<std::filesystem::path>& data_dir) {
  return glossary_dirs(data_dir, platform::executable_path());
}

std::optional<std::filesystem::path> glossary_dirs(const std::optional<std::filesystem::path>& data_dir,
                                                   const std::optional<std::filesystem::path>& executable) {
  std::optional<std::filesystem::path> candidates[3];
  if (data_dir) candidates[0] = *data_dir / "glossary";
  if (auto folder = executable_folder(executable)) candidates[1] = *folder / "glossary";
  candidates[2] = std::filesystem::path("glossary");
  for (const auto& candidate : candidates) {
    if (candidate && is_folder(*candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace zx
