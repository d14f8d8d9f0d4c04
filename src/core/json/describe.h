#pragma once
// Texts shared by the reader's refusals: how a found value is described and how the messages read.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zx::json {

std::string describe_integer(std::uint64_t value);  // integer `300`
std::string describe_integer(std::int64_t value);   // integer `-1`
std::string describe_float(double value);           // floating point `1.0`
std::string describe_string(std::string_view text);  // string "a\"b" (quotes, backslashes, controls escaped)

std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string invalid_value_message(std::string_view found, std::string_view expected);
// unknown variant `x`, expected `a` / `a` or `b` / one of `a`, `b`, `c`
std::string unknown_variant_message(std::string_view text, std::span<const std::string_view> names);
// struct Name with 2 elements / with 1 element
std::string struct_with_elements(std::string_view name, std::size_t count);

// A refusal's message ("missing field `items` at line 1 column 43") as a file's reader reads it,
// in Swedish: "fältet «items» saknas (rad 1, kolumn 43)". A message of no known kind becomes
// "texten går inte att läsa" with its position; the English stays with the caller.
std::string swedish_refusal_text(std::string_view message);

}  // namespace zx::json
