#pragma once
// JSON writing: the one writer of the system.
//
//   Generic values (nlohmann::json; object keys come out in ascending byte order):
//     std::string text = zx::json::write_json(value);            // compact: {"a":1,"b":[]}
//     std::string text = zx::json::write_json_pretty(value);     // two-space indent, no final newline
//
//   Records, in their declared field order, through the streaming writer:
//     zx::json::JsonWriter w;                                    // or JsonWriter(JsonStyle::Pretty)
//     w.begin_object();
//     w.key("room").value(notice.room);
//     w.key("child").value(notice.child);                        // std::optional<std::string>: null when absent
//     w.key("tags").begin_array().value(1).value(2.5).end_array();
//     w.key("extra").value(some_nlohmann_value);                 // any generic value, nested
//     w.end_object();
//     std::string text = w.take();
//
// Output rules: raw UTF-8; escapes \" \\ \b \f \n \r \t and \u00xx (lower-case hex) for the other
// control characters; `/` and non-ASCII are written as they are. Invalid UTF-8 never throws: each
// maximal invalid subpart is written as U+FFFD. Empty containers are `[]` and `{}` in both styles.
// Numbers: integers exactly (u64 and i64); doubles in their shortest round-trip form with ".0" for
// whole values (1.0, 0.5, 1e300 stays "1e300"); floats (f32) in their shortest f32 form (0.1f is
// "0.1"); NaN and infinities are written as null.
//
// The writer does not check call order: begin/end and key/value pairs are the caller's business.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zx::json {

enum class JsonStyle { Compact, Pretty };

// The order of the members a record writes: as its declaration lists them, or in ascending byte
// order of their keys (a writer that sorts sorts every record it writes, nested ones too).
enum class KeyOrder { Declared, Sorted };

// Generic values. Keys in ascending byte order (nlohmann::json keeps its objects sorted).
std::string write_json(const nlohmann::json& value);
std::string write_json_pretty(const nlohmann::json& value);
std::string write_json(const nlohmann::json& value, JsonStyle style);

// Number texts as the writer writes them (also used by the reader's refusal texts).
std::string format_f64(double value);  // 1.0, 0.5, -0.0, 1e300, 1.5e-7; NaN/inf: "null"
std::string format_f32(float value);   // 0.1f -> "0.1"
// The double whose shortest form equals the float's shortest form (0.1f -> 0.1), for putting an
// f32 into a generic value so that it is written as the float reads.
double f32_as_written(float value);

// Appends `text` as a JSON string literal (quotes included) to `out`.
void append_json_string(std::string& out, std::string_view text);

// Where a writer hands its text on in pieces (JsonWriter::spill_into), such as a file being
// written.
class JsonSink {
 public:
  virtual void put(std::string_view piece) = 0;

 protected:
  ~JsonSink() = default;
};

class JsonWriter {
 public:
  explicit JsonWriter(JsonStyle style = JsonStyle::Compact, KeyOrder order = KeyOrder::Declared);

  KeyOrder key_order() const { return order_; }

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& value(std::string_view text);
  JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  // An absent optional is written as null.
  template <class T>
  JsonWriter& value(const std::optional<T>& maybe) {
    return maybe ? value(*maybe) : null();
  }
  // A list of texts is written as an array of strings.
  JsonWriter& value(const std::vector<std::string>& texts) {
    begin_array();
    for (const auto& text : texts) value(text);
    return end_array();
  }
  JsonWriter& value(bool flag);
  JsonWriter& value(double number);
  JsonWriter& value(float number);
  JsonWriter& value(const nlohmann::json& generic);
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  JsonWriter& value(I number) {
    if constexpr (std::is_signed_v<I>) {
      return signed_value(static_cast<std::int64_t>(number));
    } else {
      return unsigned_value(static_cast<std::uint64_t>(number));
    }
  }
  JsonWriter& null();
  // Inserts already written JSON text as one value (for example the output of another writer).
  JsonWriter& raw_value(std::string_view json_text);

  // Room for `bytes` of output, so a large text is not copied while it grows.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  // From now on, whenever an object or array ends with `chunk` bytes or more held, the text held
  // goes to `sink` (which must outlive the writer's use) and the writer keeps none of it: a large
  // text is handed on in pieces instead of being held whole. flush() hands over the rest. The
  // pieces joined are the text a writer without a sink would hold.
  void spill_into(JsonSink& sink, std::size_t chunk) {
    sink_ = &sink;
    chunk_ = chunk;
  }
  void flush();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  JsonWriter& signed_value(std::int64_t number);
  JsonWriter& unsigned_value(std::uint64_t number);
  void before_value();
  void newline_indent();
  void spill_if_full() {
    if (sink_ != nullptr && out_.size() >= chunk_) flush();
  }

  JsonStyle style_;
  KeyOrder order_;
  std::string out_;
  // One entry per open container: number of members/elements written so far.
  std::vector<std::size_t> counts_;
  bool after_key_ = false;
  JsonSink* sink_ = nullptr;
  std::size_t chunk_ = 0;
};

}  // namespace zx::json
