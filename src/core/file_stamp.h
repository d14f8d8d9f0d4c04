#pragma once
// What a file looks like from outside, without opening it: for a reader that keeps what it built
// from a file (or a database another process may write) and must know, cheaply, that nobody has
// written it since.
//
//   const FileStamp before = read_file_stamp(path);      // before reading the file
//   ... read ...
//   if (read_file_stamp(path) == before && before.settled) ... still as read
//
// A write within the same tick of the file system's clock may leave the times as they were, so
// equal stamps prove nothing about a file written a moment before the first stamp was taken:
// `settled` says that it had been still for kFileStampSettleTime by then.
#include <chrono>
#include <cstdint>
#include <filesystem>

namespace zx {

inline constexpr std::chrono::seconds kFileStampSettleTime{2};

struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  // Not part of the comparison: the file's last change lay kFileStampSettleTime or more before
  // the stamp was taken (a missing file is settled).
  bool settled = true;

  bool operator==(const FileStamp& other) const {
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
           modified_ns == other.modified_ns && changed_ns == other.changed_ns;
  }
};

// The stamp of the file at `path` (following links); a file that cannot be looked at counts as
// missing.
FileStamp read_file_stamp(const std::filesystem::path& path);

}  // namespace zx
