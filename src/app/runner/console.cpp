#include "app/runner/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <istream>
#include <ostream>
#include <string>
#include <thread>

#include "app/runner/live_status.h"
#include "core/ascii.h"
#include "core/unicode.h"
#include "presenter/navigation.h"
#include "presenter/presenter.h"
#include "presenter/snapshot.h"

namespace zx::app::runner {
namespace {


void print_snapshot(presenter::PresenterSnapshot snapshot, const ConsoleHooks& hooks, std::ostream& out) {
  if (hooks.attach_credits) hooks.attach_credits(snapshot);
  out << console_slide_text(snapshot) << std::flush;
}

// Logs the use, takes a snapshot, fills the credits, prints it. The presenter lock is held.
void show_live_slide(presenter::Presenter& live, const ConsoleHooks& hooks, std::ostream& out) {
  if (hooks.record_usage) hooks.record_usage(live);
  print_snapshot(presenter::presenter_snapshot(live), hooks, out);
}

bool all_ascii_digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// One trimmed, non-empty line other than quit, with the presenter locked.
void handle_line(const std::string& text, presenter::Presenter& live, const ConsoleHooks& hooks,
                 ConsoleStreams& streams) {
  if (text == "n" || text == "next") {
    presenter::next_slide(live);
    show_live_slide(live, hooks, streams.out);
  } else if (text == "p" || text == "prev") {
    presenter::previous_slide(live);
    show_live_slide(live, hooks, streams.out);
  } else if (text == "l" || text == "live") {
    presenter::set_blank(live, false);
    show_live_slide(live, hooks, streams.out);
  } else if (text == "b" || text == "blank") {
    print_snapshot(presenter::set_blank(live, true), hooks, streams.out);
  } else if (all_ascii_digits(text)) {
    // A number too large to hold is as far out of range as any other: the slide stays.
    if (const auto number = parse_digits(text)) presenter::goto_slide(live, *number);
    show_live_slide(live, hooks, streams.out);
  } else {
    streams.err << "okänt kommando: " << text << "  (n/p/b/l/q eller slidnummer)\n" << std::flush;
  }
}

}  // namespace

ForegroundTerminalBuffer::ForegroundTerminalBuffer(int fd, std::chrono::milliseconds look) : fd_(fd), look_(look) {
  ::signal(SIGTTIN, SIG_IGN);
  ::signal(SIGTTOU, SIG_IGN);
  setg(buffer_, buffer_, buffer_);
}

bool ForegroundTerminalBuffer::in_foreground() const {
  const pid_t foreground = ::tcgetpgrp(fd_);
  // A terminal that no longer tells (hung up) is read as it is: the read then ends the input.
  return foreground < 0 || foreground == ::getpgrp();
}

ForegroundTerminalBuffer::int_type ForegroundTerminalBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const int look = static_cast<int>(look_.count());
  for (;;) {
    if (!in_foreground()) {
      std::this_thread::sleep_for(look_);
      continue;
    }
    pollfd ready{fd_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, look);
    if (polled == 0 || (polled < 0 && errno == EINTR)) continue;  // look at the foreground again
    const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n > 0) {
      setg(buffer_, buffer_, buffer_ + n);
      return traits_type::to_int_type(*gptr());
    }
    if (n == 0) return traits_type::eof();
    if (errno == EINTR || errno == EAGAIN) continue;
    // Moved to the background during the read: the terminal refused it; wait for the foreground.
    if (errno == EIO && !in_foreground()) continue;
    throw std::runtime_error("read");  // the stream sets its bad bit
  }
}

void park_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

Result<void, AppError> run_console_loop(const WithPresenter& with_presenter, const ConsoleHooks& hooks,
                                        ConsoleStreams streams, bool interactive) {
  with_presenter([&](presenter::Presenter& live) { show_live_slide(live, hooks, streams.out); });
  if (!interactive) park_forever();

  std::string line;
  while (std::getline(streams.in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string text(trim_white_space(line));
    if (text.empty()) continue;
    if (text == "q" || text == "quit") return {};
    with_presenter([&](presenter::Presenter& live) { handle_line(text, live, hooks, streams); });
  }
  if (streams.in.bad()) return fail(app_error("kunde inte läsa standard in"));
  return {};
}

}  // namespace zx::app::runner
