#include "core/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "core/environment.h"

extern char** environ;

namespace zx {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int exit_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

struct Pipe {
  int read = -1;
  int write = -1;
};

}  // namespace

Result<ChildProcess, IoError> ChildProcess::spawn(const std::string& program, const std::vector<std::string>& args,
                                                  ChildOptions options) {
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });

  Pipe pipes[3];
  const bool piped[3] = {options.pipe_stdin, options.pipe_stdout, options.pipe_stderr};
  auto close_all = [&] {
    for (Pipe& p : pipes) {
      close_fd(p.read);
      close_fd(p.write);
    }
  };
  for (int i = 0; i < 3; ++i) {
    if (!piped[i]) continue;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      IoError error = last_io_error();
      close_all();
      return fail(error);
    }
    pipes[i] = {fds[0], fds[1]};
  }

  std::vector<std::string> argv_storage{program};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int i = 0; i < 3; ++i) {
    if (!piped[i]) {
      posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
      continue;
    }
    posix_spawn_file_actions_adddup2(&actions, i == 0 ? pipes[i].read : pipes[i].write, i);
  }
  // Nothing else reaches the child, whether or not it was opened close-on-exec: sockets made by
  // libraries (the server's listeners and connections among them) would otherwise live on in
  // an ffmpeg that runs for hours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The child starts with default signal dispositions, SIGPIPE included, and with no signal
  // blocked: the program blocks SIGINT and SIGTERM in its threads for the one that takes them,
  // and a child that inherited that would never see the interrupt that asks it to finish.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc = 0;
  {
    auto environment = lock_process_environment();  // no variable changes while the child copies them
    rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    close_all();
    return fail(io_error_from_errno(rc));
  }

  ChildProcess child;
  child.pid_ = pid;
  close_fd(pipes[0].read);
  close_fd(pipes[1].write);
  close_fd(pipes[2].write);
  child.stdin_ = std::exchange(pipes[0].write, -1);
  child.stdout_ = std::exchange(pipes[1].read, -1);
  child.stderr_ = std::exchange(pipes[2].read, -1);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      stdin_(std::exchange(other.stdin_, -1)),
      stdout_(std::exchange(other.stdout_, -1)),
      stderr_(std::exchange(other.stderr_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    stdin_ = std::exchange(other.stdin_, -1);
    stdout_ = std::exchange(other.stdout_, -1);
    stderr_ = std::exchange(other.stderr_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  close_stdin();
  close_stdout();
  close_stderr();
  if (pid_ > 0 && !status_) {
    kill();
    wait();
  }
  pid_ = -1;
}

void ChildProcess::close_stdin() { close_fd(stdin_); }
void ChildProcess::close_stdout() { close_fd(stdout_); }
void ChildProcess::close_stderr() { close_fd(stderr_); }

std::optional<int> ChildProcess::try_wait() {
  if (status_ || pid_ <= 0) return status_;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) status_ = exit_status(raw);
  return status_;
}

int ChildProcess::wait() {
  if (status_ || pid_ <= 0) return status_.value_or(-1);
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, 0);
  } while (r < 0 && errno == EINTR);
  status_ = r == pid_ ? exit_status(raw) : -1;
  return *status_;
}

void ChildProcess::kill() {
  if (pid_ > 0 && !status_) ::kill(pid_, SIGKILL);
}

void ChildProcess::interrupt() {
  if (pid_ > 0 && !status_) ::kill(pid_, SIGINT);
}

}  // namespace zx
