#pragma once
// Reading a file from outside without trusting its size: never more than the caller's cap plus
// one byte, so a huge file, a device or a growing file cannot fill memory before the size check.
//
//   auto bytes = read_file_capped(path, kMaxSongFileBytes);
//   if (!bytes) return fail(io_failure(bytes.error()));
//   if (bytes->size() > kMaxSongFileBytes) return fail(too_large());
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/io_error.h"
#include "core/result.h"

namespace zx {

// The file's first `cap + 1` bytes at most (all of it when it is shorter): a result longer than
// `cap` means the file is over the cap, and the caller refuses it with its own text. A folder
// fails with EISDIR. Reads through a link as an ordinary open does; never blocks on a lock.
Result<std::string, IoError> read_file_capped(const std::filesystem::path& file, std::uint64_t cap);

}  // namespace zx
