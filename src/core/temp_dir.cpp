/*
 * Makes uniquely named private folders with mkdtemp and clears away what killed runs left behind.
 * make_temp_dir_in writes the process id into the name and remove_stale_temp_dirs reads it back to
 * see whether the maker still runs, so the two must agree on the name's layout. TempDir owns one
 * path and removes its tree. remove_stale_temporaries has no process id to go by and judges by
 * name and age instead.
 */
#include "core/temp_dir.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace zx {
namespace {

std::atomic<std::uint64_t> next_counter{0};

std::string nanoseconds_since_epoch() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  // A clock set before 1970 gives 0: a minus sign would add another "-" to a name whose parts are
  // split by it.
  return std::to_string(nanos < 0 ? 0 : nanos);
}

}  // namespace

Result<std::filesystem::path, IoError> make_temp_dir(std::string_view prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(IoError{ec});
  std::filesystem::create_directories(base, ec);  // a missing one is made; mkdtemp reports the rest
  return make_temp_dir_in(base, prefix);
}

Result<std::filesystem::path, IoError> make_temp_dir_in(const std::filesystem::path& parent, std::string_view prefix) {
  const std::uint64_t counter = next_counter.fetch_add(1, std::memory_order_relaxed);
  std::string name(prefix);
  name += '-' + std::to_string(::getpid()) + '-' + nanoseconds_since_epoch() + '-' +
          std::to_string(counter) + "-XXXXXX";
  std::string pattern = (parent / name).string();
  // mkdtemp writes over the six X in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(last_io_error());
  return std::filesystem::path(pattern);
}

void remove_stale_temp_dirs(std::string_view prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return;
  // The added "-" keeps the prefix "job" from matching "jobs-812-...".
  const std::string lead = std::string(prefix) + "-";
  for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!name.starts_with(lead)) continue;
    // prefix-<pid>-<nanoseconds>-<counter>-<random>
    const char* first = name.data() + lead.size();
    const char* last = name.data() + name.size();
    pid_t pid = 0;
    const auto [after, parsed] = std::from_chars(first, last, pid);
    // From "812-..." the number is 812 and the next character the "-". Zero and negatives are
    // dropped, as kill would take them for process groups.
    if (parsed != std::errc() || after == last || *after != '-' || pid <= 0) continue;
    if (pid == ::getpid()) continue;
    // Signal 0 sends nothing and only asks whether the process exists; EPERM means it does, under
    // another user. An id since taken by a new process keeps the folder too.
    if (::kill(pid, 0) == 0 || errno == EPERM) continue;  // still running
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) continue;
    std::error_code ignored;
    std::filesystem::remove_all(it->path(), ignored);
  }
}

Result<TempDir, IoError> make_owned_dir_in(const std::filesystem::path& folder, std::string_view prefix) {
  // No process id goes into this name, so after a killed run it is left to
  // remove_stale_temporaries, given a matching folder prefix.
  std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).native();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(last_io_error());
  return TempDir(std::filesystem::path(std::move(pattern)));
}

Result<TempDir, IoError> make_owned_temp_dir(std::string_view prefix) {
  auto path = make_temp_dir(prefix);
  if (!path) return fail(path.error());
  return TempDir(std::move(*path));
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  // Without this check a self-move would delete the very folder it is to keep.
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void TempDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

namespace {

bool is_temporary_name(std::string_view name) {
  // The shortest match has six characters, as ".a.tmp"; ".tmp" alone is not one.
  return name.size() > 5 && name.starts_with('.') && name.ends_with(".tmp");
}

bool starts_with_any(std::string_view name, std::initializer_list<std::string_view> prefixes) {
  for (auto prefix : prefixes) {
    // An empty prefix would match every folder.
    if (!prefix.empty() && name.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::size_t remove_stale_temporaries(const std::filesystem::path& folder, bool recursive,
                                     std::initializer_list<std::string_view> folder_prefixes,
                                     std::chrono::seconds older_than) {
  namespace fs = std::filesystem;
  std::size_t removed = 0;
  const auto now = fs::file_time_type::clock::now();
  std::vector<fs::path> subfolders;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    std::error_code entry_ec;
    const auto type = it->symlink_status(entry_ec).type();
    if (entry_ec) continue;
    const bool temporary = is_temporary_name(name) && type != fs::file_type::directory;
    const bool working_folder = type == fs::file_type::directory && starts_with_any(name, folder_prefixes);
    if (temporary || working_folder) {
      // Reading the time would follow a link to its target, so a link with such a name goes
      // whatever its age.
      if (type != fs::file_type::symlink) {
        const auto changed = fs::last_write_time(it->path(), entry_ec);
        // A folder's own time counts, not that of the files in it. With ten minutes, one changed
        // nine minutes ago stays.
        if (entry_ec || (changed > now - older_than)) continue;
      }
      std::error_code ignored;
      if (fs::remove_all(it->path(), ignored) > 0) ++removed;  // a link is removed, never followed
      continue;
    }
    if (recursive && type == fs::file_type::directory) subfolders.push_back(it->path());
  }
  // Walked after the loop has closed its iterator, so no parent folder is held open while its
  // children are read.
  for (const auto& sub : subfolders) removed += remove_stale_temporaries(sub, true, folder_prefixes, older_than);
  return removed;
}

}  // namespace zx
