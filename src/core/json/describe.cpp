#include "core/json/describe.h"

#include "core/json/writer.h"

namespace zx::json {

std::string describe_integer(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string describe_integer(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string describe_float(double value) { return "floating point `" + format_f64(value) + "`"; }

std::string describe_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "string \"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t control = 0xFFFFFFFF;
    if (c < 0x20 || c == 0x7F) {
      control = c;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      control = static_cast<unsigned char>(text[++i]);  // C1 control characters
    }
    if (control == 0xFFFFFFFF) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(c));
      continue;
    }
    switch (control) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case 0: out += "\\0"; break;
      default:
        out += "\\u{";
        if (control >= 0x10) out.push_back(kHex[control >> 4]);
        out.push_back(kHex[control & 0xF]);
        out.push_back('}');
    }
  }
  out.push_back('"');
  return out;
}

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out.append(found).append(", expected ").append(expected);
  return out;
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out.append(found).append(", expected ").append(expected);
  return out;
}

std::string unknown_variant_message(std::string_view text, std::span<const std::string_view> names) {
  std::string out = "unknown variant `";
  out.append(text).append("`, ");
  if (names.empty()) return out + "there are no variants";
  out += "expected ";
  if (names.size() == 1) return out.append("`").append(names[0]).append("`");
  if (names.size() == 2) return out.append("`").append(names[0]).append("` or `").append(names[1]).append("`");
  out += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out.append("`").append(names[i]).append("`");
  }
  return out;
}

std::string struct_with_elements(std::string_view name, std::size_t count) {
  std::string out = "struct ";
  out.append(name).append(" with ").append(std::to_string(count)).append(count == 1 ? " element" : " elements");
  return out;
}

}  // namespace zx::json
