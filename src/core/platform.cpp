/*
 * Wraps Linux system calls so that failure comes back as an empty optional or false, or is passed
 * over where the call is only a wish, as with thread names and huge pages.
 */
#include "core/platform.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace zx::platform {

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

// On Linux the first thread's id equals the process id.
bool is_main_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

void set_os_thread_name(std::string_view name) {
  if (is_main_thread()) return;
  constexpr std::size_t kMax = 15;
  // cut indexes the first byte dropped: with 14 ASCII letters and then "å", byte 15 is a
  // continuation byte, so cut falls to 14.
  std::size_t cut = name.size() <= kMax ? name.size() : kMax;
  // Never cut inside a UTF-8 sequence.
  while (cut < name.size() && cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  std::string short_name(name.substr(0, cut));
  ::pthread_setname_np(::pthread_self(), short_name.c_str());
}

std::optional<std::uint64_t> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // Taken over only on success, so a failed raise still returns the limit in force.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

bool is_ipv6_address_text(std::string_view text) {
  // inet_pton stops at a NUL, so "::1" followed by NUL and more text would otherwise pass.
  if (text.find('\0') != std::string_view::npos) return false;
  const std::string copy(text);
  in6_addr address{};
  return ::inet_pton(AF_INET6, copy.c_str(), &address) == 1;
}

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

void advise_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // Start rounds up and end rounds down: a range from 3 to 9 MiB advises 4 to 8 MiB, and one
  // holding no whole page advises nothing.
  const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace zx::platform
