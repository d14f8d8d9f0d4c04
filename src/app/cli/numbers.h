#pragma once
// Numbers on the command line are decimal only: no base prefixes, no leading-zero octal, no
// wrapping of negative or too large values.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/ascii.h"

namespace zx::app::cli {

// Decimal digits with an optional leading "+", at most `max`.
using zx::parse_unsigned;
// Decimal digits with an optional leading "+" or "-", within the signed 64-bit range.
using zx::parse_signed;
// Ordinary decimal notation (one optional sign, digits with an optional point, an optional
// exponent; too small reads as zero); infinities and NaN, typed or too large, are refused.
inline std::optional<double> parse_finite_decimal(std::string_view text) {
  const auto value = parse_decimal(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace zx::app::cli
