#include "core/environment.h"

#include <cstdlib>

#include "core/utf8.h"

extern char** environ;

namespace zx {

std::unique_lock<std::mutex> lock_process_environment() {
  static std::mutex mutex;
  return std::unique_lock<std::mutex>(mutex);
}

bool set_process_variable(const std::string& name, const std::string& value) {
  auto lock = lock_process_environment();
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

Environment Environment::from_process() {
  auto lock = lock_process_environment();
  return from_entries(environ);
}

Environment Environment::from_entries(const char* const* entries) {
  std::map<std::string, std::string, std::less<>> vars;
  for (const char* const* entry = entries; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    vars.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return Environment(std::move(vars));
}

std::optional<std::string> Environment::get(std::string_view name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Environment::get_text(std::string_view name) const {
  auto value = get(name);
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace zx
