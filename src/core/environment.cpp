/*
 * Copies environment variables into a map that later lookups read without touching the process
 * again. The from_process variants and set_process_variable share one mutex, so a copy does not
 * run while setenv changes the table. Both from_entries overloads end in read_entries, which does
 * the parsing and filtering.
 */
#include "core/environment.h"

#include <algorithm>
#include <cstdlib>

#include "core/utf8.h"

extern char** environ;

namespace zx {

namespace {

std::mutex& process_environment_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::unique_lock<std::mutex> lock_process_environment() {
  return std::unique_lock<std::mutex>(process_environment_mutex());
}

bool set_process_variable(const std::string& name, const std::string& value) {
  // The mutex is not recursive: a thread that already holds lock_process_environment() must not
  // call this or from_process.
  auto lock = lock_process_environment();
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

namespace {

// `keep` null keeps every name.
std::map<std::string, std::string, std::less<>> read_entries(const char* const* entries,
                                                             const std::initializer_list<std::string_view>* keep) {
  std::map<std::string, std::string, std::less<>> vars;
  for (const char* const* entry = entries; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // The first "=" splits, so "X=a=b" gives X the value "a=b", and "EMPTY=" gives an empty value.
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = text.substr(0, eq);
    // A null `keep` lets every name through, while an empty list lets none through.
    if (keep != nullptr && std::find(keep->begin(), keep->end(), name) == keep->end()) continue;
    // emplace leaves an existing key alone, which is what makes the first of two equal names
    // count.
    vars.emplace(std::string(name), std::string(text.substr(eq + 1)));
  }
  return vars;
}

}  // namespace

Environment Environment::from_process() {
  auto lock = lock_process_environment();
  // The lock lives until the map is built, so the strings behind environ are copied under it.
  return from_entries(environ);
}

Environment Environment::from_process(std::initializer_list<std::string_view> names) {
  auto lock = lock_process_environment();
  return from_entries(environ, names);
}

std::optional<Environment> Environment::try_from_process(std::initializer_list<std::string_view> names) {
  std::unique_lock<std::mutex> lock(process_environment_mutex(), std::try_to_lock);
  if (!lock) return std::nullopt;
  return from_entries(environ, names);
}

Environment Environment::from_entries(const char* const* entries) { return Environment(read_entries(entries, nullptr)); }

Environment Environment::from_entries(const char* const* entries, std::initializer_list<std::string_view> names) {
  return Environment(read_entries(entries, &names));
}

std::optional<std::string> Environment::get(std::string_view name) const {
  // The map's std::less<> lets find compare a string_view directly, without building a
  // std::string.
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Environment::get_text(std::string_view name) const {
  auto value = get(name);
  // Invalid UTF-8 looks the same as unset here; get tells the two apart.
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace zx
