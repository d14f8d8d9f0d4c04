/*
 * Turns a JSON reader's English refusal into a Swedish text for the operator. The message is split
 * into its wording and its position; the position becomes a byte offset, and a light scan of the
 * body up to there finds the key being read. The wording's opening words then choose the sentence,
 * with the found value and the expected kind translated separately. Because all this works on
 * message texts, a change in the reader's wording makes a refusal fall through to the general
 * sentence at the end.
 */
#include "api/request_errors.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/ascii.h"

namespace zx::api {
namespace {

struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
};

// The message without its " at line L column C", and that position.
std::string_view split_position(std::string_view message, std::optional<Position>& position) {
  // Searched from the end, because a text quoted from the body may itself contain " at line ".
  const auto at = message.rfind(" at line ");
  if (at == std::string_view::npos) return message;
  const std::string_view tail = message.substr(at + 9);
  const auto column_word = tail.find(" column ");
  if (column_word == std::string_view::npos) return message;
  const auto line = parse_digits<std::size_t>(tail.substr(0, column_word));
  const auto column = parse_digits<std::size_t>(tail.substr(column_word + 8));
  // Unless both numbers parse, the message goes back whole and `position` stays unset.
  if (!line || !column) return message;
  position = Position{*line, *column};
  return message.substr(0, at);
}

std::size_t offset_of(std::string_view body, Position position) {
  std::size_t start = 0;
  for (std::size_t line = 1; line < position.line; ++line) {
    const auto newline = body.find('\n', start);
    if (newline == std::string_view::npos) return body.size();
    start = newline + 1;
  }
  return std::min(body.size(), start + position.column);
}

// The key of the innermost object member that holds `offset` of `body` (a member of an object
// inside a list counts; the list's own key when the object has none yet).
std::string key_at(std::string_view body, std::size_t offset) {
  // One open object or list. `key` is the latest key followed by a colon at that level; a list's
  // stays empty.
  struct Frame {
    bool object;
    std::string key;
  };
  std::vector<Frame> frames;
  std::string last_string;
  bool string_was_last = false;
  for (std::size_t i = 0; i < offset && i < body.size(); ++i) {
    const char c = body[i];
    if (c == '"') {
      std::string text;
      // Runs to the closing quote even when that lies past `offset`, so brackets and colons inside
      // a text never reach the checks below.
      for (++i; i < body.size() && body[i] != '"'; ++i) {
        // Steps over the backslash and keeps the next character as it is, so an escaped quote
        // doesn't end the text.
        if (body[i] == '\\' && i + 1 < body.size()) ++i;
        text += body[i];
      }
      last_string = std::move(text);
      string_was_last = true;
      continue;
    }
    // Skipped before `string_was_last` is cleared, so a key still counts with spaces before its
    // colon.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    // Only a text directly before a colon in an object is a key; a text value leaves the key as it
    // was.
    if (c == ':' && string_was_last && !frames.empty() && frames.back().object) frames.back().key = last_string;
    if (c == '{' || c == '[') frames.push_back({c == '{', {}});
    if ((c == '}' || c == ']') && !frames.empty()) frames.pop_back();
    string_was_last = false;
  }
  // Looks from the inside out. With `{"cameras":[1` open, the list has no key and the answer is
  // `cameras`; once an object in that list has read a key, that key wins.
  for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
    if (!frame->key.empty()) return frame->key;
  }
  return {};
}

// The text between the first pair of backticks after `from`.
std::optional<std::string> quoted(std::string_view text, std::size_t from = 0) {
  const auto open = text.find('`', from);
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = text.find('`', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(open + 1, close - open - 1));
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// What a field of the reader's kind takes, as the operator reads it.
std::string expected_text(std::string_view word) {
  if (word == "u8") return "ett heltal från 0 till 255";
  if (word == "u16") return "ett heltal från 0 till 65535";
  if (word == "u32") return "ett heltal från 0 till 4294967295";
  if (word == "u64") return "ett heltal, 0 eller större";
  // The length limit admits words such as `i32` and keeps out longer ones that merely begin with
  // an i.
  if (starts_with(word, "i") && word.size() <= 3) return "ett heltal";
  if (word == "f32" || word == "f64") return "ett tal";
  if (word == "a string") return "en text";
  if (word == "a boolean") return "ja eller nej (true eller false)";
  if (word == "a sequence") return "en lista";
  if (word == "a map" || starts_with(word, "struct ")) return "ett objekt med fält";
  if (word == "unit") return "inget värde";
  if (word == "string or map" || word == "map with a single key") return "ett av fältets val som text";
  return std::string(word);
}

// At most `most` characters of `text` (UTF-8), and "…" when it was longer: a refused text is
// named by its start.
std::string cut_text(std::string_view text, std::size_t most = 40) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes of a UTF-8 character aren't counted, so `characters` grows once per
    // character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // True at the first byte of the character after the limit, so the cut never splits one. With
    // 40, a text of exactly 40 characters returns whole and one of 41 loses its last.
    if (characters++ == most) return std::string(text.substr(0, i)) + "…";
  }
  return std::string(text);
}

bool in_number(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// The number written in `body` that ends at or just before `offset` (where the reader stopped).
std::string number_before(std::string_view body, std::size_t offset) {
  std::size_t end = std::min(offset, body.size());
  while (end > 0 && !in_number(body[end - 1])) --end;
  while (end < body.size() && in_number(body[end])) ++end;
  // The loops above moved `end` back to the nearest number character, then on to the end of that
  // number. An offset in the middle of `1e309` or one space after it therefore gives the whole
  // number.
  std::size_t start = end;
  while (start > 0 && in_number(body[start - 1])) --start;
  return cut_text(body.substr(start, end - start));
}

// The value the reader found, as the operator reads it.
std::string found_text(std::string_view found) {
  // The kind is checked too, because a refused text can contain backticks of its own.
  if (auto value = quoted(found); value && (starts_with(found, "integer") || starts_with(found, "floating point") ||
                                            starts_with(found, "boolean"))) {
    return *value;
  }
  // Eight characters stand before the text, `string` with a space and the quote, and the closing
  // quote makes nine: `string "2"` has ten, which leaves one.
  if (starts_with(found, "string "))
    return "texten «" + cut_text(found.substr(8, found.size() > 9 ? found.size() - 9 : 0)) + "»";
  if (found == "null") return "ett tomt värde (null)";
  if (found == "map") return "ett objekt";
  if (found == "sequence") return "en lista";
  return std::string(found);
}

std::string named(const std::string& key) { return key.empty() ? std::string() : "«" + key + "»: "; }

}  // namespace

std::string request_error_text(std::string_view body, const json::ReadError& error) {
  std::optional<Position> position;
  const std::string_view message = split_position(error.message, position);
  // Without a position there is no key, and the sentences below leave out the field's name.
  const std::string key = position ? key_at(body, offset_of(body, *position)) : std::string();

  if (starts_with(message, "missing field ")) {
    // The name comes from the message first, since a missing field has no key in the body to find.
    return "«" + quoted(message).value_or(key) + "» saknas – fyll i fältet och försök igen";
  }
  if (starts_with(message, "duplicate field ")) {
    return "«" + quoted(message).value_or(key) + "» står två gånger – skicka fältet en gång";
  }
  if (starts_with(message, "unknown field ")) {
    return "«" + quoted(message).value_or(key) + "» är inget fält här – ta bort det och försök igen";
  }
  if (starts_with(message, "unknown variant ")) {
    const auto expected = message.find(", expected ");
    std::string choices = expected == std::string_view::npos ? std::string() : std::string(message.substr(expected + 11));
    // Leaves a plain list of choices: "one of `a`, `b`" becomes "a, b".
    std::erase(choices, '`');
    if (starts_with(choices, "one of ")) choices.erase(0, 7);
    return named(key) + "«" + quoted(message).value_or("") + "» är inget giltigt val – välj " + choices;
  }
  if (starts_with(message, "invalid value: ") || starts_with(message, "invalid type: ")) {
    const bool value = starts_with(message, "invalid value: ");
    const std::string_view rest = message.substr(value ? 15 : 14);
    // The last match is the reader's own; an earlier one may belong to a text quoted from the
    // body.
    const auto expected = rest.rfind(", expected ");
    const std::string_view found = expected == std::string_view::npos ? rest : rest.substr(0, expected);
    const std::string_view word = expected == std::string_view::npos ? std::string_view() : rest.substr(expected + 11);
    // For "integer `-5`, expected u8" as an invalid value, `found` gives -5 and `word` gives the
    // range 0 to 255.
    return named(key) + found_text(found) + (value ? " ligger utanför det tillåtna" : " passar inte här") + " – ange " +
           expected_text(word);
  }
  if (starts_with(message, "invalid length ")) {
    return named(key) + "fel antal värden i listan – ladda om sidan och försök igen";
  }
  if (message == "number out of range") {
    // This message carries no number, so it is read from the body where the reader stopped.
    const std::string number = position ? number_before(body, offset_of(body, *position)) : std::string();
    if (number.starts_with('-')) return named(key) + number + " är för litet – ange ett större tal";
    return named(key) + (number.empty() ? std::string("talet") : number) + " är för stort – ange ett mindre tal";
  }
  // Anything not recognized above, broken JSON included, ends here with only the position to go
  // by.
  std::string where;
  if (position) where = " (rad " + std::to_string(position->line) + ", kolumn " + std::to_string(position->column) + ")";
  return "begäran kunde inte läsas" + where + " – ladda om sidan och försök igen";
}

http::ApiResponse request_refusal(std::string_view body, const json::ReadError& error) {
  return http::error_response(400, request_error_text(body, error));
}

}  // namespace zx::api
