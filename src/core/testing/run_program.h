#pragma once
// Runs a program (normally the built zintrax) as a child process with an explicit environment,
// so tests vary the environment without touching their own.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zx::testing {

struct ProcessOutput {
  int exit_code = -1;  // 128 + signal number when the child was killed by a signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::map<std::string, std::string> env{};  // the child's whole environment
  std::string input{};                       // written to standard input, which is then closed
  std::filesystem::path cwd{};               // working folder; empty keeps the test's own
  // When set, the binary is copied into this folder and run from there, so the folders it keeps
  // beside itself (the default data folder with the diagnostics log) land in the test's folder.
  std::filesystem::path exe_folder{};
};

// Starts `program` with `args` and exactly `env`, in `cwd` unless it is empty, its standard input,
// output and error on `stdio` (duplicated into the child; the caller keeps and closes its own).
// With `controlling_terminal` (a pseudo-terminal's path) the child leads a session of its own with
// that terminal as its controlling terminal and standard input, as a program started in a terminal
// window is: closing the terminal's master hangs it up. Returns 0 with `pid` set, or the error of
// posix_spawn.
int spawn_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, const std::filesystem::path& cwd,
                const int (&stdio)[3], pid_t& pid,
                const char* controlling_terminal = nullptr);

// $ZX_BUILD_DIR/zintrax (ctest sets ZX_BUILD_DIR to the build tree).
std::filesystem::path zintrax_binary();

ProcessOutput run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const RunOptions& options);

ProcessOutput run_zintrax(const std::vector<std::string>& args, const RunOptions& options = {});
ProcessOutput run_zintrax(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env);

}  // namespace zx::testing
