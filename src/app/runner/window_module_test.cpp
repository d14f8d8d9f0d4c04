// Loading the control window's module: the refusals of whatever is not our module, and the real
// module built beside the program, whose failure text crosses the C boundary whole.
#include "app/runner/window_module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/window/module/window_module.h"
#include "core/testing/temp_data_dir.h"

namespace zx::app::runner {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using zx::testing::TempDataDir;

// The C library this test runs with: a real shared library without the window's entry points.
fs::path loaded_libc() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash != std::string::npos && line.ends_with("/libc.so.6")) return line.substr(slash);
  }
  return {};
}

fs::path built_module() {
  const char* build = std::getenv("ZX_BUILD_DIR");
  return fs::path(build != nullptr ? build : "") / window::kWindowModuleFile;
}

TEST(WindowModule, RefusesWhatIsNotTheWindowModule) {
  TempDataDir dir;
  const auto text_file = dir / "zintrax-window.so";
  std::ofstream(text_file) << "inte ett bibliotek\n";
  const auto libc = loaded_libc();
  ASSERT_FALSE(libc.empty());

  const struct {
    fs::path path;
    std::string starts;
  } cases[] = {
      {dir / "saknas" / "zintrax-window.so", "Kunde inte öppna kontrollfönstret. Fönstermodulen saknas: " +
                                                 (dir / "saknas" / "zintrax-window.so").string()},
      {text_file, "Kunde inte öppna kontrollfönstret. Fönstermodulen kunde inte laddas: "},
      {libc, "Kunde inte öppna kontrollfönstret. Fönstermodulen " + libc.string() +
                 " hör inte till den här versionen av programmet: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto loaded = WindowModule::load(c.path);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_THAT(loaded.error(), StartsWith(c.starts));
  }
}

// The real module: a window that cannot open reports the window's own text through the entry.
TEST(WindowModule, TheBuiltModuleReportsTheWindowsFailure) {
  const auto path = built_module();
  if (!fs::exists(path)) GTEST_SKIP() << "built without the control window";
  auto loaded = WindowModule::load(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  auto ran = loaded->run(4316, std::string("nyckel"), Environment{{"LANG", "C.UTF-8"}});
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error(),
            "Kunde inte öppna kontrollfönstret. Ingen skärm hittades (DISPLAY och WAYLAND_DISPLAY är inte satta).");
}

}  // namespace
}  // namespace zx::app::runner
