#include "core/temp_dir.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

namespace zx {
namespace {

std::atomic<std::uint64_t> next_counter{0};

std::string nanoseconds_since_epoch() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return std::to_string(nanos < 0 ? 0 : nanos);
}

}  // namespace

Result<std::filesystem::path, IoError> make_temp_dir(std::string_view prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(IoError{ec});
  std::filesystem::create_directories(base, ec);  // a missing one is made; mkdtemp reports the rest

  const std::uint64_t counter = next_counter.fetch_add(1, std::memory_order_relaxed);
  std::string name(prefix);
  name += '-' + std::to_string(::getpid()) + '-' + nanoseconds_since_epoch() + '-' +
          std::to_string(counter) + "-XXXXXX";
  std::string pattern = (base / name).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(last_io_error());
  return std::filesystem::path(pattern);
}

Result<TempDir, IoError> make_owned_temp_dir(std::string_view prefix) {
  auto path = make_temp_dir(prefix);
  if (!path) return fail(path.error());
  return TempDir(std::move(*path));
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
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

}  // namespace zx
