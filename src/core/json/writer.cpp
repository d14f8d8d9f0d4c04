/*
 * Turns values into JSON text that gathers in one string. Scalars are formatted by free functions
 * and appended by JsonWriter, which adds commas, indentation and brackets around them. A stack of
 * member counts, one per open container, decides when a comma is due, and a flag set by key()
 * keeps the following value from adding a second one. Generic nlohmann values are walked
 * recursively through the writer's public methods, so they follow the same path as values written
 * by hand. Text leaves through take(), or in pieces through a sink when a container closes or
 * flush() is called.
 */
#include "core/json/writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace zx::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Lays out a shortest digit string the way people read numbers: plain decimals within a sensible
// range ("12340000.0", "0.001234"), scientific notation beyond it ("1e300", "1.5e-7").
// `scientific` is std::to_chars' shortest scientific form, e.g. "-1.2345e+06".
std::string layout_shortest(std::string_view scientific, int max_plain_digits) {
  std::string out;
  std::size_t i = 0;
  if (scientific[i] == '-') {
    out.push_back('-');
    ++i;
  }
  std::string digits;
  int exponent = 0;
  for (; i < scientific.size(); ++i) {
    const char c = scientific[i];
    if (c == 'e') {
      // from_chars takes a leading '-' but not a '+', so a plus sign is stepped over first.
      std::from_chars(scientific.data() + i + 1 + (scientific[i + 1] == '+' ? 1 : 0),
                      scientific.data() + scientific.size(), exponent);
      break;
    }
    if (c != '.') digits.push_back(c);
  }
  // Zero arrives as "0e+00". Its sign is already in `out`, so negative zero comes out as "-0.0".
  if (digits == "0") {
    out += "0.0";
    return out;
  }
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= |v| < 10^kk
  const int k = kk - length;    // v = digits * 10^k
  // Whole numbers: 1.2345e+06 has digits "12345", kk 7 and k 2, so two zeros and ".0" follow,
  // giving "1234500.0".
  if (k >= 0 && kk <= max_plain_digits) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_plain_digits) {
    // The point falls inside the digits: 1.25e+01 has kk 2, so "125" splits into "12.5".
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small fractions: 1e-05 has kk -4 and gets four zeros, "0.00001". 1e-06 has kk -5 and falls
    // through to "1e-6".
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    // Going through the parsed integer drops the plus sign and padding of to_chars, so "e+16"
    // becomes "e16" and "e-07" becomes "e-7".
    out += std::to_string(kk - 1);
  }
  return out;
}

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

// Recurses once per nesting level, so stack use grows with the depth of the value. It writes no
// punctuation itself; the writer's own methods do that.
void write_generic(JsonWriter& w, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      w.null();
      break;
    case T::boolean:
      w.value(v.get<bool>());
      break;
    case T::number_integer:
      w.value(v.get<std::int64_t>());
      break;
    case T::number_unsigned:
      // Kept apart from the signed case because values above the int64 maximum would not survive a
      // conversion to it.
      w.value(v.get<std::uint64_t>());
      break;
    case T::number_float:
      w.value(v.get<double>());
      break;
    case T::string:
      w.value(std::string_view(v.get_ref<const std::string&>()));
      break;
    case T::binary:
      w.begin_array();
      // JSON has no binary type, so the bytes become an array of numbers from 0 to 255.
      for (const auto byte : v.get_binary()) w.value(byte);
      w.end_array();
      break;
    case T::array:
      w.begin_array();
      for (const auto& element : v) write_generic(w, element);
      w.end_array();
      break;
    case T::object:
      w.begin_object();
      for (const auto& [name, member] : v.items()) {
        w.key(name);
        write_generic(w, member);
      }
      w.end_object();
      break;
  }
}

}  // namespace

// The longest shortest form, such as -1.7976931348623157e+308, takes 24 characters, so the buffer
// holds it and r.ec is not consulted. With a limit of 16 digits, 1e15 is written plainly and 1e16
// as "1e16".
std::string format_f64(double value) {
  if (!std::isfinite(value)) return "null";
  std::array<char, 64> buf;
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  return layout_shortest(std::string_view(buf.data(), static_cast<std::size_t>(r.ptr - buf.data())), 16);
}

// Formats as float: widened to double first, 0.1f would read 0.10000000149011612. The limit of 13
// digits makes 1e12f plain and 1e13f "1e13".
std::string format_f32(float value) {
  if (!std::isfinite(value)) return "null";
  std::array<char, 64> buf;
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  return layout_shortest(std::string_view(buf.data(), static_cast<std::size_t>(r.ptr - buf.data())), 13);
}

// Goes through the float's shortest text and parses that as a double, since a plain cast would
// keep the float's rounding error as extra digits.
double f32_as_written(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  std::array<char, 64> buf;
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  double out = 0;
  std::from_chars(buf.data(), r.ptr, out);
  return out;
}

namespace {

// Whether none of eight bytes needs a look of its own: each is printable ASCII other than '"' and
// '\\'. (A "maybe" for a byte that needs none only sends it to the byte-wise look.)
bool eight_plain_bytes(const char* at) {
  std::uint64_t word = 0;
  // memcpy allows a load from an unaligned address. Byte order does not matter, because the result
  // is just whether a flag is set anywhere.
  std::memcpy(&word, at, 8);
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kTop = 0x8080808080808080ull;
  // Subtracting one from a zero byte borrows into its top bit, and `~v` drops bytes whose top bit
  // was already set. The XORs below turn the sought character into such a zero byte.
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kTop; };
  const std::uint64_t control = (word - kOnes * 0x20) & ~word & kTop;  // a byte below 0x20
  return ((word & kTop) | control | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) == 0;
}

}  // namespace

// Plain text and valid UTF-8 just move `i` on; the run from `plain` is copied in one append when
// an escape, a fault or the end is reached. After either of the first two, `plain` must move past
// the bytes replaced, or they would be copied as well.
void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  std::size_t plain = 0;  // start of the run not yet copied
  while (i < text.size()) {
    // The bound keeps the eight-byte load inside the text; the last bytes are looked at one by
    // one.
    if (i + 8 <= text.size() && eight_plain_bytes(text.data() + i)) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    // A two-byte letter (å, ä, ö) is checked here; longer sequences and faults by next_utf8.
    if (c >= 0xC2 && c <= 0xDF && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      // Lead bytes 0xC0 and 0xC1 are left out of this range because they could only start overlong
      // forms.
      i += 2;
      continue;
    }
    if (c >= 0x80) {
      const Utf8Step step = next_utf8(text, i);
      if (step.valid) {
        i += step.length;
        continue;
      }
      out.append(text.substr(plain, i - plain));
      append_replacement(out);
      i += step.length;
      plain = i;
      continue;
    }
    out.append(text.substr(plain, i - plain));
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    ++i;
    plain = i;
  }
  out.append(text.substr(plain));
  out.push_back('"');
}

JsonWriter::JsonWriter(JsonStyle style, KeyOrder order) : style_(style), order_(order) {}

// Indents by the containers open now, so closing code must pop its entry before calling this.
void JsonWriter::newline_indent() {
  out_.push_back('\n');
  out_.append(counts_.size() * 2, ' ');
}

// Does nothing visible after a key, because key() has already counted the member and written its
// comma and indent. A top-level value gets neither.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_.push_back(',');
  if (style_ == JsonStyle::Pretty) newline_indent();
}

JsonWriter& JsonWriter::key(std::string_view name) {
  if (!counts_.empty()) {
    if (counts_.back()++ > 0) out_.push_back(',');
    if (style_ == JsonStyle::Pretty) newline_indent();
  }
  append_json_string(out_, name);
  out_ += style_ == JsonStyle::Pretty ? ": " : ":";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::begin_object() {
  // Must run before the push below: the comma and the count belong to the enclosing container.
  before_value();
  out_.push_back('{');
  counts_.push_back(0);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  // Read before the pop, which discards the count. An empty container gets no newline, so it stays
  // "{}".
  const bool had_members = !counts_.empty() && counts_.back() > 0;
  if (!counts_.empty()) counts_.pop_back();
  if (had_members && style_ == JsonStyle::Pretty) newline_indent();
  out_.push_back('}');
  spill_if_full();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  counts_.push_back(0);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  const bool had_elements = !counts_.empty() && counts_.back() > 0;
  if (!counts_.empty()) counts_.pop_back();
  if (had_elements && style_ == JsonStyle::Pretty) newline_indent();
  out_.push_back(']');
  spill_if_full();
  return *this;
}

// The view given to put() points into `out_` and is stale once that is cleared, so a sink has to
// copy or write it at once. Open containers stay recorded, so writing can go on afterwards.
void JsonWriter::flush() {
  if (sink_ == nullptr || out_.empty()) return;
  sink_->put(out_);
  out_.clear();
}

JsonWriter& JsonWriter::value(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  before_value();
  out_ += flag ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::value(double number) {
  before_value();
  out_ += format_f64(number);
  return *this;
}

JsonWriter& JsonWriter::value(float number) {
  before_value();
  out_ += format_f32(number);
  return *this;
}

JsonWriter& JsonWriter::signed_value(std::int64_t number) {
  before_value();
  // Both extremes, -9223372036854775808 and 18446744073709551615, take 20 characters, so 24 are
  // enough here and in unsigned_value.
  std::array<char, 24> buf;
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), number);
  out_.append(buf.data(), r.ptr);
  return *this;
}

JsonWriter& JsonWriter::unsigned_value(std::uint64_t number) {
  before_value();
  std::array<char, 24> buf;
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), number);
  out_.append(buf.data(), r.ptr);
  return *this;
}

JsonWriter& JsonWriter::value(const nlohmann::json& generic) {
  // No before_value() here: write_generic reaches it through the writer's methods, and a second
  // call would count the element twice.
  write_generic(*this, generic);
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

// The text is copied unchecked and is not indented anew, so compact text stays compact inside
// pretty output.
JsonWriter& JsonWriter::raw_value(std::string_view json_text) {
  before_value();
  out_ += json_text;
  return *this;
}

std::string write_json(const nlohmann::json& value, JsonStyle style) {
  JsonWriter w(style);
  w.value(value);
  return w.take();
}

std::string write_json(const nlohmann::json& value) { return write_json(value, JsonStyle::Compact); }

std::string write_json_pretty(const nlohmann::json& value) { return write_json(value, JsonStyle::Pretty); }

}  // namespace zx::json
