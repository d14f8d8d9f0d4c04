/*
 * Reads JSON text by request: the caller asks for the value it expects, and one cursor moves
 * forward through the text without building a tree unless read_any is used. Containers are opened,
 * stepped through and closed by separate calls that must be paired in that order, because opening
 * takes from a shared depth budget and closing gives it back. A mismatch throws a Refusal carrying
 * line and column, which the run functions at the end turn into a returned ReadError. Strings come
 * back as views that the next string read may invalidate.
 */
#include "core/json/reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/ascii.h"
#include "core/json/describe.h"
#include "core/utf8.h"

namespace zx::json {
namespace {

// swedish_refusal_text recognises these messages by their opening words, so a new wording here
// needs the same change there.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";

// Where a string's run of bytes that stand for themselves ends, at or after `p`: at a quote, a
// backslash, a control character or `end`.
const char* end_of_plain_run(const char* p, const char* end) {
  // The lowest byte of the loaded word is the first byte in the text only on a little-endian
  // machine; others use the byte loop alone.
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: a byte equal to the quote or the backslash becomes zero after the xor,
    // and a zero or a byte below 0x20 gets its high bit set by the subtraction, while not set
    // before. A borrow only runs on from a byte that was found, so the lowest one found is right.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    // With at least eight bytes left, the load can't reach past the end. memcpy also allows a p
    // that isn't aligned.
    while (end - p >= 8) {
      std::uint64_t x;
      std::memcpy(&x, p, 8);
      // Multiplying by kOnes repeats the character in all eight bytes, so one xor compares them
      // all.
      const std::uint64_t quote = x ^ (kOnes * '"');
      const std::uint64_t backslash = x ^ (kOnes * '\\');
      // The "& ~" terms drop bytes that had their high bit set before, so the bytes of multi-byte
      // UTF-8 characters aren't taken for control characters.
      const std::uint64_t found = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                                  ((x - kOnes * 0x20) & ~x);
      // Each match is marked in the top bit of its byte: a match in byte 3 sets bit 31, and 31 / 8
      // gives 3.
      if ((found & kHigh) != 0) return p + std::countr_zero(found & kHigh) / 8;
      p += 8;
    }
  }
  // Takes the last bytes, fewer than eight after the word loop.
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++p;
  }
  return p;
}

// Gives -1 for a character that is no hex digit; callers test the sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string with_position(std::string_view message, std::string_view text, std::size_t index) {
  const std::string_view before = text.substr(0, index);
  const std::size_t newline = before.rfind('\n');
  const std::size_t start_of_line = newline == std::string_view::npos ? 0 : newline + 1;
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + start_of_line, '\n'));
  std::string out(message);
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(index - start_of_line);
  return out;
}

}  // namespace

// `kind` says which one of the three values is filled. Signed is used only for numbers below zero;
// whole numbers from zero up are Unsigned, even when the caller wants a signed one.
struct Reader::Number {
  enum class Kind { Unsigned, Signed, Float } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

Reader::Reader(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

// Reports the position up to the cursor, so it suits callers that have already moved past the
// offending byte.
void Reader::fail(std::string_view message) {
  throw Refusal{with_position(message, std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)),
                              static_cast<std::size_t>(p_ - begin_))};
}

// For a byte that was peeked at but not taken: the position counts it as read, though the cursor
// stays. At the end of the text there is nothing more to count, so the end itself is given.
void Reader::fail_at_next(std::string_view message) {
  const char* at = p_ < end_ ? p_ + 1 : end_;
  throw Refusal{with_position(message, std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)),
                              static_cast<std::size_t>(at - begin_))};
}

// Moves the cursor before refusing, which only affects the position reported. An object is passed
// over its "}", if that is next; an array over its "]", or over a comma and the whitespace after
// it.
void Reader::fail_in_container(std::string message, Form form) {
  const int c = peek();
  if (form == Form::Object) {
    if (c == '}') ++p_;
  } else if (c == ']') {
    ++p_;
  } else if (c == ',') {
    ++p_;
    peek();
  }
  fail(message);
}

// Skips whitespace for good but leaves the byte found unread. The byte is returned as unsigned, so
// one of 0x80 or above can't be mistaken for the -1 that means end of text.
int Reader::peek() {
  while (p_ < end_) {
    const char c = *p_;
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++p_;
  }
  return -1;
}

// The caller has already taken the first letter. A wrong byte is consumed before the refusal, so
// "nul]" is reported at column 4.
void Reader::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (p_ == end_) fail(kEofValue);
    if (*p_++ != expected) fail("expected ident");
  }
}

// Needs the cursor on "-" or a digit. The grammar is checked by hand here, since std::from_chars
// accepts forms JSON does not, such as a leading zero; it is called only to convert a float
// already known to be well formed.
Reader::Number Reader::parse_number() {
  const char* start = p_;
  bool positive = true;
  if (*p_ == '-') {
    positive = false;
    ++p_;
  }
  if (p_ == end_) fail(kEofValue);
  const char first = *p_++;
  std::uint64_t significand = 0;
  bool is_float = false;
  if (first == '0') {
    // A zero can't be followed by another digit: "01" is refused at the 1.
    if (p_ < end_ && is_ascii_digit(*p_)) fail_at_next(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (p_ < end_ && is_ascii_digit(*p_)) {
      const auto digit = static_cast<std::uint64_t>(*p_ - '0');
      if (!is_float) {
        // Tests before multiplying, so the sum can't wrap. 18446744073709551615 still fits; with a
        // last digit of 6 the limit becomes 1844674407370955160, which the 1844674407370955161
        // read so far exceeds. The remaining digits are then only stepped over.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          is_float = true;  // too long for an integer: read as a float
        } else {
          significand = significand * 10 + digit;
        }
      }
      ++p_;
    }
  } else {
    fail(kInvalidNumber);
  }
  if (p_ < end_ && *p_ == '.') {
    is_float = true;
    ++p_;
    const char* digits = p_;
    while (p_ < end_ && is_ascii_digit(*p_)) ++p_;
    // At least one digit must follow the point: "1.x" is an invalid number, while "1." at the end
    // of the text counts as cut short.
    if (p_ == digits) fail_at_next(p_ < end_ ? kInvalidNumber : kEofValue);
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    is_float = true;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) fail(kEofValue);
    if (!is_ascii_digit(*p_++)) fail(kInvalidNumber);
    while (p_ < end_ && is_ascii_digit(*p_)) ++p_;
  }
  Number n{};
  if (!is_float) {
    if (positive) {
      n.kind = Number::Kind::Unsigned;
      n.u = significand;
      return n;
    }
    // Zero is left out because an integer can't keep the sign of "-0". A significand of exactly
    // 2^63 fits only as the minimum, so it is set directly instead of being negated from a
    // positive value that int64 can't hold.
    if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      n.kind = Number::Kind::Signed;
      n.i = significand == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(significand);
      return n;
    }
    n.kind = Number::Kind::Float;  // "-0" and negatives beyond i64 are floats
    n.f = -static_cast<double>(significand);
    return n;
  }
  n.kind = Number::Kind::Float;
  double value = 0;
  // On an out-of-range result from_chars leaves `value` as it was, so the branch below must set it
  // itself.
  const auto r = std::from_chars(start, p_, value);
  bool overflow = r.ec == std::errc() && std::isinf(value);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: decide by the decimal exponent of the first digit.
    const char* q = start + (positive ? 0 : 1);
    long long magnitude = 0;  // position of the first non-zero digit relative to the point
    bool found = false;
    long long integer_digits = 0;
    for (; q < p_ && is_ascii_digit(*q); ++q) {
      // Leading zeros don't count, so the count becomes the number of integer digits from the
      // first non-zero one.
      if (*q != '0' || found) {
        found = true;
        ++integer_digits;
      }
    }
    magnitude = integer_digits;
    // Zeros after the point matter only when the integer part is all zeros: 0.001 ends with a
    // magnitude of -2.
    if (!found && q < p_ && *q == '.') {
      ++q;
      while (q < p_ && *q == '0') {
        --magnitude;
        ++q;
      }
    } else if (q < p_ && *q == '.') {
      ++q;
    }
    while (q < p_ && is_ascii_digit(*q)) ++q;
    long long exponent = 0;
    if (q < p_ && (*q == 'e' || *q == 'E')) {
      ++q;
      bool negative = false;
      if (*q == '+' || *q == '-') negative = *q++ == '-';
      // The cap keeps a very long exponent from overflowing long long.
      for (; q < p_; ++q) exponent = std::min<long long>(exponent * 10 + (*q - '0'), 1'000'000'000);
      if (negative) exponent = -exponent;
    }
    // "1e400" gives 1 + 400, above zero, and is refused as too large. "0.001e-400" gives -2 - 400
    // and becomes zero with its sign kept.
    overflow = magnitude + exponent > 0;
    value = positive ? 0.0 : -0.0;
  }
  if (overflow) fail("number out of range");
  n.f = value;
  return n;
}

// Called with the cursor just after the backslash. Appends the decoded character to scratch_,
// which parse_string has already filled with the text before the escape.
void Reader::parse_escape() {
  if (p_ == end_) fail(kEofString);
  const char c = *p_++;
  switch (c) {
    case '"': scratch_.push_back('"'); return;
    case '\\': scratch_.push_back('\\'); return;
    case '/': scratch_.push_back('/'); return;
    case 'b': scratch_.push_back('\b'); return;
    case 'f': scratch_.push_back('\f'); return;
    case 'n': scratch_.push_back('\n'); return;
    case 'r': scratch_.push_back('\r'); return;
    case 't': scratch_.push_back('\t'); return;
    case 'u': break;
    default: fail(kInvalidEscape);
  }
  auto hex4 = [this]() -> std::uint32_t {
    if (end_ - p_ < 4) {
      // Puts the cursor at the end so that the refusal points there rather than into the cut-off
      // digits.
      p_ = end_;
      fail(kEofString);
    }
    int v = 0;
    bool ok = true;
    // All four characters are taken before the result is judged, so a bad digit is reported after
    // the whole group. The mask keeps the -1 of hex_value within four bits; `ok` makes sure such a
    // value is never used.
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(p_[i]);
      ok = ok && h >= 0;
      v = (v << 4) | (h & 0xF);
    }
    p_ += 4;
    if (!ok) fail(kInvalidEscape);
    return static_cast<std::uint32_t>(v);
  };
  const std::uint32_t n1 = hex4();
  // DC00 to DFFF is the second half of a surrogate pair and can't come first.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) fail("lone leading surrogate in hex escape");
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(scratch_, static_cast<char32_t>(n1));
    return;
  }
  if (p_ == end_) fail(kEofString);
  if (*p_++ != '\\') fail("unexpected end of hex escape");
  if (p_ == end_) fail(kEofString);
  if (*p_++ != 'u') fail("unexpected end of hex escape");
  const std::uint32_t n2 = hex4();
  if (n2 < 0xDC00 || n2 > 0xDFFF) fail("lone leading surrogate in hex escape");
  append_utf8(scratch_, static_cast<char32_t>((((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000));
}

// Starts after the opening quote and ends after the closing one. Without escapes the result points
// straight into the input; with escapes it points into scratch_, which the next call clears. A
// caller that needs the text longer must copy it.
std::string_view Reader::parse_string() {
  const char* start = p_;
  bool copied = false;
  scratch_.clear();
  for (;;) {
    p_ = end_of_plain_run(p_, end_);
    if (p_ == end_) fail(kEofString);
    const char c = *p_;
    if (c == '"') {
      std::string_view out;
      if (copied) {
        // Adds the run since the last escape. For a\nb the buffer got "a", then the newline from
        // parse_escape, and gets "b" here.
        scratch_.append(start, p_);
        out = scratch_;
      } else {
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
      }
      ++p_;
      // Checked on the finished string, so the position reported lies after the closing quote and
      // not at the bad byte.
      if (!is_valid_utf8(out)) fail("invalid unicode code point");
      return out;
    }
    if (c == '\\') {
      scratch_.append(start, p_);
      copied = true;
      ++p_;
      parse_escape();
      // The next run begins after the escape, whose decoded form is already in the buffer.
      start = p_;
      continue;
    }
    ++p_;
    fail("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// Finds the end of a string that nobody wants, beginning after its opening quote. It checks the
// form of the escapes but decodes nothing, so surrogate pairing and UTF-8 are not tested as they
// are in parse_string.
void Reader::ignore_string() {
  for (;;) {
    p_ = end_of_plain_run(p_, end_);
    if (p_ == end_) fail(kEofString);
    const char c = *p_++;
    if (c == '"') return;
    if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
    if (p_ == end_) fail(kEofString);
    switch (*p_++) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        break;
      case 'u': {
        if (end_ - p_ < 4) {
          p_ = end_;
          fail(kEofString);
        }
        bool ok = true;
        for (int i = 0; i < 4; ++i) ok = ok && hex_value(p_[i]) >= 0;
        p_ += 4;
        if (!ok) fail(kInvalidEscape);
        break;
      }
      default:
        fail(kInvalidEscape);
    }
  }
}

// Reads the unwanted value to describe it, so the position lies after that value, and a malformed
// one is refused for its own error instead. Lists and objects are only named and not entered.
void Reader::fail_invalid_type(std::string_view expected) {
  std::string found;
  // Zero stands for the end of the text and falls to the default case.
  const int c = p_ < end_ ? static_cast<unsigned char>(*p_) : 0;
  switch (c) {
    case 'n':
      ++p_;
      parse_ident("ull");
      found = "null";
      break;
    case 't':
      ++p_;
      parse_ident("rue");
      found = "boolean `true`";
      break;
    case 'f':
      ++p_;
      parse_ident("alse");
      found = "boolean `false`";
      break;
    case '-':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      const Number n = parse_number();
      switch (n.kind) {
        case Number::Kind::Unsigned: found = describe_integer(n.u); break;
        case Number::Kind::Signed: found = describe_integer(n.i); break;
        case Number::Kind::Float: found = describe_float(n.f); break;
      }
      break;
    }
    case '"':
      ++p_;
      found = describe_string(parse_string());
      break;
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      fail_at_next(kExpectedValue);
  }
  fail(invalid_type_message(found, expected));
}

// A whole number has the right type but the wrong range, so it becomes "invalid value"; a float
// becomes "invalid type". With a maximum of 255, 300 gives the first and 1.0 the second. fail
// throws, so the cases don't run into each other.
void Reader::fail_number_type(const Number& n, std::string_view word) {
  switch (n.kind) {
    case Number::Kind::Unsigned: fail(invalid_value_message(describe_integer(n.u), word));
    case Number::Kind::Signed: fail(invalid_value_message(describe_integer(n.i), word));
    case Number::Kind::Float: break;
  }
  fail(invalid_type_message(describe_float(n.f), word));
}

bool Reader::read_bool() {
  const int c = peek();
  if (c == -1) fail_at_next(kEofValue);
  if (c == 't') {
    ++p_;
    parse_ident("rue");
    return true;
  }
  if (c == 'f') {
    ++p_;
    parse_ident("alse");
    return false;
  }
  fail_invalid_type("a boolean");
}

// Accepts 0 to `max`. "-0" and whole numbers too long for 64 bits arrive as floats and are refused
// by type.
std::uint64_t Reader::read_unsigned(std::uint64_t max, std::string_view word) {
  const int c = peek();
  if (c == -1) fail_at_next(kEofValue);
  if (c != '-' && !is_ascii_digit(static_cast<char>(c))) fail_invalid_type(word);
  const Number n = parse_number();
  if (n.kind == Number::Kind::Unsigned && n.u <= max) return n.u;
  fail_number_type(n, word);
}

std::int64_t Reader::read_signed(std::int64_t min, std::int64_t max, std::string_view word) {
  const int c = peek();
  if (c == -1) fail_at_next(kEofValue);
  if (c != '-' && !is_ascii_digit(static_cast<char>(c))) fail_invalid_type(word);
  const Number n = parse_number();
  // Numbers from zero up come as Unsigned and need only the upper limit. The cast relies on `max`
  // not being negative.
  if (n.kind == Number::Kind::Unsigned && n.u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n.u);
  if (n.kind == Number::Kind::Signed && n.i >= min && n.i <= max) return n.i;
  fail_number_type(n, word);
}

// Takes whole numbers as well; those beyond 2^53 may be rounded to the nearest double.
double Reader::read_float(std::string_view word) {
  const int c = peek();
  if (c == -1) fail_at_next(kEofValue);
  if (c != '-' && !is_ascii_digit(static_cast<char>(c))) fail_invalid_type(word);
  const Number n = parse_number();
  switch (n.kind) {
    case Number::Kind::Unsigned: return static_cast<double>(n.u);
    case Number::Kind::Signed: return static_cast<double>(n.i);
    case Number::Kind::Float: break;
  }
  return n.f;
}

// The view has the lifetime described at parse_string: copy it before another string is read.
std::string_view Reader::read_string(std::string_view word) {
  const int c = peek();
  if (c == -1) fail_at_next(kEofValue);
  if (c != '"') fail_invalid_type(word);
  ++p_;
  return parse_string();
}

// False means that something else comes next, or the end of the text. Only whitespace has been
// passed, so the caller can go on to read the real value.
bool Reader::read_null() {
  if (peek() != 'n') return false;
  ++p_;
  parse_ident("ull");
  return true;
}

// Refuses when the budget reaches zero, so a start of n allows n - 1 open containers. Callers do
// this before taking the bracket, which puts the reported position on it.
void Reader::enter() {
  if (--remaining_depth_ == 0) fail_at_next("recursion limit exceeded");
}

// A record may be written as an object or as an array. The form returned tells the caller which
// kind of stepping and closing must follow.
Form Reader::begin_record(std::string_view record_name) {
  const int c = peek();
  if (c == -1) fail_at_next(kEofValue);
  if (c == '{' || c == '[') {
    enter();
    ++p_;
    return c == '{' ? Form::Object : Form::Array;
  }
  fail_invalid_type(std::string("struct ").append(record_name));
}

// Opens a list ('[') or a map ('{'), counting toward the depth limit.
void Reader::begin_container(char open, std::string_view expected) {
  const int c = peek();
  if (c == -1) fail_at_next(kEofValue);
  if (c != open) fail_invalid_type(expected);
  enter();
  ++p_;
}

void Reader::begin_list() { begin_container('[', "a sequence"); }

void Reader::begin_map() { begin_container('{', "a map"); }

// Moves to the next item of a list or object ending at `close`: over the "," that comes before
// every item but the first. Gives the item's first byte, or `close` (left unread) at the end.
int Reader::next_item(bool& first, char close, std::string_view eof, std::string_view expected) {
  int c = peek();
  if (c == close) return c;
  if (c == ',' && !first) {
    ++p_;
    c = peek();
  } else if (c == -1) {
    fail_at_next(eof);
  } else if (first) {
    // A comma in first place also comes this way and is returned as the item's first byte. In
    // "[,1]" it is the value read next that refuses it.
    first = false;
  } else {
    fail_at_next(expected);
  }
  // Only reached with `close` after a comma, as in "[1,]"; an empty container has already returned
  // above.
  if (c == close) fail_at_next(kTrailingComma);
  if (c == -1) fail_at_next(kEofValue);
  return c;
}

// On true the caller must take the colon and then the value. The key may lie in scratch_, so it
// has to be compared or copied before the value is read. On false the "}" is left for end_object.
bool Reader::next_key(bool& first, std::string_view& key) {
  const int c = next_item(first, '}', kEofObject, "expected `,` or `}`");
  if (c == '}') return false;
  if (c != '"') fail_at_next("key must be a string");
  ++p_;
  key = parse_string();
  return true;
}

void Reader::colon() {
  const int c = peek();
  if (c == ':') {
    ++p_;
    return;
  }
  if (c == -1) fail_at_next(kEofObject);
  fail_at_next("expected `:`");
}

bool Reader::next_element(bool& first) {
  return next_item(first, ']', kEofList, "expected `,` or `]`") != ']';
}

// Gives back the level that enter took. Anything but "}" is refused, so the members must have been
// read to the end.
void Reader::end_object() {
  const int c = peek();
  if (c == '}') {
    ++p_;
    ++remaining_depth_;
    return;
  }
  if (c == ',') fail_at_next(kTrailingComma);
  if (c == -1) fail_at_next(kEofObject);
  fail_at_next(kTrailingCharacters);
}

void Reader::end_array() {
  const int c = peek();
  if (c == ']') {
    ++p_;
    ++remaining_depth_;
    return;
  }
  if (c == ',') {
    // Looks past the comma to tell two cases apart: "[1,]" has a trailing comma, while "[1,2]"
    // closed after one element has text left over.
    ++p_;
    if (peek() == ']') fail_at_next(kTrailingComma);
    fail_at_next(kTrailingCharacters);
  }
  if (c == -1) fail_at_next(kEofList);
  fail_at_next(kTrailingCharacters);
}

// Only whitespace may follow the outermost value.
void Reader::finish() {
  if (peek() != -1) fail_at_next(kTrailingCharacters);
}

// The same grammar as parse_number but without a value, so there is no range check: 1e999 passes
// here and is refused there.
void Reader::skip_number() {
  if (*p_ == '-') ++p_;
  // The zero byte stands for the end of the text; it matches neither branch and ends as an invalid
  // number.
  const char first = p_ < end_ ? *p_ : '\0';
  if (first == '0') {
    ++p_;
    if (p_ < end_ && is_ascii_digit(*p_)) fail_at_next(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    ++p_;
    while (p_ < end_ && is_ascii_digit(*p_)) ++p_;
  } else {
    if (p_ < end_) ++p_;
    fail(kInvalidNumber);
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    const char* digits = p_;
    while (p_ < end_ && is_ascii_digit(*p_)) ++p_;
    if (p_ == digits) fail_at_next(kInvalidNumber);
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    const char c = p_ < end_ ? *p_ : '\0';
    if (p_ < end_) ++p_;
    if (!is_ascii_digit(c)) fail(kInvalidNumber);
    while (p_ < end_ && is_ascii_digit(*p_)) ++p_;
  }
}

// Checks and passes one whole value in a loop rather than by recursion. Nesting therefore costs
// one character each in `frames` and neither call stack nor the depth budget. In [[1],2] the inner
// bracket pushes the outer one; after the 1, "]" pops it again, the comma leads on to the 2, and
// the last "]" finds no frames left and returns.
void Reader::skip_value() {
  std::string frames;  // the open containers around the current one
  char enclosing = 0;  // the container the next value belongs to
  for (;;) {
    const int c = peek();
    if (c == -1) fail_at_next(kEofValue);
    char frame = 0;
    switch (c) {
      case 'n': ++p_; parse_ident("ull"); break;
      case 't': ++p_; parse_ident("rue"); break;
      case 'f': ++p_; parse_ident("alse"); break;
      case '-':
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        skip_number();
        break;
      case '"': ++p_; ignore_string(); break;
      case '[':
      case '{':
        if (enclosing != 0) frames.push_back(enclosing);
        enclosing = 0;
        ++p_;
        frame = static_cast<char>(c);
        break;
      default:
        fail_at_next(kExpectedValue);
    }
    bool accept_comma;
    if (frame != 0) {
      // Right after an opening bracket a comma isn't taken; it would then be refused as a value or
      // a key.
      accept_comma = false;
    } else if (enclosing != 0) {
      frame = enclosing;
      enclosing = 0;
      accept_comma = true;
    } else if (!frames.empty()) {
      frame = frames.back();
      frames.pop_back();
      accept_comma = true;
    } else {
      // A plain value with no container around it is the whole value.
      return;
    }
    // Runs until a comma or a first item shows that another value follows, closing as many
    // containers as there are closing brackets in a row.
    for (;;) {
      const int d = peek();
      if (d == ',' && accept_comma) {
        ++p_;
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++p_;
        if (frames.empty()) return;
        frame = frames.back();
        frames.pop_back();
        accept_comma = true;
        continue;
      }
      if (d == -1) fail_at_next(frame == '[' ? kEofList : kEofObject);
      if (accept_comma) fail_at_next(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      // The container was just opened and isn't empty, so its first item starts here.
      break;
    }
    // Inside an object a key and a colon come before each value, after the opening brace as well
    // as after a comma.
    if (frame == '{') {
      int d = peek();
      if (d == -1) fail_at_next(kEofObject);
      if (d != '"') fail_at_next("key must be a string");
      ++p_;
      ignore_string();
      d = peek();
      if (d == -1) fail_at_next(kEofObject);
      if (d != ':') fail_at_next("expected `:`");
      ++p_;
    }
    enclosing = frame;
  }
}

// Builds a tree by calling itself for each element and member. enter limits how deep that goes, so
// hostile nesting ends in a refusal and not in an exhausted stack.
void Reader::read_any(nlohmann::json& out) {
  const int c = peek();
  switch (c) {
    case -1:
      fail_at_next(kEofValue);
    case 'n':
      ++p_;
      parse_ident("ull");
      out = nullptr;
      return;
    case 't':
      ++p_;
      parse_ident("rue");
      out = true;
      return;
    case 'f':
      ++p_;
      parse_ident("alse");
      out = false;
      return;
    case '-':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      const Number n = parse_number();
      switch (n.kind) {
        case Number::Kind::Unsigned: out = n.u; break;
        case Number::Kind::Signed: out = n.i; break;
        case Number::Kind::Float: out = n.f; break;
      }
      return;
    }
    case '"':
      ++p_;
      // Copied because the view may point into scratch_.
      out = std::string(parse_string());
      return;
    case '[': {
      enter();
      ++p_;
      out = nlohmann::json::array();
      auto& elements = out.get_ref<nlohmann::json::array_t&>();
      bool first = true;
      while (next_element(first)) {
        elements.emplace_back();
        // The reference stays valid during the call, since the list grows only after the element
        // is complete.
        read_any(elements.back());
      }
      end_array();
      return;
    }
    case '{': {
      enter();
      ++p_;
      out = nlohmann::json::object();
      auto& members = out.get_ref<nlohmann::json::object_t&>();
      bool first = true;
      std::string_view key;
      while (next_key(first, key)) {
        // The copy must be made before the value is read, as a string inside the value would
        // overwrite scratch_.
        std::string name(key);
        colon();
        // A repeated key finds the member already there and overwrites it, so the last value wins.
        read_any(members[std::move(name)]);
      }
      end_object();
      return;
    }
    default:
      fail_at_next(kExpectedValue);
  }
}

// Accepts a name either as a plain string or as the only key of an object whose value is null, and
// returns its index in `names`. With the names a and b, both "b" and {"b":null} give 1.
std::size_t Reader::read_variant(std::span<const std::string_view> names) {
  auto variant_name = [&]() -> std::size_t {
    const int c = peek();
    if (c == -1) fail_at_next(kEofValue);
    if (c != '"') fail_invalid_type("variant identifier");
    ++p_;
    const std::string_view text = parse_string();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) return i;
    }
    fail(unknown_variant_message(text, names));
  };
  const int c = peek();
  if (c == '"') return variant_name();
  if (c == -1) fail_at_next(kEofValue);
  if (c != '{') fail_at_next(kExpectedValue);
  enter();
  ++p_;
  const std::size_t index = variant_name();
  colon();
  const int v = peek();
  if (v == -1) fail_at_next(kEofValue);
  if (v != 'n') fail_invalid_type("unit");
  ++p_;
  parse_ident("ull");
  // The object is closed by hand below and not through end_object, so the level taken by enter is
  // given back here.
  ++remaining_depth_;
  const int e = peek();
  if (e == '}') {
    ++p_;
    return index;
  }
  fail(e == -1 ? kEofObject : kExpectedValue);
}

namespace detail {

// The end check runs after the body, so text left over is refused even when the body succeeded.
// Only a Refusal is caught; other exceptions pass through to the caller.
std::optional<ReadError> run_reader(std::string_view text, FunctionRef<void(Reader&)> body) {
  try {
    Reader reader(text);
    body(reader);
    reader.finish();
  } catch (Refusal& refusal) {
    return ReadError{std::move(refusal.message)};
  }
  return std::nullopt;
}

// The same conversion for a body that brings no text of its own: no Reader is made and no end
// check is done.
std::optional<ReadError> run_value(FunctionRef<void()> body) {
  try {
    body();
  } catch (Refusal& refusal) {
    return ReadError{std::move(refusal.message)};
  }
  return std::nullopt;
}

}  // namespace detail

// On a refusal the partly built tree is dropped and only the error is returned.
Result<nlohmann::json, ReadError> parse_value(std::string_view text) {
  nlohmann::json out;
  if (auto error = detail::run_reader(text, [&](Reader& r) { r.read_any(out); })) return zx::fail(std::move(*error));
  return out;
}

}  // namespace zx::json
