#pragma once
// A snapshot of environment variables. Code that reads settings from the environment takes an
// Environment, so tests pass their own variables instead of changing the process's.
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zx {

class Environment {
 public:
  Environment() = default;
  explicit Environment(std::map<std::string, std::string, std::less<>> vars) : vars_(std::move(vars)) {}
  Environment(std::initializer_list<std::pair<const std::string, std::string>> vars) : vars_(vars) {}

  // Copies the process environment once; later changes to it are not seen.
  static Environment from_process();
  // The same for the named variables only (a reader of two settings copies two, not all).
  static Environment from_process(std::initializer_list<std::string_view> names);
  // The same when the environment's lock is free; none at once while another thread holds it
  // (a child process being started), for a caller that must not wait.
  static std::optional<Environment> try_from_process(std::initializer_list<std::string_view> names);
  // From a null-terminated list of "NAME=VALUE" texts (an environ-style table; null gives none).
  // An entry without "=" is skipped; of two with one name the first counts.
  static Environment from_entries(const char* const* entries);
  // The same, keeping only the named variables.
  static Environment from_entries(const char* const* entries, std::initializer_list<std::string_view> names);

  // The value's bytes when the variable is set (an empty value counts as set).
  std::optional<std::string> get(std::string_view name) const;
  // The value when it is set and valid UTF-8, else none.
  std::optional<std::string> get_text(std::string_view name) const;

  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }
  const std::map<std::string, std::string, std::less<>>& vars() const { return vars_; }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

// The one lock over the process's own environment. Whoever changes a variable at run time
// (set_process_variable) and whoever reads the whole environment (from_process, starting a child
// process) holds it, so no reader sees the table while it is rebuilt.
std::unique_lock<std::mutex> lock_process_environment();
// setenv under that lock; false when the name or value cannot be set.
bool set_process_variable(const std::string& name, const std::string& value);

}  // namespace zx
