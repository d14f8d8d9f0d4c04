#pragma once
// The strict JSON reader: generic values and the pull reader under the record readers.
//
//   Generic values (objects keep their keys in ascending byte order; a repeated key keeps its last
//   value; "-0", fractions and exponents are floats; depth at most 127):
//     zx::Result<nlohmann::json, zx::json::ReadError> v = zx::json::parse_value(text);
//     if (!v) return reply_400(v.error().message);   // e.g. "trailing comma at line 1 column 7"
//
//   Typed records: see core/json/record.h (read_record<T>, read_record_value<T>).
//
// Refusals are ReadError values whose `message` is the complete text, ending in
// " at line L column C" (L from 1; C the byte position within the line, 0 for empty input).
// Messages read from an already parsed value carry no position.
//
// Input is bytes: strings and keys that are not valid UTF-8 are refused ("invalid unicode code
// point"). Whitespace is space, tab, line feed and carriage return only; a byte-order mark is not
// whitespace (callers that read files strip it themselves where their format allows one).
//
// `Reader` is the pull reader that record codecs are written against. Its methods throw
// `Refusal` (internal to the reading functions, which turn it into a ReadError); code outside
// src/core/json uses it only to write a custom Codec (see record.h).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace zx::json {

struct ReadError {
  std::string message;  // the whole refusal text, shown to users unchanged
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

// Reads exactly one JSON value (only whitespace may follow) into a generic value.
Result<nlohmann::json, ReadError> parse_value(std::string_view text);

// A non-owning reference to a callable, for callbacks that do not outlive the call.
template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>)
  FunctionRef(F&& f)  // NOLINT: implicit by design
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, A... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<A>(args)...);
        }) {}
  R operator()(A... args) const { return call_(object_, std::forward<A>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, A...);
};

// Thrown by Reader and by the parsed-value helpers; caught by the reading functions.
struct Refusal {
  std::string message;
};

// How a record, list or map was opened.
enum class Form { Object, Array };

class Reader {
 public:
  explicit Reader(std::string_view text);

  // Skips whitespace; the next byte, or -1 at the end of the input.
  int peek();
  // The input not read yet, for a codec that sizes what it fills from what is left.
  std::string_view unread() const { return {p_, static_cast<std::size_t>(end_ - p_)}; }

  // Scalars (each skips leading whitespace; `word` names the type in refusals: "u8", "i32"...).
  bool read_bool();
  std::uint64_t read_unsigned(std::uint64_t max, std::string_view word);
  std::int64_t read_signed(std::int64_t min, std::int64_t max, std::string_view word);
  double read_float(std::string_view word);  // any number
  // The string's decoded bytes; the view lives until the next read.
  std::string_view read_string(std::string_view word = "a string");
  // If the next value is null, reads it and returns true.
  bool read_null();
  // Generic value of any kind (counts toward the depth limit).
  void read_any(nlohmann::json& out);
  // Skips one well-formed value without recursion; not counted toward the depth limit.
  void skip_value();
  // An enumeration named by text: a string, or an object with one member whose value is null.
  // Returns the index of the matched name.
  std::size_t read_variant(std::span<const std::string_view> names);

  // Containers. begin_* checks the depth; a record takes "{" or "[", a list "[", a map "{".
  Form begin_record(std::string_view record_name);
  void begin_list();
  void begin_map();
  // Object members: false at "}" (left for end_object). The key view lives until the next read.
  bool next_key(bool& first, std::string_view& key);
  void colon();
  // Array elements: false at "]" (left for end_array).
  bool next_element(bool& first);
  void end_object();
  void end_array();

  // Content refusals raised inside a container: the position is taken after the closing bracket
  // (when it is next) as the reader has moved on to it.
  [[noreturn]] void fail_in_container(std::string message, Form form);
  // Refusal at the current position (after the last byte read).
  [[noreturn]] void fail(std::string_view message);
  // Refusal at the next byte.
  [[noreturn]] void fail_at_next(std::string_view message);

  // After the top value: only whitespace may follow.
  void finish();

 private:
  struct Number;
  Number parse_number();
  void parse_ident(std::string_view rest);
  std::string_view parse_string();
  void ignore_string();
  void skip_number();
  void enter();
  void begin_container(char open, std::string_view expected);
  int next_item(bool& first, char close, std::string_view eof, std::string_view expected);
  [[noreturn]] void fail_invalid_type(std::string_view expected);
  [[noreturn]] void fail_number_type(const Number& n, std::string_view word);
  void parse_escape();

  const char* begin_;
  const char* p_;
  const char* end_;
  int remaining_depth_ = 128;
  std::string scratch_;
};

namespace detail {
// Runs `body` over a fresh Reader, then requires the end of input; turns a Refusal into a ReadError.
std::optional<ReadError> run_reader(std::string_view text, FunctionRef<void(Reader&)> body);
// Runs `body`, turning a Refusal (from the parsed-value helpers) into a ReadError.
std::optional<ReadError> run_value(FunctionRef<void()> body);
}  // namespace detail

}  // namespace zx::json
