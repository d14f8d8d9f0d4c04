#pragma once
// Files sent from disk: an open file whose bytes the server pulls piece by piece after the head,
// so a whole film never sits in memory.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "http/http_reply.h"

namespace zx::http {

// The size of each piece a file body hands the server.
inline constexpr std::size_t kFileBodyPiece = 256 * 1024;

// A regular file opened for reading, with its length as the open file reports it.
class OpenFile {
 public:
  struct Impl;
  explicit OpenFile(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::uint64_t length() const;
  // Reads exactly `count` bytes from `offset`; none when the file is shorter or a read fails.
  std::optional<std::string> read_at(std::uint64_t offset, std::uint64_t count) const;

 private:
  std::shared_ptr<Impl> impl_;
};

// None when the path is not a regular file (a folder, a pipe, a device) or cannot be opened.
std::optional<OpenFile> open_regular_file(const std::filesystem::path& path);

// Streams `count` bytes from `offset`. A file that turns out shorter ends the body early, and
// the server, having announced the length, closes the connection.
std::shared_ptr<BodySource> file_body_source(OpenFile file, std::uint64_t offset, std::uint64_t count);

// `source` that also keeps `held` (a place among a bounded number, say) until the body is done
// with: the server drops its source when the reply is written, cut off or cancelled.
std::shared_ptr<BodySource> holding(std::shared_ptr<BodySource> source, std::shared_ptr<const void> held);

}  // namespace zx::http
