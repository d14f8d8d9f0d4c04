/*
 * Picks a setting from its option or variable and turns example addresses into no value; nothing
 * is kept between calls.
 */
#include "core/settings.h"

namespace zx {

std::optional<std::string> option_or_env(std::optional<std::string> option, std::string_view variable,
                                         const Environment& env) {
  if (option) return option;
  return env.get_text(variable);
}

bool is_placeholder_url(std::string_view text) {
  for (auto host : kPlaceholderHosts) {
    if (text.find(host) != std::string_view::npos) return true;
  }
  return false;
}

std::optional<std::string> unless_placeholder(std::optional<std::string> value) {
  // An absent value is tested first, since it has no text to search.
  if (value && is_placeholder_url(*value)) return std::nullopt;
  return value;
}

}  // namespace zx
