#include "core/data_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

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

// What the holder writes: its address on the first line (empty until it serves), then "pid N".
std::string hold_text(std::string_view address) {
  return std::string(address) + "\npid " + std::to_string(::getpid()) + "\n";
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

// "http://127.0.0.1:4316/", or "(process 1234, som startar just nu)" before the holder serves.
std::string holder_of(const std::filesystem::path& lock_file) {
  auto text = read_file_capped(lock_file, 4096);
  if (!text) return "(okänd adress)";
  const std::string_view all(*text);
  const auto line_end = all.find('\n');
  const std::string_view address = all.substr(0, line_end);
  if (!address.empty()) return decode_utf8_lossy(address);
  const auto pid = all.find("pid ");
  if (pid == std::string_view::npos) return "(okänd adress)";
  auto number = all.substr(pid + 4);
  number = number.substr(0, number.find('\n'));
  return "(process " + decode_utf8_lossy(number) + ", som håller på att starta)";
}

}  // namespace

Result<void, IoError> DataFolderHold::name_address(std::string_view address) const {
  if (!lock_.held()) return {};
  return write_hold_text(lock_.descriptor(), hold_text(address));
}

std::filesystem::path data_folder_lock_path(const std::filesystem::path& data_dir) {
  return file_lock_path(data_dir / "zintrax");
}

Result<DataFolderHold, std::string> hold_data_folder(const std::filesystem::path& data_dir) {
  const auto lock_file = data_folder_lock_path(data_dir);
  auto lock = lock_for_update(data_dir / "zintrax", std::chrono::milliseconds(0));
  const std::string folder = decode_utf8_lossy(data_dir.native());
  if (!lock) {
    if (!is_lock_busy(lock.error())) {
      return fail("kunde inte låsa datamappen «" + folder + "»: " + display_text(lock.error()));
    }
    return fail("datamappen «" + folder + "» " + std::string(kDataFolderHeldBy) + holder_of(lock_file) +
                " — öppna den sidan i stället, eller stäng det programmet först: två program på samma datamapp "
                "skriver över varandras ändringar");
  }
  if (auto written = write_hold_text(lock->descriptor(), hold_text({})); !written) {
    return fail("kunde inte skriva i «" + decode_utf8_lossy(lock_file.native()) +
                "»: " + display_text(written.error()));
  }
  return DataFolderHold(std::move(*lock));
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
