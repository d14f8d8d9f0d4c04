#pragma once
// Child processes (`ffmpeg` and the like) started from an argument vector, never a shell.
//
//   auto child = ChildProcess::spawn("ffmpeg", {"-i", input, "-f", "s16le", "pipe:1"},
//                                    {.pipe_stdout = true, .pipe_stderr = true});
//   read(child->stdout_fd(), ...);            // the pipes are the caller's to read
//   if (auto status = child->try_wait()) ...  // exit code, or 128 + signal number
//
// The program is looked up on PATH. Streams that are not piped go to /dev/null. A child inherits
// no descriptor but its three streams, whoever opened it and however. SIGPIPE is ignored in the whole
// process once the first child starts (a write to a child that has gone fails with EPIPE instead).
// A ChildProcess that is destroyed while its child still runs kills it and reaps it.
//
// No child outlives the program: each is killed by the system when the program ends, however it
// ends (SIGKILL included), and stop_remaining_children asks those still running to finish first.
// Each child has a process group of its own, so a terminal's signals to the program's job (Ctrl-C,
// a hang-up) reach only the program, which stops its children itself.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/io_error.h"
#include "core/result.h"

namespace zx {

struct ChildOptions {
  bool pipe_stdin = false;
  bool pipe_stdout = false;
  bool pipe_stderr = false;
  // Background work (a question to a program, not an output): the child runs `kBackgroundNice`
  // steps below the program's priority, so on a shared processor it yields to the server's
  // threads and to running outputs instead of taking half the processor from them.
  bool background = false;
};

inline constexpr int kBackgroundNice = 10;

class ChildProcess {
 public:
  static Result<ChildProcess, IoError> spawn(const std::string& program, const std::vector<std::string>& args,
                                             ChildOptions options = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  int pid() const { return pid_; }
  // The parent's ends of the pipes; -1 when not piped or closed.
  int stdin_fd() const { return stdin_; }
  int stdout_fd() const { return stdout_; }
  int stderr_fd() const { return stderr_; }
  void close_stdin();
  void close_stdout();
  void close_stderr();

  // The exit status once the child has ended (it is reaped then), else none. Never blocks.
  std::optional<int> try_wait();
  // Waits for the end and returns the exit status.
  int wait();
  // SIGKILL, unless the child was reaped already.
  void kill();
  // SIGINT (the polite stop: ffmpeg finishes its outputs), unless the child was reaped already.
  void interrupt();

 private:
  ChildProcess() = default;
  void release();

  int pid_ = -1;
  std::optional<int> status_;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
};

// Interrupts (SIGINT) every child still running, waits up to `grace` for them to end, then kills
// the rest. Nobody is reaped here: owners keep their exit status. For the program's end.
void stop_remaining_children(std::chrono::milliseconds grace);

}  // namespace zx
