/*
 * Words the reader's refusals in English and turns a finished refusal into Swedish. The builders
 * each put together one message without a position; the reader adds " at line L column C" when it
 * throws. The translation works on that whole text: it cuts off the position, picks a Swedish
 * sentence mostly by the opening words and carries over a name in backquotes. The English wording
 * ties the two halves together, so a message whose opening changes no longer finds its branch.
 */
#include "core/json/describe.h"

#include "core/json/writer.h"

namespace zx::json {
namespace {

// The name between the first pair of backquotes, if any.
std::string quoted_name(std::string_view message) {
  // "unknown variant `x`, expected `a`" gives x. If the opening or the closing backquote is
  // missing, the name is empty.
  const auto open = message.find('`');
  if (open == std::string_view::npos) return {};
  const auto close = message.find('`', open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(message.substr(open + 1, close - open - 1));
}

}  // namespace

std::string swedish_refusal_text(std::string_view message) {
  std::string where;
  if (const auto at = message.rfind(" at line "); at != std::string_view::npos) {
    const std::string_view tail = message.substr(at + 9);
    const auto column = tail.find(" column ");
    if (column != std::string_view::npos) {
      where = " (rad " + std::string(tail.substr(0, column)) + ", kolumn " + std::string(tail.substr(column + 8)) + ")";
      // Cut only when both markers were found; otherwise the message stays whole and no position
      // is shown.
      message = message.substr(0, at);
    }
  }
  const auto starts = [&](std::string_view prefix) { return message.starts_with(prefix); };
  std::string text;
  if (starts("missing field ")) {
    text = "fältet «" + quoted_name(message) + "» saknas";
  } else if (starts("duplicate field ")) {
    text = "fältet «" + quoted_name(message) + "» står två gånger";
  } else if (starts("unknown field ")) {
    text = "«" + quoted_name(message) + "» är inget känt fält";
  } else if (starts("unknown variant ")) {
    text = "«" + quoted_name(message) + "» är inget giltigt val";
  } else if (starts("invalid type: ")) {
    text = "ett värde har fel typ";
  } else if (starts("invalid value: ")) {
    text = "ett värde ligger utanför det tillåtna";
  } else if (starts("invalid length ")) {
    text = "en lista har fel antal värden";
  } else if (starts("trailing comma")) {
    text = "ett kommatecken för mycket";
  } else if (starts("trailing characters")) {
    text = "text efter JSON-värdets slut";
  } else if (starts("EOF while parsing")) {
    text = "texten tar slut mitt i JSON-värdet";
  } else if (starts("expected value") || starts("expected ident")) {
    text = "ett värde väntades";
  } else if (starts("expected `")) {
    // Only the first of several characters is named: "expected `,` or `]`" asks for «,».
    text = "tecknet «" + quoted_name(message) + "» väntades";
  } else if (starts("key must be a string")) {
    text = "en nyckel måste vara en text inom citattecken";
  } else if (message.find("surrogate") != std::string_view::npos || starts("unexpected end of hex escape")) {
    // The reader says "unexpected end" only where a first half of a pair has no second after it.
    text = "en \\u-kod i en text är ett halvt teckenpar (\\uD800–\\uDFFF utan sin andra halva)";
  } else if (message.find("hex escape") != std::string_view::npos) {
    // This branch has to stay after the surrogate one: "lone leading surrogate in hex escape"
    // contains both phrases and would otherwise land here.
    text = "en \\u-kod i en text är ofullständig";
  } else if (starts("invalid escape")) {
    text = "en text har en ogiltig kod efter \\";
  } else if (starts("invalid unicode code point")) {
    text = "en text har en ogiltig teckenkod";
  } else if (starts("control character")) {
    text = "en text har ett styrtecken";
  } else if (starts("invalid number")) {
    text = "ett tal är felskrivet";
  } else if (starts("number out of range")) {
    text = "ett tal är för stort";
  } else if (starts("recursion limit exceeded")) {
    text = "värdena är för djupt nästlade";
  } else {
    text = "texten går inte att läsa";
  }
  return text + where;
}

std::string describe_integer(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string describe_integer(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }

// std::to_string would write 1.0 as 1.000000, hence the writer's own formatting.
std::string describe_float(double value) { return "floating point `" + format_f64(value) + "`"; }

std::string describe_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "string \"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Means that no control character was found. Zero can't serve for that, since NUL is one of
    // them.
    std::uint32_t control = 0xFFFFFFFF;
    if (c < 0x20 || c == 0x7F) {
      control = c;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F are encoded as C2 followed by a byte equal to the code point, so C2 85
      // gives 0x85. Stepping i here takes both bytes as one character.
      control = static_cast<unsigned char>(text[++i]);  // C1 control characters
    }
    if (control == 0xFFFFFFFF) {
      if (c == '"' || c == '\\') out.push_back('\\');
      // Bytes of other multi-byte UTF-8 characters also come this way and pass unchanged.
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

// Zero takes the plural too: "struct Name with 0 elements".
std::string struct_with_elements(std::string_view name, std::size_t count) {
  std::string out = "struct ";
  out.append(name).append(" with ").append(std::to_string(count)).append(count == 1 ? " element" : " elements");
  return out;
}

}  // namespace zx::json
