/*
 * Loads the window module from the program's own folder and calls it through two C entry points,
 * one for the error box and one that runs the window. Loading resolves both symbols before an
 * object exists, so the later calls need no check for them. Only C strings, numbers and a callback
 * cross the boundary, and failures come back as text for the user.
 */
#include "app/runner/window_module.h"

#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/window/module/window_module.h"
#include "core/message_box.h"
#include "core/platform.h"

namespace zx::app::runner {
namespace {

std::string open_failure(std::string_view reason) {
  return std::string(window::kWindowOpenFailure) + std::string(reason);
}

// The context is the string that run() passes along with this callback; appending lets the module
// deliver its report in several pieces.
void append_report(void* context, const char* text, std::size_t size) {
  static_cast<std::string*>(context)->append(text, size);
}

}  // namespace

Result<WindowModule, std::string> WindowModule::load_beside_executable() {
  const auto exe = platform::executable_path();
  // Without an absolute path the module's folder would depend on the working folder, so loading
  // stops here.
  if (!exe || !exe->is_absolute() || !exe->has_parent_path()) {
    return fail(open_failure("Programmets egen mapp kunde inte bestämmas, så fönstermodulen "
                             "(" + std::string(window::kWindowModuleFile) + ") kunde inte hittas."));
  }
  return load(exe->parent_path() / window::kWindowModuleFile);
}

Result<WindowModule, std::string> WindowModule::load(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    return fail(open_failure("Fönstermodulen saknas: " + path.string() +
                             " (den byggs och levereras bredvid programfilen)."));
  }
  // An absolute path: the loader never searches for it. Qt cannot be unloaded (its statics and
  // threads outlive an unload), so the module stays until the program ends.
  auto library = LoadedLibrary::open_to_stay(std::filesystem::absolute(path).string());
  if (!library) return fail(open_failure("Fönstermodulen kunde inte laddas: " + library.error()));
  auto run = library->symbol(window::kWindowRunSymbol);
  auto error_box = library->symbol(window::kWindowErrorBoxSymbol);
  // Both symbols are required. When both are missing, the message carries the error for the run
  // symbol.
  if (!run || !error_box) {
    return fail(open_failure("Fönstermodulen " + path.string() +
                             " hör inte till den här versionen av programmet: " +
                             (!run ? run.error() : error_box.error())));
  }
  return WindowModule(std::move(*library), *run, *error_box);
}

void WindowModule::install_error_box() const {
  // The hook keeps the module loaded for as long as it is installed.
  set_message_box_hook([library = library_, box = reinterpret_cast<ZxWindowShowErrorBox>(error_box_)](
                           const std::string& caption, const std::string& text) {
    box(caption.c_str(), text.c_str());
  });
}

Result<WindowEnd, std::string> WindowModule::run(std::uint16_t port, const std::optional<std::string>& token,
                                                 const Environment& env) const {
  std::vector<std::string> entries;
  entries.reserve(env.vars().size());
  for (const auto& [name, value] : env.vars()) entries.push_back(name + "=" + value);
  std::vector<const char*> environment;
  environment.reserve(entries.size() + 1);
  // These pointers refer into the strings of entries, which must therefore be complete before this
  // loop and stay unchanged until the call returns.
  for (const auto& entry : entries) environment.push_back(entry.c_str());
  // The module is given no count, so the null pointer marks the end of the list; it is the extra
  // place reserved above.
  environment.push_back(nullptr);

  std::string reported;
  const auto entry = reinterpret_cast<ZxWindowRun>(run_);
  // A missing token is passed as a null pointer, which keeps it distinct from an empty one.
  const int code = entry(port, token ? token->c_str() : nullptr, environment.data(), append_report, &reported);
  switch (code) {
    case window::kWindowClosed:
      return WindowEnd::Closed;
    case window::kWindowInternalError:
      return WindowEnd::InternalError;
    default:
      // The module's own report takes precedence; the bare code is shown only when it reported
      // nothing.
      if (reported.empty()) reported = open_failure("Fönstermodulen svarade " + std::to_string(code) + ".");
      return fail(std::move(reported));
  }
}

}  // namespace zx::app::runner
