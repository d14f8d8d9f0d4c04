/*
 * Runs a child process and gathers its standard output and error on a background thread while the
 * test goes on. The constructor prepares the descriptors, spawns the child and starts that thread.
 * There collect() appends what it reads and, once both streams have ended, reaps the child and
 * stores its exit code. The waiting methods sleep on changed_, which collect() notifies after each
 * change; mutex_ guards the texts, the closed flags and the exit code. running() means that no
 * exit code is stored yet, so it stays true until the last output has been read.
 */
#include "core/testing/live_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "core/ascii.h"
#include "core/testing/deadline.h"
#include "core/testing/run_program.h"

namespace zx::testing {
namespace {

// Setting the descriptor to -1 makes a second call harmless and lets input_fd_ show whether there
// is still an input to write to.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::pair<int, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  return {fds[0], fds[1]};
}

}  // namespace

// SIGPIPE is ignored for the whole test process, so that write_input() to a child that has ended
// gets an error back instead of killing the test.
LiveProcess::LiveProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const LiveProcessOptions& options) {
  ::signal(SIGPIPE, SIG_IGN);
  int child_in = -1;
  std::string terminal;
  switch (options.stdin_kind) {
    case StdinKind::Null:
      child_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      break;
    case StdinKind::Pipe: {
      // The write end stays here in input_fd_, so the child meets end of file only once hang_up()
      // or the destructor closes it.
      auto [r, w] = make_pipe();
      child_in = r;
      input_fd_ = w;
      break;
    }
    case StdinKind::Terminal: {
      // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal. The other
      // side can be opened only after grantpt and unlockpt.
      input_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (input_fd_ < 0 || ::grantpt(input_fd_) != 0 || ::unlockpt(input_fd_) != 0) {
        throw std::system_error(errno, std::generic_category(), "posix_openpt");
      }
      terminal = ::ptsname(input_fd_);
      // spawn_child opens the terminal by its path for the child's standard input; this descriptor
      // serves to switch off the echo before the child starts.
      child_in = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (child_in < 0) throw std::system_error(errno, std::generic_category(), "open pty");
      termios mode{};
      if (::tcgetattr(child_in, &mode) == 0) {
        mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);  // no echo to read back
        ::tcsetattr(child_in, TCSANOW, &mode);
      }
      break;
    }
  }
  auto [out_r, out_w] = make_pipe();
  auto [err_r, err_w] = make_pipe();
  out_fd_ = out_r;
  err_fd_ = err_r;
  // The child's ends are closed here right after the spawn: a write end left open in the test
  // would keep collect() from ever seeing end of file.
  const int rc = spawn_child(program, args, options.env, options.cwd, {child_in, out_w, err_w}, pid_,
                             terminal.empty() ? nullptr : terminal.c_str());
  ::close(child_in);
  ::close(out_w);
  ::close(err_w);
  if (rc != 0) {
    close_fd(out_fd_);
    close_fd(err_fd_);
    close_fd(input_fd_);
    throw std::system_error(rc, std::generic_category(), "posix_spawn " + program.string());
  }
  // Started last, because collect() uses pid_ and the descriptors without setting them up itself.
  reader_ = std::thread([this] { collect(); });
}

LiveProcess::~LiveProcess() {
  // A joinable thread must be joined before it is destroyed, and collect() returns only when the
  // child's streams have ended, so a child still running is stopped first.
  if (running()) stop(std::chrono::seconds(2));
  if (reader_.joinable()) reader_.join();
  close_fd(input_fd_);
}

void LiveProcess::collect() {
  while (true) {
    pollfd fds[2];
    int n = 0;
    {
      std::lock_guard lock(mutex_);
      if (!out_closed_) fds[n++] = {out_fd_, POLLIN, 0};
      if (!err_closed_) fds[n++] = {err_fd_, POLLIN, 0};
    }
    if (n == 0) break;
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // A hang-up or an error also sets revents, not just data; the read below then returns what
      // is left, or the end of the stream.
      if (fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      std::lock_guard lock(mutex_);
      const bool is_out = fds[i].fd == out_fd_;
      if (r <= 0) {
        (is_out ? out_closed_ : err_closed_) = true;
      } else {
        (is_out ? out_ : err_).append(buffer, static_cast<std::size_t>(r));
      }
      changed_.notify_all();
    }
  }
  close_fd(out_fd_);
  close_fd(err_fd_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(mutex_);
  // A child ended by SIGTERM (15) gives 143, one ended by SIGKILL (9) gives 137.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  changed_.notify_all();
}

bool LiveProcess::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // `done` runs with mutex_ held, so it reads out_ and err_ directly; calling out(), err() or
  // running() from it would lock the mutex twice. The end of the child also ends the wait, and the
  // last done() decides the result, so text printed just before the exit still counts.
  return changed_.wait_for(lock, timeout, [&] { return done() || exit_code_.has_value(); }) && done();
}

bool LiveProcess::wait_for_err(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_until([&] { return err_.find(text) != std::string::npos; }, timeout);
}

bool LiveProcess::wait_for_out(std::string_view text, std::chrono::milliseconds timeout) {
  return wait_until([&] { return out_.find(text) != std::string::npos; }, timeout);
}

bool LiveProcess::wait_until_serving(std::chrono::milliseconds timeout) {
  // The label may arrive before the rest of its line, so a second wait looks for the line break
  // after it. Each wait has the full `timeout`, so together they can take twice as long.
  return wait_for_err("operatörs-UI:", timeout) &&
         wait_until([&] { return err_.find('\n', err_.find("operatörs-UI:")) != std::string::npos; }, timeout);
}

std::optional<int> LiveProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return exit_code_.has_value(); });
  return exit_code_;
}

std::string LiveProcess::err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

std::string LiveProcess::out() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::optional<std::uint16_t> LiveProcess::port() const {
  const auto text = err();
  // The server's own block names the overlay on every start; other addresses (a translation
  // service's, say) may be printed before it.
  const auto block = text.find("Slides i webbläsare: http://");
  const auto at = text.find("http://", block == std::string::npos ? 0 : block);
  if (at == std::string::npos) return std::nullopt;
  const auto slash = text.find('/', at + 7);
  const auto colon = text.rfind(':', slash);
  if (slash == std::string::npos || colon == std::string::npos || colon < at + 7) return std::nullopt;
  return parse_digits<std::uint16_t>(std::string_view(text).substr(colon + 1, slash - colon - 1));
}

bool LiveProcess::running() const {
  std::lock_guard lock(mutex_);
  return !exit_code_.has_value();
}

void LiveProcess::write_input(std::string_view text) {
  // A write may take only part of the text, so the loop goes on with the rest. With /dev/null as
  // input, or after hang_up(), nothing is written.
  while (!text.empty() && input_fd_ >= 0) {
    const ssize_t w = ::write(input_fd_, text.data(), text.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(w));
  }
}

void LiveProcess::hang_up() { close_fd(input_fd_); }

// For a child that has already ended this sends no signal and returns the stored code, so it can
// be called again. Only `grace` is scaled; the wait after SIGKILL is a fixed 30 seconds.
int LiveProcess::stop(std::chrono::milliseconds grace) {
  if (running()) ::kill(pid_, SIGTERM);
  if (!wait_for_exit(scaled(grace))) {
    ::kill(pid_, SIGKILL);
    wait_for_exit(std::chrono::seconds(30));
  }
  if (reader_.joinable()) reader_.join();
  std::lock_guard lock(mutex_);
  return exit_code_.value_or(-1);
}

std::unique_ptr<LiveProcess> start_zintrax_live(const std::vector<std::string>& args,
                                                const LiveProcessOptions& options) {
  return std::make_unique<LiveProcess>(zintrax_binary(), args, options);
}

}  // namespace zx::testing
