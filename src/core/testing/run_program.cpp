/*
 * Starts child processes with posix_spawn and, in run_program, carries one through to its end.
 * spawn_child turns the arguments, the environment and the descriptors into what posix_spawn
 * takes, and leaves waiting and reaping to its caller. run_program feeds the input and reads both
 * outputs in one poll loop, so that neither process gets stuck on a full pipe, and then reaps the
 * child. The run_zintrax overloads only choose the binary and the options.
 */
#include "core/testing/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace zx::testing {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
};

// O_CLOEXEC keeps the test's own ends out of the child: a child holding the write end of its own
// input would never meet end of file. The copies that dup2 makes in spawn_child lack the flag and
// so survive.
Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  return {fds[0], fds[1]};
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

int spawn_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, const std::filesystem::path& cwd,
                const int (&stdio)[3], pid_t& pid, const char* controlling_terminal) {
  std::vector<std::string> argv_storage{program.string()};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers are taken only when argv_storage is complete, since a growing vector moves its
  // strings. Both storage vectors must outlive the spawn.
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (const auto& [k, v] : env) env_storage.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With a terminal, descriptor 0 is left out here, because the open action below provides it and
  // stdio[0] goes unused.
  for (int target = controlling_terminal ? 1 : 0; target < 3; ++target) {
    posix_spawn_file_actions_adddup2(&actions, stdio[target], target);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (controlling_terminal) {
    // The session comes first, then the terminal opened without O_NOCTTY becomes its controlling one.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_addopen(&actions, 0, controlling_terminal, O_RDWR, 0);
  }
  // The actions run in the child before the program is loaded, so a relative `program` path is
  // looked up from `cwd`.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // posix_spawn returns its error number instead of setting errno, so callers build their
  // exception from the returned value.
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

std::filesystem::path zintrax_binary() {
  const char* build = std::getenv("ZX_BUILD_DIR");
  if (build == nullptr || *build == '\0') throw std::runtime_error("ZX_BUILD_DIR is not set");
  return std::filesystem::path(build) / "zintrax";
}

ProcessOutput run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const RunOptions& options) {
  // A child that closes its standard input early must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  std::filesystem::path exe = program;
  if (!options.exe_folder.empty()) {
    std::filesystem::create_directories(options.exe_folder);
    exe = options.exe_folder / program.filename();
    // A second run into the same folder finds the binary there already (often as a hard link
    // to the same file, which copy_file refuses to copy onto itself).
    std::error_code ec;
    // When there is no file at `exe` yet, equivalent reports an error and returns false, so the
    // link is made. The copy is for when linking fails, as it does across file systems.
    if (!std::filesystem::equivalent(program, exe, ec)) {
      std::filesystem::remove(exe, ec);
      std::filesystem::create_hard_link(program, exe, ec);
      if (ec) std::filesystem::copy_file(program, exe, std::filesystem::copy_options::overwrite_existing);
    }
  }

  Pipe in = make_pipe(), out = make_pipe(), err = make_pipe();
  pid_t pid = 0;
  const int rc = spawn_child(exe, args, options.env, options.cwd, {in.read, out.write, err.write}, pid);
  // The test must drop its copies of the child's ends: its own open write ends would keep the
  // reads below from ever meeting end of file.
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  if (rc != 0) {
    close_fd(in.write);
    close_fd(out.read);
    close_fd(err.read);
    throw std::system_error(rc, std::generic_category(), "posix_spawn " + exe.string());
  }

  ProcessOutput result;
  std::string_view pending = options.input;
  // Without input the pipe is closed at once, so the child reads end of file. Otherwise the write
  // end must not block: a large input could fill the pipe while the child waits for its own output
  // to be read, and both would stand still.
  if (pending.empty()) close_fd(in.write);
  else ::fcntl(in.write, F_SETFL, O_NONBLOCK);
  // A descriptor of -1 marks a finished stream, and the loop ends when all three are finished.
  while (out.read >= 0 || err.read >= 0 || in.write >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out.read >= 0) fds[n++] = {out.read, POLLIN, 0};
    if (err.read >= 0) fds[n++] = {err.read, POLLIN, 0};
    if (in.write >= 0) fds[n++] = {in.write, POLLOUT, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.write) {
        ssize_t w = ::write(in.write, pending.data(), pending.size());
        if (w > 0) pending.remove_prefix(static_cast<std::size_t>(w));
        // A child that has closed its input makes the write fail with EPIPE; the rest of the input
        // is dropped and the pipe closed, while the outputs are still read. EAGAIN and EINTR keep
        // the rest for the next round.
        if (w < 0 && errno != EAGAIN && errno != EINTR) pending = {};
        if (pending.empty()) close_fd(in.write);
        continue;
      }
      char buffer[65536];
      ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r <= 0) {
        if (fds[i].fd == out.read) close_fd(out.read);
        else close_fd(err.read);
        continue;
      }
      (fds[i].fd == out.read ? result.out : result.err).append(buffer, static_cast<std::size_t>(r));
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit with 3 gives 3; a death by SIGSEGV (11) gives 139.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
  return result;
}

ProcessOutput run_zintrax(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(zintrax_binary(), args, options);
}

ProcessOutput run_zintrax(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env) {
  RunOptions options;
  options.env = env;
  return run_program(zintrax_binary(), args, options);
}

}  // namespace zx::testing
