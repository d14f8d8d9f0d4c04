#pragma once
// Window mode's control window, loaded at run time from the module beside the executable
// ("zintrax-window.so"), so that the program itself never links Qt and no other command pays
// for it. The module is found only in the executable's own folder, never through a relative
// or environment-chosen path.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/environment.h"
#include "core/platform_library.h"
#include "core/result.h"

namespace zx::app::runner {

// The result of a window that ran.
enum class WindowEnd { Closed, InternalError };

class WindowModule {
 public:
  // The module beside the running executable. The failure text starts with
  // "Kunde inte öppna kontrollfönstret. ".
  static Result<WindowModule, std::string> load_beside_executable();
  // The module at `path` (absolute).
  static Result<WindowModule, std::string> load(const std::filesystem::path& path);

  // Makes the module's message box the program's fatal-error box (core's show_error_box).
  void install_error_box() const;

  // Opens the window on the calling (main) thread and runs it until it is closed. The failure
  // text starts with "Kunde inte öppna kontrollfönstret. ".
  Result<WindowEnd, std::string> run(std::uint16_t port, const std::optional<std::string>& token,
                                     const Environment& env) const;

 private:
  WindowModule(LoadedLibrary library, void* run, void* error_box)
      : library_(std::move(library)), run_(run), error_box_(error_box) {}

  LoadedLibrary library_;
  void* run_;
  void* error_box_;
};

}  // namespace zx::app::runner
