#pragma once
// A large request body kept in a private file instead of memory while it arrives. The file has
// no name (or loses it at once), so it goes with its last holder, also when the program is
// killed; the handler reads it or gives it a name of its own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zx::http {

class SpooledBody {
 public:
  // `on_end` runs once when the body is gone (it frees the body's place among the uploads).
  SpooledBody(int fd, bool linkable, std::function<void()> on_end);
  SpooledBody(const SpooledBody&) = delete;
  SpooledBody& operator=(const SpooledBody&) = delete;
  ~SpooledBody();

  std::uint64_t size() const { return size_; }
  // Appends to the end of the file. Error: the system's code (ENOSPC when the disk is full).
  Result<void, int> append(std::string_view bytes);
  // The whole content when it holds at most `cap` bytes.
  Result<std::string, std::string> read_all(std::uint64_t cap) const;
  // A path that opens the content for reading (the file has no name of its own), for readers
  // that take a path, such as the zip reader. Valid while the body lives.
  std::filesystem::path content_path() const;
  // Appends the whole content to the open file `out`, inside the kernel where it can. Error: the
  // system's text.
  Result<void, std::string> copy_into(int out) const;
  // Puts the content on disk under `target`, which must not exist yet, with the mode of an
  // ordinary file: a new name for the same file where the system allows it, else a copy beside
  // the target that is renamed when whole. The target never appears half-written.
  Result<void, std::string> save_as(const std::filesystem::path& target) const;

 private:
  int fd_ = -1;
  bool linkable_ = false;
  std::uint64_t size_ = 0;
  std::function<void()> on_end_;
};

// A new, empty spooled body in `folder` (mode 0600 until it is saved under a name). Error: the
// system's text; `on_end` has then run already.
Result<std::unique_ptr<SpooledBody>, std::string> create_spooled_body(const std::filesystem::path& folder,
                                                                      std::function<void()> on_end);

// The bytes free for an unprivileged writer on the file system of `folder`; none when unknown.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& folder);

}  // namespace zx::http
