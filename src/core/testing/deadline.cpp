/*
 * Stretches test deadlines by the product of three factors: the build's sanitizer, the processor
 * load and an environment variable. Each is at least 1, so no wait gets shorter than its base.
 */
#include "core/testing/deadline.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace zx::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kSanitizerScale = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr double kSanitizerScale = 3;
#else
constexpr double kSanitizerScale = 1;
#endif
#else
constexpr double kSanitizerScale = 1;
#endif

constexpr double kMostLoadScale = 8;

double load_scale() {
  double load = 0;
  if (::getloadavg(&load, 1) != 1) return 1;
  cpu_set_t set;
  int processors = 0;
  // Counts the processors this process may run on, which can be fewer than the machine has.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) processors = CPU_COUNT(&set);
  if (processors <= 0) processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // Load 12 on 4 processors gives 3; load 2 gives 0.5, raised to 1.
  return std::clamp(load / processors, 1.0, kMostLoadScale);
}

double asked_scale() {
  const char* text = std::getenv("ZX_TEST_TIME_SCALE");
  if (text == nullptr) return 1;
  double value = 0;
  const auto [end, error] = std::from_chars(text, text + std::strlen(text), value);
  // Text that is not a number, or a number below 1, counts as 1.
  return error == std::errc() && value >= 1 ? value : 1;
}

}  // namespace

double test_time_scale() { return kSanitizerScale * load_scale() * asked_scale(); }

std::chrono::milliseconds scaled(std::chrono::milliseconds base) {
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(base.count() * test_time_scale()));
}

Deadline::Deadline(std::chrono::milliseconds base)
    : start_(std::chrono::steady_clock::now()), base_(base), scale_(test_time_scale()) {}

bool Deadline::passed() {
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < base_ * scale_) return false;
  // Measured again only when time seems up: with a base of 20 s and scale 1, a factor of 2 found
  // now moves the end to 40 s.
  scale_ = std::max(scale_, test_time_scale());
  return now - start_ >= base_ * scale_;
}

std::chrono::milliseconds Deadline::waited() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
}

}  // namespace zx::testing
