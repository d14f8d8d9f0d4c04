#pragma once
// The console operator loop of `live`: one-letter commands or a slide number per line, the live
// slide printed after each step. It shares the presenter with the server and the device threads.
#include <functional>
#include <iosfwd>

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

// Parks the calling thread for good (the process goes on serving until it is stopped).
[[noreturn]] void park_forever();

}  // namespace zx::app::runner
