#pragma once
// Helpers of the services benchmarks that measure large media: the size asked for, generated
// film-like bytes and the process's peak memory.
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace zx::services::bench {

// The megabytes named by the environment variable `variable` (default and fallback 4, so that
// ctest's brief run stays small), in bytes.
inline std::uint64_t media_total_bytes(const char* variable) {
  const char* mb = std::getenv(variable);
  std::uint64_t megabytes = mb != nullptr ? std::strtoull(mb, nullptr, 10) : 4;
  return (megabytes == 0 ? 4 : megabytes) * 1000 * 1000;
}

inline double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// Incompressible bytes, like a film's, written in chunks so generation needs little memory.
inline void write_noise(const std::filesystem::path& file, std::uint64_t size, std::uint64_t seed) {
  std::ofstream out(file, std::ios::binary);
  std::vector<std::uint64_t> chunk(1 << 16);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::uint64_t written = 0; written < size;) {
    for (auto& word : chunk) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      word = x;
    }
    std::uint64_t n = std::min<std::uint64_t>(size - written, chunk.size() * 8);
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
    written += n;
  }
}

}  // namespace zx::services::bench
