#pragma once
// Test fixture: runs the built program in a private folder (its working folder, with the program
// copied into bin/ so the diagnostics log stays there too) with an explicit environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/run_program.h"
#include "core/testing/temp_data_dir.h"

namespace zx::app::commands {

class CommandFixture : public ::testing::Test {
 protected:
  zx::testing::ProcessOutput run(const std::vector<std::string>& args) { return run(args, {}); }
  // The same with more environment variables, e.g. {{"ZINTRA_DATA", "d"}}.
  zx::testing::ProcessOutput run(const std::vector<std::string>& args,
                                 const std::vector<std::pair<std::string, std::string>>& extra_env) {
    zx::testing::RunOptions options;
    options.env = {{"LANG", "C.UTF-8"}, {"HOME", dir_.path().string()}};
    for (const auto& [name, value] : extra_env) options.env[name] = value;
    options.cwd = dir_.path();
    options.exe_folder = dir_ / "bin";
    return zx::testing::run_zintrax(args, options);
  }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  std::filesystem::path write(const std::string& name, const std::string& content) const {
    return dir_.write(name, content);
  }
  static std::string read(const std::filesystem::path& file) { return zx::testing::TempDataDir::read(file); }

  zx::testing::TempDataDir dir_;
};

}  // namespace zx::app::commands
