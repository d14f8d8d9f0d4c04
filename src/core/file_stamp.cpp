/*
 * Builds a stamp from one stat call and judges against the real-time clock whether the file has
 * been still long enough. A failed stat returns the default stamp, which is missing and settled.
 */
#include "core/file_stamp.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>

namespace zx {
namespace {

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

}  // namespace

FileStamp read_file_stamp(const std::filesystem::path& path) {
  struct stat info {};
  FileStamp stamp;
  if (::stat(path.c_str(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.inode = static_cast<std::uint64_t>(info.st_ino);
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  stamp.modified_ns = nanoseconds(info.st_mtim);
  stamp.changed_ns = nanoseconds(info.st_ctim);
  // File times come from the real-time clock (in coarse ticks).
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto settle = std::chrono::duration_cast<std::chrono::nanoseconds>(kFileStampSettleTime).count();
  // The later time counts: a modified time set back an hour still leaves a fresh change time, so
  // the file stays unsettled.
  stamp.settled = nanoseconds(now) - std::max(stamp.modified_ns, stamp.changed_ns) >= settle;
  return stamp;
}

}  // namespace zx
