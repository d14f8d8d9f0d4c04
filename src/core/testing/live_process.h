#pragma once
// A long-running zintrax (the live side) as a child process for tests: started with an explicit
// environment, its standard output and error collected as they come, waited for until a line
// appears, and stopped by its pid. Standard input is /dev/null, a pipe or a pseudo-terminal.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zx::testing {

// Terminal: a pseudo-terminal that is also the process's controlling terminal, the process the
// leader of its session and of its process group (as a program started in a terminal window).
enum class StdinKind { Null, Pipe, Terminal };

struct LiveProcessOptions {
  std::map<std::string, std::string> env;  // the child's whole environment
  std::filesystem::path cwd;               // empty keeps the test's own
  StdinKind stdin_kind = StdinKind::Null;
};

class LiveProcess {
 public:
  LiveProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
              const LiveProcessOptions& options);
  ~LiveProcess();
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;

  // Waits until standard error (or output) holds `text`, the process has ended or the time is up.
  bool wait_for_err(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  bool wait_for_out(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Waits for the end of the whole address block the live start-up prints.
  bool wait_until_serving(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Waits for the process to end on its own; its exit code (128 + signal), none on time-out.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  std::string err() const;
  std::string out() const;
  // The server's port: from its overlay address line, else the first "http://host:port/" printed.
  std::optional<std::uint16_t> port() const;
  bool running() const;
  pid_t pid() const { return pid_; }

  // To standard input (a pipe or the terminal).
  void write_input(std::string_view text);
  // Closes the terminal's master, as a closed terminal window does: the system hangs the
  // terminal up, which sends the process SIGHUP (and ends its reads of standard input).
  void hang_up();
  // SIGTERM, then SIGKILL after `grace` (scaled for this run, core/testing/deadline.h); the exit
  // code (128 + signal when killed by one).
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  void collect();
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int input_fd_ = -1;  // pipe end or terminal master
  int out_fd_ = -1;
  int err_fd_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
  bool out_closed_ = false;
  bool err_closed_ = false;
  std::optional<int> exit_code_;
  std::thread reader_;
};

std::unique_ptr<LiveProcess> start_zintrax_live(const std::vector<std::string>& args,
                                                const LiveProcessOptions& options = {});

}  // namespace zx::testing
