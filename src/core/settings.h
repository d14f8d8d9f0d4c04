#pragma once
// The order in which a setting is taken: the command-line option, else its `ZINTRA_` variable,
// else the data folder's file, else the default. The first two steps are here; the callers
// read their files and defaults.
#include <optional>
#include <string>
#include <string_view>

#include "core/environment.h"

namespace zx {

// The two documentation-only host names that every built-in example address uses.
inline constexpr std::string_view kPlaceholderHosts[] = {"example.com", "example.invalid"};

// The option when present; else the variable's value when it is set and valid UTF-8 (an empty
// value counts as set); else none.
std::optional<std::string> option_or_env(std::optional<std::string> option, std::string_view variable,
                                         const Environment& env);

// True when the text contains a placeholder host name anywhere (plain, case-sensitive).
bool is_placeholder_url(std::string_view text);

// A placeholder address counts as unset.
std::optional<std::string> unless_placeholder(std::optional<std::string> value);

}  // namespace zx
