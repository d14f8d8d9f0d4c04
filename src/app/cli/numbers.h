#pragma once
// Numbers on the command line are decimal only: no base prefixes, no leading-zero octal, no
// wrapping of negative or too large values.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/ascii.h"

namespace zx::app::cli {

// Decimal digits with an optional leading "+", at most `max`.
using zx::parse_unsigned;
// Decimal digits with an optional leading "+" or "-", within the signed 64-bit range.
using zx::parse_signed;
// Ordinary decimal notation (an optional sign, digits with an optional point, an optional
// exponent); infinities and NaN are refused.
std::optional<double> parse_float(std::string_view text);

}  // namespace zx::app::cli
