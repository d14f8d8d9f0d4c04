#pragma once
// How long a test waits for what another thread, a child process or a browser does. A wait ends
// as soon as what it waits for has happened; its deadline only bounds a failure, so it is generous
// and scales with how slow this run is: three times longer under a sanitizer, longer again by the
// load per processor while the machine is busier than it has processors (looked at throughout
// the wait, never shortening it; at most eight times), and ZX_TEST_TIME_SCALE (a number) on top.
//
//   zx::testing::Deadline deadline(std::chrono::seconds(20));
//   while (!done()) { if (deadline.passed()) return fail(last_seen); sleep... }
//   ASSERT_TRUE(zx::testing::wait_until([&] { return done(); }, std::chrono::seconds(20))) << last_seen;
#include <chrono>
#include <thread>

namespace zx::testing {

// The factor of this moment: sanitizers, load and ZX_TEST_TIME_SCALE together (at least 1).
double test_time_scale();

// `base` times the factor of this moment.
std::chrono::milliseconds scaled(std::chrono::milliseconds base);

// A deadline `base` after its start, scaled by the largest factor seen while it is asked.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds base);
  bool passed();
  // The time waited so far, for a failure's message.
  std::chrono::milliseconds waited() const;

 private:
  std::chrono::steady_clock::time_point start_;
  std::chrono::milliseconds base_;
  double scale_;
};

// Polls `done` every `poll` until it holds (true) or a deadline of `base` has passed (false).
template <class F>
bool wait_until(F done, std::chrono::milliseconds base,
                std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
  Deadline deadline(base);
  while (!done()) {
    if (deadline.passed()) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace zx::testing
