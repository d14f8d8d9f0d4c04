#pragma once
// A snapshot of environment variables. Code that reads settings from the environment takes an
// Environment, so tests pass their own variables instead of changing the process's.
#include <initializer_list>
#include <map>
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

  // The value's bytes when the variable is set (an empty value counts as set).
  std::optional<std::string> get(std::string_view name) const;
  // The value when it is set and valid UTF-8, else none.
  std::optional<std::string> get_text(std::string_view name) const;

  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }
  const std::map<std::string, std::string, std::less<>>& vars() const { return vars_; }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace zx
