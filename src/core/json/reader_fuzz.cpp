// libFuzzer target for the strict JSON reader: no input may crash it, every refusal carries a
// position inside the input, and whatever is accepted survives writing and reading again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/writer.h"

namespace {

namespace json = zx::json;

enum class Mode { VersePerLine, RunningText, Columns };
// The JSON names are independent of the enumerator names: "flowing" stands for RunningText, so
// renaming an enumerator leaves the accepted text alone.
auto json_enum(json::Tag<Mode>) {
  return json::enumeration<Mode>(
      {{"verse-per-line", Mode::VersePerLine}, {"flowing", Mode::RunningText}, {"columns", Mode::Columns}});
}

struct Inner {
  std::string id;
  std::optional<std::uint16_t> number;
};
auto json_record(json::Tag<Inner>) {
  return json::record<Inner>("Inner", json::required("id", &Inner::id), json::optional("number", &Inner::number));
}

// Gathers one member per kind of value: integers of several widths and signs, both float sizes,
// text, nested records, a map, an enumeration, a generic value and nested lists. Nearly all are
// optional, so a small input with a single key can already reach one of them.
struct Probe {
  std::optional<std::int32_t> i32;
  std::optional<std::uint8_t> u8;
  std::optional<std::uint64_t> u64;
  std::optional<std::int64_t> i64;
  std::optional<float> f32;
  std::optional<double> f64;
  std::optional<bool> flag;
  std::optional<std::string> text;
  std::vector<Inner> list;
  std::optional<std::map<std::string, std::string>> names;
  std::optional<Mode> mode;
  std::optional<nlohmann::json> any;
  std::optional<std::vector<std::vector<std::uint8_t>>> grid;
};
auto json_record(json::Tag<Probe>) {
  return json::record<Probe>(
      "Probe", json::optional("i32", &Probe::i32), json::optional("u8", &Probe::u8), json::optional("u64", &Probe::u64),
      json::optional("i64", &Probe::i64), json::optional("f32", &Probe::f32), json::optional("f64", &Probe::f64),
      json::optional("flag", &Probe::flag), json::optional("text", &Probe::text),
      json::defaulted("list", &Probe::list), json::optional("names", &Probe::names),
      json::optional("mode", &Probe::mode), json::optional("any", &Probe::any), json::optional("grid", &Probe::grid));
}

// Calls abort instead of assert so that the checks also hold in builds with NDEBUG. libFuzzer
// reports the abort as a crash and keeps the input.
void check(bool ok) {
  if (!ok) std::abort();
}

// "… at line L column C" with L and C inside the input.
void check_position(std::string_view message, std::string_view input) {
  // Searches from the end because a message may quote names from the input, and those could
  // contain the same words.
  const auto at = message.rfind(" at line ");
  check(at != std::string_view::npos);
  const auto column_at = message.find(" column ", at);
  check(column_at != std::string_view::npos);
  const std::size_t line = std::stoul(std::string(message.substr(at + 9, column_at - at - 9)));
  const std::size_t column = std::stoul(std::string(message.substr(column_at + 8)));
  std::size_t lines = 1;
  for (const char c : input) lines += c == '\n' ? 1 : 0;
  check(line >= 1 && line <= lines);
  // A loose upper bound: the column is held against the whole input, not the length of its line.
  // Column 0 is allowed, since empty input reports it.
  check(column <= input.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto value = json::parse_value(input);
  if (value) {
    // Whatever we accept is JSON to others too.
    check(!nlohmann::json::parse(input, nullptr, false).is_discarded());
    const std::string compact = json::write_json(*value);
    const auto again = json::parse_value(compact);
    check(again.has_value());
    // Compares written text instead of values, because nlohmann's equality treats 1 and 1.0, or
    // 0.0 and -0.0, as equal and would hide such a change.
    check(json::write_json(*again) == compact);
    const auto pretty = json::parse_value(json::write_json_pretty(*value));
    check(pretty.has_value() && json::write_json(*pretty) == compact);
    (void)json::read_record_value<Probe>(*value);
  } else {
    check_position(value.error().message, input);
  }

  // Runs on the same bytes whether or not the generic read accepted them.
  const auto probe = json::read_record<Probe>(input);
  if (probe) {
    const std::string written = json::write_record(*probe);
    const auto reread = json::read_record<Probe>(written);
    check(reread.has_value());
    // The comparison starts from the first written text, not from the input, whose spacing and key
    // order may differ. Writing must be stable from then on.
    check(json::write_record(*reread) == written);
  } else {
    check_position(probe.error().message, input);
  }
  return 0;
}
