#pragma once
// An open file descriptor owned by one scope: closed when it goes out of scope, or earlier by
// close(), which reports the close's own error (a write's data may only fail there).
//
//   Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
//   if (fd.get() < 0) return fail(last_io_error());
#include <unistd.h>

#include <cerrno>

namespace zx {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; 0 or the errno of the close. A second call does nothing and returns 0.
  int close() {
    if (fd_ < 0) return 0;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

}  // namespace zx
