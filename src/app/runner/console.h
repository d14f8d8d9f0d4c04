#pragma once
// The console operator loop of `live`: one-letter commands or a slide number per line, the live
// slide printed after each step. It shares the presenter with the server and the device threads.
#include <chrono>
#include <functional>
#include <iosfwd>
#include <streambuf>

#include "app/app_error.h"
#include "core/result.h"

namespace zx::presenter {
struct Presenter;
struct PresenterSnapshot;
}  // namespace zx::presenter

namespace zx::app::runner {

struct ConsoleHooks {
  // Logs a CCLI use when the live item is a song (presenter lock held).
  std::function<void(presenter::Presenter&)> record_usage;
  // Fills song credits and the licence into a snapshot before it is shown.
  std::function<void(presenter::PresenterSnapshot&)> attach_credits;
};

// Runs the given work with the presenter locked.
using WithPresenter = std::function<void(const std::function<void(presenter::Presenter&)>&)>;

struct ConsoleStreams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// Shows the live slide, then reads `streams.in` line by line until "q"/"quit" or its end
// (success) or a read error. With `interactive` false nothing is read: the calling thread parks
// for good and the process keeps serving. Every line is handled with the presenter locked.
Result<void, AppError> run_console_loop(const WithPresenter& with_presenter, const ConsoleHooks& hooks,
                                        ConsoleStreams streams, bool interactive);

// Standard input's terminal, read only while this program's process group is the terminal's
// foreground one: a program started in the background ("zintrax live … &") goes on serving and
// waits, looking every `look`, until it is brought to the foreground instead of being stopped by
// the system at its first read. The terminal's stops (SIGTTIN, SIGTTOU) are ignored from its
// construction on, so a move to the background in the middle of a read only makes the read
// fail, and it is tried again once in the foreground. A read error other than that ends the
// input with the stream's bad bit.
class ForegroundTerminalBuffer : public std::streambuf {
 public:
  explicit ForegroundTerminalBuffer(int fd, std::chrono::milliseconds look = std::chrono::milliseconds(250));

 protected:
  int_type underflow() override;

 private:
  bool in_foreground() const;
  int fd_;
  std::chrono::milliseconds look_;
  char buffer_[4096];
};

// Parks the calling thread for good (the process goes on serving until it is stopped).
[[noreturn]] void park_forever();

}  // namespace zx::app::runner
