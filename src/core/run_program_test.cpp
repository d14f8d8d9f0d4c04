// The child-process harness of zx_testing, which the process-level tests of every library use.
#include "core/testing/run_program.h"

#include <gtest/gtest.h>

#include "core/testing/temp_data_dir.h"

namespace zx::testing {
namespace {

TEST(RunProgram, ExplicitEnvironmentInputAndExitCode) {
  auto env = run_program("/usr/bin/env", {}, RunOptions{{{"ZINTRA_DATA", "/d"}, {"A", "1"}}, "", {}, {}});
  EXPECT_EQ(env.exit_code, 0);
  EXPECT_EQ(env.out, "A=1\nZINTRA_DATA=/d\n");  // nothing of the test's own environment

  RunOptions with_input;
  with_input.input = std::string(200000, 'x');  // more than a pipe holds
  auto cat = run_program("/bin/cat", {}, with_input);
  EXPECT_EQ(cat.out.size(), 200000u);

  auto failing = run_program("/bin/ls", {"/no/such/folder"}, {});
  EXPECT_EQ(failing.exit_code, 2);
  EXPECT_FALSE(failing.err.empty());
  EXPECT_TRUE(failing.out.empty());
}

TEST(RunProgram, RunsInTheGivenFolders) {
  TempDataDir dir;
  RunOptions options;
  options.cwd = dir.path();
  EXPECT_EQ(run_program("/bin/pwd", {}, options).out, dir.path().string() + "\n");

  RunOptions copied;
  copied.exe_folder = dir / "bin";
  for (int run = 0; run < 2; ++run) {  // the second run finds the copy already there
    SCOPED_TRACE(run);
    auto result = run_program("/bin/true", {}, copied);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "bin" / "true"));
  }
}

}  // namespace
}  // namespace zx::testing
