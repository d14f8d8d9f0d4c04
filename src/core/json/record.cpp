/*
 * Reads typed values out of an already parsed JSON tree. Each getter tests the stored kind before
 * extracting, and a mismatch ends in refuse, which throws a Refusal, so callers get a usable value
 * or no return at all. A wrong kind is worded through describe, while a number of the right kind
 * but outside its range gets an invalid-value text. For records, record_form has to run first,
 * because each_member, array_size and array_at don't check the kind themselves.
 */
#include "core/json/record.h"

#include <nlohmann/json.hpp>

namespace zx::json::value {
namespace {

std::string describe(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      return "null";
    case T::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer:
      return describe_integer(v.get<std::int64_t>());
    case T::number_unsigned:
      return describe_integer(v.get<std::uint64_t>());
    case T::number_float:
      return describe_float(v.get<double>());
    case T::string:
      return describe_string(v.get_ref<const std::string&>());
    case T::array:
    case T::binary:
      return "sequence";
    case T::object:
      return "map";
  }
  return "null";
}

[[noreturn]] void refuse_type(const nlohmann::json& v, std::string_view expected) {
  refuse(invalid_type_message(describe(v), expected));
}

}  // namespace

void refuse(std::string message) { throw Refusal{std::move(message)}; }

bool is_null(const nlohmann::json& v) { return v.is_null(); }

bool get_bool(const nlohmann::json& v) {
  if (!v.is_boolean()) refuse_type(v, "a boolean");
  return v.get<bool>();
}

// The unsigned test comes first because is_number_integer is also true for unsigned storage. The
// second branch serves non-negative numbers stored as signed. With max 255, 255 is returned, 256
// is refused as a value, and 3.0 is refused as a type because it is stored as a float.
std::uint64_t get_unsigned(const nlohmann::json& v, std::uint64_t max, std::string_view word) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= max) return n;
    refuse(invalid_value_message(describe_integer(n), word));
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
    refuse(invalid_value_message(describe_integer(n), word));
  }
  refuse_type(v, word);
}

std::int64_t get_signed(const nlohmann::json& v, std::int64_t min, std::int64_t max, std::string_view word) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    // Compared as unsigned before narrowing, so a number above the int64 range can't wrap to a
    // negative one and pass. This needs max to be non-negative.
    if (n <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n);
    refuse(invalid_value_message(describe_integer(n), word));
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= min && n <= max) return n;
    refuse(invalid_value_message(describe_integer(n), word));
  }
  refuse_type(v, word);
}

// Integers are accepted too; those beyond 2^53 in magnitude may be rounded.
double get_float(const nlohmann::json& v, std::string_view word) {
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  if (v.is_number_float()) return v.get<double>();
  refuse_type(v, word);
}

// The reference points into v, so it is valid only while v lives and keeps this string.
const std::string& get_string(const nlohmann::json& v) {
  if (!v.is_string()) refuse_type(v, "a string");
  return v.get_ref<const std::string&>();
}

void copy(const nlohmann::json& from, nlohmann::json& to) { to = from; }

// Returns a position in names, which the enum codec uses to index its parallel values array. With
// names a, b, c, both "b" and {"b": null} give 1.
std::size_t get_variant(const nlohmann::json& v, std::span<const std::string_view> names) {
  const std::string* name = nullptr;
  const nlohmann::json* content = nullptr;
  if (v.is_object()) {
    if (v.size() != 1) refuse(invalid_value_message("map", "map with a single key"));
    name = &v.begin().key();
    content = &v.begin().value();
  } else if (v.is_string()) {
    name = &v.get_ref<const std::string&>();
  } else {
    refuse_type(v, "string or map");
  }
  // names.size() stands for not found, as no real index can equal it.
  std::size_t index = names.size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *name) index = i;
  }
  if (index == names.size()) refuse(unknown_variant_message(*name, names));
  // Runs after the name check, so an unknown name is reported ahead of bad content.
  if (content != nullptr && !content->is_null()) refuse_type(*content, "unit");
  return index;
}

void each_element(const nlohmann::json& v, FunctionRef<void(const nlohmann::json&)> body) {
  if (!v.is_array()) refuse_type(v, "a sequence");
  for (const auto& element : v) body(element);
}

void each_map_member(const nlohmann::json& v, FunctionRef<void(const std::string&, const nlohmann::json&)> body) {
  if (!v.is_object()) refuse_type(v, "a map");
  for (auto it = v.begin(); it != v.end(); ++it) body(it.key(), it.value());
}

Form record_form(const nlohmann::json& v, std::string_view record_name) {
  if (v.is_object()) return Form::Object;
  if (v.is_array()) return Form::Array;
  refuse_type(v, std::string("struct ").append(record_name));
}

void each_member(const nlohmann::json& v, FunctionRef<void(std::string_view, const nlohmann::json&)> body) {
  for (auto it = v.begin(); it != v.end(); ++it) body(it.key(), it.value());
}

std::size_t array_size(const nlohmann::json& v) { return v.size(); }

// Const operator[] does no bounds check, so index must be below array_size(v); value_element
// compares them first.
const nlohmann::json& array_at(const nlohmann::json& v, std::size_t index) { return v[index]; }

}  // namespace zx::json::value
