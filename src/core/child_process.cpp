#include "core/child_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "core/environment.h"
#include "core/thread.h"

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

// The children that have not been reaped. A pid stays here until its owner reaps it, so a pid
// signalled under the lock is never one the system has given to another process meanwhile.
struct Running {
  std::mutex mutex;
  std::set<pid_t> pids;
};

Running& running() {
  static Running* instance = new Running();  // never destroyed: children may end after main
  return *instance;
}

// Whether `pid` has ended, without reaping it (its owner does that).
bool has_ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

// What a new child needs, all made before the fork: the child itself only makes system calls.
struct Launch {
  std::string path;
  std::vector<char*> argv;
  int streams[3] = {-1, -1, -1};
  bool background = false;
  pid_t pid = -1;
};

// The program as execve needs it: a name with a slash as it is, else the first executable file of
// that name in PATH's folders (an empty entry is the working folder); else the errno.
Result<std::string, int> find_program(const std::string& program, const std::string& search) {
  if (program.empty()) return fail(ENOENT);
  if (program.find('/') != std::string::npos) return program;
  int error = ENOENT;
  std::size_t at = 0;
  for (;;) {
    const std::size_t colon = search.find(':', at);
    std::string folder = search.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      error = EACCES;
    }
    if (colon == std::string::npos) return fail(error);
    at = colon + 1;
  }
}

// The child's side, between fork and exec: only system calls, no allocation, no lock. Its
// exec failure goes back to the parent over `report`.
[[noreturn]] void become_child(const Launch& launch, int report, pid_t parent) {
  // Killed with the program, however the program ends (SIGKILL included). The signal comes when
  // the thread that forked ends: that is the spawner thread, which lives as long as the process.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);  // the program ended before the line above
  // A process group of its own: what a terminal sends its foreground job (Ctrl-C, the hang-up of
  // a closed window, which ffmpeg does not survive with its files whole) reaches the program only,
  // and the program ends its children itself, in order, so that their files are finished.
  ::setpgid(0, 0);
  // A lower priority only: a failure leaves the child at the program's own.
  if (launch.background) (void)!::nice(kBackgroundNice);
  int streams[3];
  for (int i = 0; i < 3; ++i) {
    streams[i] = launch.streams[i] < 3 ? ::fcntl(launch.streams[i], F_DUPFD_CLOEXEC, 3) : launch.streams[i];
  }
  for (int i = 0; i < 3; ++i) {
    if (streams[i] < 0 || ::dup2(streams[i], i) < 0) {
      const int error = errno;
      (void)!::write(report, &error, sizeof error);
      ::_exit(127);
    }
  }
  // Nothing else reaches the child, whether or not it was opened close-on-exec: sockets made by
  // libraries (the server's listeners and connections among them) would otherwise live on in
  // an ffmpeg that runs for hours. The report pipe stays open until the exec.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    rlimit limit{};
    const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? limit.rlim_cur
                           : 65536;
    for (rlim_t fd = 3; fd < top; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  // The child starts with default signal dispositions, SIGPIPE included (and the terminal's stops,
  // which the console of a program in the background ignores), and with no signal blocked: the
  // program blocks its ending signals in its threads for the one that takes them, and a child
  // that inherited that would never see the interrupt that asks it to finish.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  for (const int ignored : {SIGPIPE, SIGTTIN, SIGTTOU}) ::sigaction(ignored, &fallback, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(launch.path.c_str(), launch.argv.data(), environ);
  const int error = errno;
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

// Forks and execs `launch`; 0 or the errno of the failure.
int fork_and_exec(Launch& launch) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t parent = ::getpid();
  pid_t pid;
  int fork_error = 0;
  {
    std::lock_guard lock(running().mutex);
    {
      auto environment = lock_process_environment();  // no variable changes while the child copies them
      pid = ::fork();
      if (pid == 0) become_child(launch, report[1], parent);
      fork_error = errno;
    }
    if (pid > 0) running().pids.insert(pid);
  }
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return fork_error;
  }
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n != static_cast<ssize_t>(sizeof error)) {
    launch.pid = pid;
    return 0;
  }
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(running().mutex);
  running().pids.erase(pid);
  return error != 0 ? error : ECHILD;
}

// Every child is forked by one thread that lives as long as the process: the kernel's signal at
// the parent's death is tied to the forking thread, and the threads that ask for children (a
// request's, a broadcast's) end at any time.
class Spawner {
 public:
  int launch(Launch& launch) {
    Job job{&launch};
    std::unique_lock lock(mutex_);
    if (owner_ != ::getpid()) {  // first use, or a forked copy of the program without the thread
      owner_ = ::getpid();
      jobs_.clear();
      auto started = spawn_named("child-spawner", [this] { serve(); });
      if (!started) {
        owner_ = -1;
        return started.error().code.value();
      }
    }
    jobs_.push_back(&job);
    wake_.notify_all();
    done_.wait(lock, [&] { return job.done; });
    return job.result;
  }

 private:
  struct Job {
    Launch* launch;
    int result = 0;
    bool done = false;
  };

  void serve() {
    // No signal is taken here: the ending signals belong to the thread that waits for them.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      job->result = fork_and_exec(*job->launch);
      lock.lock();
      job->done = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job*> jobs_;
  pid_t owner_ = -1;
};

Spawner& spawner() {
  static Spawner* instance = new Spawner();  // never destroyed: its thread runs to the end
  return *instance;
}

}  // namespace

void stop_remaining_children(std::chrono::milliseconds grace) {
  auto signal_all = [](int signal) {
    std::lock_guard lock(running().mutex);
    for (const pid_t pid : running().pids) {
      if (!has_ended(pid)) ::kill(pid, signal);
    }
  };
  auto all_ended = [] {
    std::lock_guard lock(running().mutex);
    return std::all_of(running().pids.begin(), running().pids.end(), has_ended);
  };
  signal_all(SIGINT);
  const auto until = std::chrono::steady_clock::now() + grace;
  while (!all_ended()) {
    if (std::chrono::steady_clock::now() >= until) {
      signal_all(SIGKILL);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Result<ChildProcess, IoError> ChildProcess::spawn(const std::string& program, const std::vector<std::string>& args,
                                                  ChildOptions options) {
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });

  Pipe pipes[3];
  const bool piped[3] = {options.pipe_stdin, options.pipe_stdout, options.pipe_stderr};
  int null_fd = -1;
  auto close_all = [&] {
    for (Pipe& p : pipes) {
      close_fd(p.read);
      close_fd(p.write);
    }
    close_fd(null_fd);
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
  if (!piped[0] || !piped[1] || !piped[2]) {
    null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) {
      IoError error = last_io_error();
      close_all();
      return fail(error);
    }
  }

  std::vector<std::string> argv_storage{program};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  Launch launch;
  launch.background = options.background;
  for (auto& a : argv_storage) launch.argv.push_back(a.data());
  launch.argv.push_back(nullptr);
  for (int i = 0; i < 3; ++i) {
    launch.streams[i] = !piped[i] ? null_fd : i == 0 ? pipes[i].read : pipes[i].write;
  }
  {
    auto environment = lock_process_environment();
    const char* path = std::getenv("PATH");
    auto found = find_program(program, path ? std::string(path) : std::string("/bin:/usr/bin"));
    if (!found) {
      close_all();
      return fail(io_error_from_errno(found.error()));
    }
    launch.path = std::move(*found);
  }

  const int rc = spawner().launch(launch);
  if (rc != 0) {
    close_all();
    return fail(io_error_from_errno(rc));
  }

  ChildProcess child;
  child.pid_ = launch.pid;
  close_fd(pipes[0].read);
  close_fd(pipes[1].write);
  close_fd(pipes[2].write);
  close_fd(null_fd);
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
  std::lock_guard lock(running().mutex);
  do {
    r = ::waitpid(pid_, &raw, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    status_ = exit_status(raw);
  } else if (r < 0) {
    status_ = -1;  // not ours to wait for any more
  }
  if (status_) running().pids.erase(pid_);
  return status_;
}

int ChildProcess::wait() {
  while (!status_ && pid_ > 0) {
    // Waits for the end without reaping it, then reaps it under the lock of the running set.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) continue;
    try_wait();
  }
  return status_.value_or(-1);
}

void ChildProcess::kill() {
  if (pid_ > 0 && !status_) ::kill(pid_, SIGKILL);
}

void ChildProcess::interrupt() {
  if (pid_ > 0 && !status_) ::kill(pid_, SIGINT);
}

}  // namespace zx
