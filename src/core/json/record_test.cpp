/*
 * Checks how JSON text becomes a struct, how a struct becomes text again, and the exact words and
 * position of a refusal. The test types describe themselves through json_record and json_enum
 * overloads selected by a Tag, and reading and writing take keys, order and defaults from there
 * unless a test passes its own declaration. Text goes through read_record, whose errors end in a
 * line and column; parse_value followed by read_record_value goes through a parsed value, whose
 * errors carry no position. The tests share types and small helpers but no changing state, so they
 * can run in any order.
 */
#include "core/json/record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zx::json {
namespace {

enum class Mode { VersePerLine, RunningText, Columns };
// The Tag parameter is unnamed because only its type matters: it selects the overload. The table's
// order shows up in refusals, which list `verse-per-line`, `flowing`, `columns` in this sequence.
// The word for RunningText is "flowing", so enumerator names cannot stand in for the JSON words.
inline auto json_enum(Tag<Mode>) {
  return enumeration<Mode>({{"verse-per-line", Mode::VersePerLine},
                            {"flowing", Mode::RunningText},
                            {"columns", Mode::Columns}});
}

// Two variants, because the refusal is worded by their number: here "expected `left` or `right`",
// where three give "expected one of" and a list.
enum class Side { Left, Right };
inline auto json_enum(Tag<Side>) { return enumeration<Side>({{"left", Side::Left}, {"right", Side::Right}}); }

// A single variant covers the remaining wording, "expected `it`", with neither "one of" nor "or".
enum class Only { It };
inline auto json_enum(Tag<Only>) { return enumeration<Only>({{"it", Only::It}}); }

// The one-byte member puts the upper limit at 255, so 256 is refused as an invalid value. Equality
// is needed where tests compare a Camera, or a vector of them, as a whole.
struct Camera {
  std::uint8_t camera = 0;
  friend bool operator==(const Camera&, const Camera&) = default;
};
inline auto json_record(Tag<Camera>) { return record<Camera>("Camera", required("camera", &Camera::camera)); }

// Both members may be null or missing in the object form, yet the array form still needs two
// elements: "[null, 4]" is read, while "[1]" is refused with "invalid length 1".
struct Pair {
  std::optional<std::int32_t> delta;
  std::optional<std::int32_t> semitones;
};
inline auto json_record(Tag<Pair>) {
  return record<Pair>("Pair", optional("delta", &Pair::delta), optional("semitones", &Pair::semitones));
}

// One optional field of every value type.
struct Kinds {
  std::optional<std::int32_t> i32;
  std::optional<std::uint8_t> u8;
  std::optional<std::uint16_t> u16;
  std::optional<std::uint32_t> u32;
  std::optional<std::uint64_t> u64;
  std::optional<float> f32;
  std::optional<double> f64;
  std::optional<bool> flag;
  std::optional<std::string> text;
  std::optional<std::vector<std::uint8_t>> list;
  std::optional<std::map<std::string, std::string>> names;
  std::optional<Camera> nested;
  std::optional<Mode> mode;
  std::optional<Side> side;
  std::optional<Only> only;
  std::optional<nlohmann::json> any;
};
// The order of this list, not that of the struct, is the contract: it fixes the slots of the array
// form and the order of written keys. Moving an entry breaks the sixteen-element array in
// BothFormsGiveTheSameRecord.
inline auto json_record(Tag<Kinds>) {
  return record<Kinds>("Kinds", optional("i32", &Kinds::i32), optional("u8", &Kinds::u8),
                       optional("u16", &Kinds::u16), optional("u32", &Kinds::u32), optional("u64", &Kinds::u64),
                       optional("f32", &Kinds::f32), optional("f64", &Kinds::f64), optional("flag", &Kinds::flag),
                       optional("text", &Kinds::text), optional("list", &Kinds::list),
                       optional("names", &Kinds::names), optional("nested", &Kinds::nested),
                       optional("mode", &Kinds::mode), optional("side", &Kinds::side),
                       optional("only", &Kinds::only), optional("any", &Kinds::any));
}

// The starting values for count and on_air differ on purpose from the declared defaults, 7 and
// true, so a test can tell which of the two a missing key received.
struct Defaults {
  std::string name = "start";
  std::optional<std::string> child;
  std::uint32_t count = 0;
  bool on_air = false;
  std::vector<Camera> cameras;
};
// Shows three ways to give a default. With no third argument a missing name reads as "start", the
// struct's own starting value; count takes a fixed value; on_air takes the result of a callable. A
// default stands in for a missing key only: a null for on_air is still refused.
inline auto json_record(Tag<Defaults>) {
  return record<Defaults>("Defaults", defaulted("name", &Defaults::name), defaulted("child", &Defaults::child),
                          defaulted("count", &Defaults::count, 7u),
                          defaulted("on_air", &Defaults::on_air, [] { return true; }),
                          defaulted("cameras", &Defaults::cameras));
}

// A status whose members come and go: first, middle and last may each be left out.
struct Sparse {
  std::optional<std::string> url;
  std::uint32_t count = 0;
  std::optional<std::vector<std::uint8_t>> on_air;
  std::optional<std::int32_t> still_null;
  std::optional<Camera> last;
};
// Mixes two treatments of an empty optional: optional_omitted drops the key, while optional writes
// null. Since count and still_null are always written, the members that vary sit before, between
// and after fixed ones, which is where a misplaced comma would show.
inline auto json_record(Tag<Sparse>) {
  return record<Sparse>("Sparse", optional_omitted("url", &Sparse::url), required("count", &Sparse::count),
                        optional_omitted("on_air", &Sparse::on_air), optional("still_null", &Sparse::still_null),
                        optional_omitted("last", &Sparse::last));
}

// Puts Sparse records inside a list inside a record, so that indentation can be checked at depth
// with keys missing.
struct SparseList {
  std::vector<Sparse> items;
};
inline auto json_record(Tag<SparseList>) {
  return record<SparseList>("SparseList", required("items", &SparseList::items));
}

// Folds both outcomes into one string, so that a table row can expect either an error message or
// the word "accepted". The nesting rows use this to show the last depth that still passes.
template <class T>
std::string refusal(std::string_view text) {
  const auto r = read_record<T>(text);
  return r ? std::string("accepted") : r.error().message;
}

// Balanced brackets with nothing inside: depth 2 gives "[[]]".
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The column counts the bytes taken so far on the line, so empty input fails at column 0 and "{}"
// at column 2. A repeated key is refused before its value is looked at: in
// {"camera":1,"camera":"x"} the second key ends at column 20, and that is the position given, not
// the wrong type after it. A number of the wrong kind is an "invalid type", one out of range an
// "invalid value"; -0 counts as floating point, so u8 refuses it by type.
TEST(ReadRecord, RefusalTextsAndPositions) {
  using Reader = std::string (*)(std::string_view);
  // The nesting rows mark the exact limit. The record's object is level 1, so 126 arrays inside it
  // reach 127 and pass, while 127 reach 128 and fail at column 134: 7 bytes of {"any": plus the
  // 127th bracket. Values under unknown keys are not held to that limit, but must be well-formed:
  // 9 bytes, 100000 brackets and the stray brace give column 100010.
  const struct {
    // A plain function pointer, so each row picks its record type by naming an instantiation of
    // refusal.
    Reader read;
    // Owns its text, because the nesting rows build theirs from temporaries that are gone once the
    // table is initialized. The messages are literals and can stay views.
    std::string in;
    std::string_view message;
  } cases[] = {
      // The record's own shape.
      {refusal<Camera>, "", "EOF while parsing a value at line 1 column 0"},
      {refusal<Camera>, "  \n ", "EOF while parsing a value at line 2 column 1"},
      {refusal<Camera>, "\xEF\xBB\xBF{\"camera\":1}", "expected value at line 1 column 1"},
      {refusal<Camera>, "{}", "missing field `camera` at line 1 column 2"},
      {refusal<Camera>, "{ \"other\": 1 }", "missing field `camera` at line 1 column 14"},
      {refusal<Camera>, "5", "invalid type: integer `5`, expected struct Camera at line 1 column 1"},
      {refusal<Camera>, "\"x\"", "invalid type: string \"x\", expected struct Camera at line 1 column 3"},
      {refusal<Camera>, "null", "invalid type: null, expected struct Camera at line 1 column 4"},
      {refusal<Camera>, "{\"camera\":null}", "invalid type: null, expected u8 at line 1 column 14"},
      {refusal<Camera>, "{\"camera\":256}", "invalid value: integer `256`, expected u8 at line 1 column 13"},
      {refusal<Camera>, "{\"camera\":1,\"camera\":2}", "duplicate field `camera` at line 1 column 20"},
      {refusal<Camera>, "{\"camera\":1,\"camera\":\"x\"}", "duplicate field `camera` at line 1 column 20"},
      {refusal<Camera>, "{\"camera\":1,\"camera\"  :2}", "duplicate field `camera` at line 1 column 20"},
      {refusal<Camera>, "{\"camera\":1}x", "trailing characters at line 1 column 13"},
      {refusal<Camera>, "{\"camera\":1,}", "trailing comma at line 1 column 13"},
      {refusal<Camera>, "{\"camera\":}", "expected value at line 1 column 11"},
      {refusal<Camera>, "{\"camera\" 1}", "expected `:` at line 1 column 11"},
      {refusal<Camera>, "{\"Camera\":1}", "missing field `camera` at line 1 column 12"},
      // Array form.
      {refusal<Camera>, "[]", "invalid length 0, expected struct Camera with 1 element at line 1 column 2"},
      {refusal<Camera>, "[1,2]", "trailing characters at line 1 column 4"},
      {refusal<Camera>, "[1,]", "trailing comma at line 1 column 4"},
      {refusal<Pair>, "[1]", "invalid length 1, expected struct Pair with 2 elements at line 1 column 3"},
      {refusal<Pair>, "[1,2,3]", "trailing characters at line 1 column 6"},
      {refusal<Pair>, "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {refusal<Pair>, "{\"semitones\":2.5}", "invalid type: floating point `2.5`, expected i32 at line 1 column 16"},
      {refusal<Defaults>, "[\"a\",\"b\",1,false,[],5]", "trailing characters at line 1 column 21"},
      {refusal<Defaults>, "{\"on_air\":null}", "invalid type: null, expected a boolean at line 1 column 14"},
      // Value types and their words.
      {refusal<Kinds>, "{\"i32\":1.5}", "invalid type: floating point `1.5`, expected i32 at line 1 column 10"},
      {refusal<Kinds>, "{\"i32\":2147483648}", "invalid value: integer `2147483648`, expected i32 at line 1 column 17"},
      {refusal<Kinds>, "{\"i32\":-2147483649}",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 18"},
      {refusal<Kinds>, "{\"u8\":-1}", "invalid value: integer `-1`, expected u8 at line 1 column 8"},
      {refusal<Kinds>, "{\"u8\":1.0}", "invalid type: floating point `1.0`, expected u8 at line 1 column 9"},
      {refusal<Kinds>, "{\"u8\":-0}", "invalid type: floating point `-0.0`, expected u8 at line 1 column 8"},
      {refusal<Kinds>, "{\"u8\":1e2}", "invalid type: floating point `100.0`, expected u8 at line 1 column 9"},
      {refusal<Kinds>, "{\"u8\":\"5\"}", "invalid type: string \"5\", expected u8 at line 1 column 9"},
      {refusal<Kinds>, "{\"u8\":true}", "invalid type: boolean `true`, expected u8 at line 1 column 10"},
      {refusal<Kinds>, "{\"u8\":\"a\\\"\\\\\\n\\u0001\"}",
       "invalid type: string \"a\\\"\\\\\\n\\u{1}\", expected u8 at line 1 column 21"},
      {refusal<Kinds>, "{\"u16\":65536}", "invalid value: integer `65536`, expected u16 at line 1 column 12"},
      {refusal<Kinds>, "{\"u32\":4294967296}", "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
      {refusal<Kinds>, "{\"u64\":18446744073709551616}",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 27"},
      {refusal<Kinds>, "{\"u64\":-1}", "invalid value: integer `-1`, expected u64 at line 1 column 9"},
      {refusal<Kinds>, "{\"f32\":\"x\"}", "invalid type: string \"x\", expected f32 at line 1 column 10"},
      {refusal<Kinds>, "{\"f64\":[1]}", "invalid type: sequence, expected f64 at line 1 column 7"},
      {refusal<Kinds>, "{\"f64\":1e400}", "number out of range at line 1 column 12"},
      {refusal<Kinds>, "{\"flag\":1}", "invalid type: integer `1`, expected a boolean at line 1 column 9"},
      {refusal<Kinds>, "{\"flag\":tru}", "expected ident at line 1 column 12"},
      {refusal<Kinds>, "{\"text\":{}}", "invalid type: map, expected a string at line 1 column 8"},
      {refusal<Kinds>, "{\"text\":\"\xC3(\"}", "invalid unicode code point at line 1 column 12"},
      {refusal<Kinds>, "{\"list\":{}}", "invalid type: map, expected a sequence at line 1 column 8"},
      {refusal<Kinds>, "{\"list\":[1,256]}", "invalid value: integer `256`, expected u8 at line 1 column 14"},
      {refusal<Kinds>, "{\"list\":[1,]}", "trailing comma at line 1 column 12"},
      {refusal<Kinds>, "{\"names\":[]}", "invalid type: sequence, expected a map at line 1 column 9"},
      {refusal<Kinds>, "{\"names\":{\"1\":5}}", "invalid type: integer `5`, expected a string at line 1 column 15"},
      {refusal<Kinds>, "{\"nested\":5}", "invalid type: integer `5`, expected struct Camera at line 1 column 11"},
      {refusal<Kinds>, "{\"nested\":{}}", "missing field `camera` at line 1 column 12"},
      {refusal<Kinds>, "{\"mode\":\"flow\"}",
       "unknown variant `flow`, expected one of `verse-per-line`, `flowing`, `columns` at line 1 column 14"},
      {refusal<Kinds>, "{\"side\":\"up\"}", "unknown variant `up`, expected `left` or `right` at line 1 column 12"},
      {refusal<Kinds>, "{\"only\":{\"up\":null}}", "unknown variant `up`, expected `it` at line 1 column 13"},
      {refusal<Kinds>, "{\"mode\":5}", "expected value at line 1 column 9"},
      {refusal<Kinds>, "{\"mode\":{\"flowing\":1}}", "invalid type: integer `1`, expected unit at line 1 column 20"},
      {refusal<Kinds>, "{\"mode\":{\"flowing\":null,\"x\":null}}", "expected value at line 1 column 23"},
      {refusal<Kinds>, "{\"mode\":{\"flowing\":null}", "EOF while parsing an object at line 1 column 24"},
      {refusal<Kinds>, "{\"i32\":1,\"i32\":\"x\"}", "duplicate field `i32` at line 1 column 14"},
      // Keys that name no field: skipped, but well-formed.
      {refusal<Kinds>, "{\"other\":[1,]}", "expected value at line 1 column 13"},
      {refusal<Kinds>, "{\"other\":{\"a\":1,}}", "key must be a string at line 1 column 17"},
      {refusal<Kinds>, "{\"other\":{\"a\" 1}}", "expected `:` at line 1 column 15"},
      {refusal<Kinds>, "{\"other\":[1 2]}", "expected `,` or `]` at line 1 column 13"},
      {refusal<Kinds>, "{\"other\":\"\\q\"}", "invalid escape at line 1 column 12"},
      {refusal<Kinds>, "{\"other\":01}", "invalid number at line 1 column 11"},
      {refusal<Kinds>, "{\"other\":[", "EOF while parsing a list at line 1 column 10"},
      // Nesting: the record's own object is the first level.
      {refusal<Kinds>, "{\"any\":" + nested_arrays(126) + "}", "accepted"},
      {refusal<Kinds>, "{\"any\":" + nested_arrays(127) + "}", "recursion limit exceeded at line 1 column 134"},
      {refusal<Kinds>, "{\"other\":" + nested_arrays(500) + "}", "accepted"},
      {refusal<Kinds>, "{\"other\":" + std::string(100000, '[') + "}", "expected value at line 1 column 100010"},
  };
  for (const auto& c : cases) {
    // Cut to 60 characters because one input is over 100,000 brackets long, which would flood a
    // failure report.
    SCOPED_TRACE(::testing::PrintToString(c.in.substr(0, 60)));
    EXPECT_EQ(c.read(c.in), c.message);
  }
}

// The object form lists the keys in reverse of the declaration and adds an unknown one, while the
// array form must follow the declared order. The two texts also swap notations: nested is [3] in
// one and {"camera": 3} in the other, and side is {"right": null} against "right".
TEST(ReadRecord, BothFormsGiveTheSameRecord) {
  // The key "1" appears twice inside names and the later "Sång" wins, so a map is more lenient
  // than a record, which refuses a repeated field.
  const auto object = read_record<Kinds>(
      " {\"any\": {\"b\": [1]}, \"only\": \"it\", \"side\": {\"right\": null}, \"mode\": \"flowing\","
      " \"nested\": [3], \"names\": {\"1\": \"Tal\", \"1\": \"Sång\"}, \"list\": [1, 2], \"text\": \"h\\u00e5j\","
      " \"flag\": false, \"f64\": -0, \"f32\": 0.1, \"u64\": 18446744073709551615, \"u32\": 4294967295,"
      " \"u16\": 65535, \"u8\": 255, \"i32\": -2147483648, \"unknown\": {\"x\": [null, {}]}}\n");
  // ASSERT rather than EXPECT: the lines below dereference the result, so the test has to stop
  // here if reading failed.
  ASSERT_TRUE(object) << object.error().message;
  const auto array = read_record<Kinds>(
      "[-2147483648, 255, 65535, 4294967295, 18446744073709551615, 0.1, -0, false, \"h\\u00e5j\", [1, 2],"
      " {\"1\": \"Sång\"}, {\"camera\": 3}, {\"flowing\": null}, \"right\", {\"it\": null}, {\"b\": [1]}]");
  ASSERT_TRUE(array) << array.error().message;
  // Pointers let one set of checks run over both results without copying them. Comparing an
  // optional with a plain value fails when the optional is empty, so a lost field shows up as a
  // failed check.
  for (const auto* k : {&*object, &*array}) {
    EXPECT_EQ(k->i32, -2147483648);
    EXPECT_EQ(k->u8, 255);
    EXPECT_EQ(k->u64, 18446744073709551615ULL);
    EXPECT_EQ(k->f32, 0.1f);
    // Tests the sign bit because -0.0 == 0.0 holds, so an equality check would not notice a lost
    // sign.
    EXPECT_TRUE(std::signbit(k->f64.value()));
    EXPECT_EQ(k->text, "håj");
    EXPECT_EQ(k->list, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(k->names, (std::map<std::string, std::string>{{"1", "Sång"}}));
    EXPECT_EQ(k->nested, Camera{3});
    EXPECT_EQ(k->mode, Mode::RunningText);
    EXPECT_EQ(k->side, Side::Right);
    EXPECT_EQ(k->only, Only::It);
    EXPECT_EQ(write_json(k->any.value()), R"({"b":[1]})");
  }
  // The keys came in reversed, yet they are written in declared order and the unknown one is gone.
  // The float is written as 0.1, not with the extra digits it has when widened to double, and
  // negative zero as -0.0, which keeps both its sign and its floating-point form.
  EXPECT_EQ(write_record(*object),
            R"({"i32":-2147483648,"u8":255,"u16":65535,"u32":4294967295,"u64":18446744073709551615,"f32":0.1,)"
            R"("f64":-0.0,"flag":false,"text":"håj","list":[1,2],"names":{"1":"Sång"},"nested":{"camera":3},)"
            R"("mode":"flowing","side":"right","only":"it","any":{"b":[1]}})");
}

TEST(ReadRecord, AbsenceRules) {
  // One field is null and another has no key at all in the loops of other tests; here null alone
  // must leave an optional empty, for a number as well as for an enum.
  const auto none = read_record<Kinds>("{\"i32\": null, \"mode\": null}");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->i32);
  EXPECT_FALSE(none->mode);
  // A plain optional keeps its key when empty, so a reader of the output sees every field of the
  // record.
  EXPECT_EQ(write_record(Pair{}), R"({"delta":null,"semitones":null})");

  const auto pair = read_record<Pair>("[null, 4]");
  ASSERT_TRUE(pair);
  EXPECT_FALSE(pair->delta);
  EXPECT_EQ(pair->semitones, 4);

  // Four ways of leaving values out that must give the same record. An array may stop early
  // because the fields after its end have defaults, and child accepts null because it is an
  // optional.
  for (const std::string_view text : {"{}", "[]", "{\"child\": null}", "[\"start\", null]"}) {
    SCOPED_TRACE(text);
    const auto d = read_record<Defaults>(text);
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(d->name, "start");
    EXPECT_FALSE(d->child);
    // The declared default, not the 0 that the struct starts with.
    EXPECT_EQ(d->count, 7u);
    EXPECT_TRUE(d->on_air);
    EXPECT_TRUE(d->cameras.empty());
  }
  // Supplies all five fields, with values that differ from the defaults, and mixes both record
  // forms within one list: [1] and {"camera": 2} each become a Camera. The text "12" stays a
  // string and is not turned into a number.
  const auto given = read_record<Defaults>("[\"namn\", \"12\", 3, false, [[1], {\"camera\": 2}]]");
  ASSERT_TRUE(given) << given.error().message;
  EXPECT_EQ(given->child, "12");
  EXPECT_EQ(given->count, 3u);
  EXPECT_FALSE(given->on_air);
  EXPECT_EQ(given->cameras, (std::vector<Camera>{{1}, {2}}));
  EXPECT_EQ(write_record(*given, JsonStyle::Pretty),
            "{\n  \"name\": \"namn\",\n  \"child\": \"12\",\n  \"count\": 3,\n  \"on_air\": false,\n"
            "  \"cameras\": [\n    {\n      \"camera\": 1\n    },\n    {\n      \"camera\": 2\n    }\n  ]\n}");
}

// A character is no number: a record that held one would write a letter as its code.
template <class T>
constexpr bool kWritable = requires(JsonWriter& w, const T& v) {
  // Asks only whether the call is valid, without running it. An invalid call makes the constant
  // false instead of stopping the build, so the refused types can be asserted as well.
  Codec<T>::write(w, v);
};
// The one-byte integers must stay writable although plain char is not. This works because signed
// char, unsigned char and char are three distinct types.
static_assert(kWritable<std::uint8_t> && kWritable<std::int8_t> && kWritable<std::uint64_t>);
static_assert(!kWritable<char> && !kWritable<char8_t> && !kWritable<char16_t> && !kWritable<char32_t> &&
              !kWritable<wchar_t>);

// "Empty" here means an optional without a value, not an empty value: "on_air":[] and "url":"" are
// both written. The third row therefore spells out std::vector<std::uint8_t>{}, since a bare {}
// would make an empty optional and the key would vanish.
TEST(WriteRecord, OmittedFieldsLeaveTheirKeyOutWhenEmpty) {
  const struct {
    Sparse in;
    std::string_view compact;
  } cases[] = {
      {{}, R"({"count":0,"still_null":null})"},
      {{"rtmp://a", 1, {}, {}, {}}, R"({"url":"rtmp://a","count":1,"still_null":null})"},
      {{{}, 2, std::vector<std::uint8_t>{}, 5, {}}, R"({"count":2,"on_air":[],"still_null":5})"},
      {{{}, 3, std::vector<std::uint8_t>{1, 3}, {}, Camera{2}},
       R"({"count":3,"on_air":[1,3],"still_null":null,"last":{"camera":2}})"},
      {{"", 4, {}, {}, Camera{1}}, R"({"url":"","count":4,"still_null":null,"last":{"camera":1}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compact);
    EXPECT_EQ(write_record(c.in), c.compact);
    // What is written reads back as the same record.
    const auto back = read_record<Sparse>(c.compact);
    ASSERT_TRUE(back) << back.error().message;
    // Compares the text once more because Sparse has no equality operator; with the expected text
    // equal both times, the round trip lost nothing that gets written.
    EXPECT_EQ(write_record(*back), c.compact);
  }
  // Separators and indentation hold when the first and the last member are left out.
  EXPECT_EQ(write_record(SparseList{{Sparse{}, Sparse{"x", 1, {}, {}, {}}}}, JsonStyle::Pretty),
            "{\n  \"items\": [\n    {\n      \"count\": 0,\n      \"still_null\": null\n    },\n"
            "    {\n      \"url\": \"x\",\n      \"count\": 1,\n      \"still_null\": null\n    }\n  ]\n}");
}

// A file that names only what is set: empty lists, false, zero and "" are left out and read back.
struct Named {
  std::string title;
  std::vector<std::string> tags;
  bool pinned = false;
  std::uint32_t plays = 0;
  std::string note;
  std::map<std::string, std::string> extra;
  // An optional under defaulted_omitted is left out when it holds no value; a Camera with any
  // number in it is written.
  std::optional<Camera> camera;
};
// Unlike optional_omitted, defaulted_omitted looks at the value itself: false, 0, "" and empty
// containers drop their key. The reader gets the same values back from the missing keys, so
// nothing is lost. Only title is sure to be written.
inline auto json_record(Tag<Named>) {
  return record<Named>("Named", required("title", &Named::title), defaulted_omitted("tags", &Named::tags),
                       defaulted_omitted("pinned", &Named::pinned), defaulted_omitted("plays", &Named::plays),
                       defaulted_omitted("note", &Named::note), defaulted_omitted("extra", &Named::extra),
                       defaulted_omitted("camera", &Named::camera));
}

TEST(WriteRecord, DefaultedOmittedFieldsLeaveTheirKeyOutWhenEmpty) {
  // The last row separates an empty list from a list of one empty string: {""} has one element, so
  // "tags":[""] is written, while the empty note beside it is left out.
  const struct {
    Named in;
    std::string_view compact;
  } cases[] = {
      {{"a", {}, false, 0, "", {}, {}}, R"({"title":"a"})"},
      {{"b", {"x", "y"}, true, 3, "n", {{"k", "v"}}, Camera{2}},
       R"({"title":"b","tags":["x","y"],"pinned":true,"plays":3,"note":"n","extra":{"k":"v"},"camera":{"camera":2}})"},
      {{"c", {""}, false, 1, "", {}, {}}, R"({"title":"c","tags":[""],"plays":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compact);
    EXPECT_EQ(write_record(c.in), c.compact);
    const auto back = read_record<Named>(c.compact);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(write_record(*back), c.compact);
  }
  // Written out in full (null, [], false) it reads as the same record; the array form may end early.
  for (const std::string_view text : {R"({"title":"a","tags":[],"pinned":false,"plays":0,"note":"","camera":null})",
                                      R"(["a"])", R"(["a", [], false])"}) {
    SCOPED_TRACE(text);
    const auto r = read_record<Named>(text);
    ASSERT_TRUE(r) << r.error().message;
    // Whichever long form came in, the short one goes out, so reading and rewriting a text can
    // shorten it without changing the record.
    EXPECT_EQ(write_record(*r), R"({"title":"a"})");
  }
  // A missing pinned means false, but an explicit null does not: the field is a plain bool. The
  // null given for camera above is accepted because that member is an optional.
  EXPECT_EQ(refusal<Named>(R"({"title":"a","pinned":null})"),
            "invalid type: null, expected a boolean at line 1 column 26");
}

// A written form that borrows its texts and lists from the record it stands for.
struct Borrowed {
  std::string_view title;
  std::span<const std::string> tags;
  std::span<const Camera> cameras;
  std::string_view note;
};
// A required view is written even when empty, as "" or [], while the defaulted_omitted ones drop
// their key, by the same rule as for owning strings and vectors.
inline auto json_record(Tag<Borrowed>) {
  return record<Borrowed>("Borrowed", required("title", &Borrowed::title), required("tags", &Borrowed::tags),
                          defaulted_omitted("cameras", &Borrowed::cameras), defaulted_omitted("note", &Borrowed::note));
}

TEST(WriteRecord, BorrowedTextsAndListsAreWrittenAsTheirOwn) {
  // Declared before the table because its rows point into these two vectors. The quote inside
  // "a\"b" checks that borrowed text is escaped too.
  const std::vector<std::string> tags = {"a\"b", ""};
  const std::vector<Camera> cameras = {{1}, {255}};
  // The last row borrows just the first of the two tags, so the written list must follow the
  // length of the span and not that of the vector behind it.
  const struct {
    Borrowed in;
    std::string_view compact;
  } cases[] = {
      {{}, R"({"title":"","tags":[]})"},
      {{"t\n", tags, cameras, "n"},
       R"({"title":"t\n","tags":["a\"b",""],"cameras":[{"camera":1},{"camera":255}],"note":"n"})"},
      {{"x", std::span<const std::string>(tags).first(1), {}, ""}, R"({"title":"x","tags":["a\"b"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compact);
    EXPECT_EQ(write_record(c.in), c.compact);
  }
  EXPECT_EQ(write_record(std::string_view("\x01")), R"("\u0001")");
}

// On reading, a missing key and a null both leave the field empty. The array form is stricter: an
// omitted field still takes up its slot, so five elements are needed and "[null, 1]" is refused,
// where a record with defaults could have ended early.
TEST(ReadRecord, OmittedFieldsReadAsOptional) {
  for (const std::string_view text : {R"({"count":1})", R"({"url":null,"count":1,"on_air":null,"last":null})",
                                      "[null, 1, null, null, null]"}) {
    SCOPED_TRACE(text);
    const auto r = read_record<Sparse>(text);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(r->url);
    EXPECT_FALSE(r->on_air);
    EXPECT_FALSE(r->last);
  }
  EXPECT_EQ(refusal<Sparse>("[null, 1]"),
            "invalid length 2, expected struct Sparse with 5 elements at line 1 column 9");
  EXPECT_EQ(refusal<Sparse>(R"({"count":1,"url":5})"),
            "invalid type: integer `5`, expected a string at line 1 column 18");
  // Repeats the check by way of a parsed value, where the null on_air and the missing last must
  // behave just as they do when read from text.
  const auto v = parse_value(R"({"count":1,"url":"u","on_air":null})");
  ASSERT_TRUE(v);
  const auto r = read_record_value<Sparse>(*v);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->url, "u");
  EXPECT_FALSE(r->on_air);
}

TEST(ReadRecord, AnotherDeclarationOfTheSameStruct) {
  // A declaration passed as an argument takes the place of the one json_record returns for Camera.
  // The key and the name in messages come from it, while the value lands in the same member.
  const auto strict = record<Camera>("Kamera", required("kamera", &Camera::camera));
  EXPECT_EQ(read_record("{}", strict).error().message, "missing field `kamera` at line 1 column 2");
  EXPECT_EQ(read_record("{\"kamera\": 2}", strict).value(), Camera{2});
  EXPECT_EQ(write_record(Camera{2}, strict), R"({"kamera":2})");
}

// Wording differs from the text route where the parsed value is already complete. An array that is
// too long is reported by its length instead of as trailing characters, and an enum given as 5 is
// an "invalid type" instead of "expected value".
TEST(ReadRecordValue, ParsedValueRules) {
  const struct {
    std::string_view json;
    // Lambdas without captures convert to this pointer type, so each row fixes its own record
    // type. They take error() without looking first, so a row here must hold an input that is
    // refused.
    std::string (*read)(const nlohmann::json&);
    std::string_view message;
  } cases[] = {
      {"[1,2,3]", [](const nlohmann::json& v) { return read_record_value<Pair>(v).error().message; },
       "invalid length 3, expected fewer elements in array"},
      {"[1]", [](const nlohmann::json& v) { return read_record_value<Pair>(v).error().message; },
       "invalid length 1, expected struct Pair with 2 elements"},
      {"{}", [](const nlohmann::json& v) { return read_record_value<Camera>(v).error().message; },
       "missing field `camera`"},
      {"{\"camera\":256}", [](const nlohmann::json& v) { return read_record_value<Camera>(v).error().message; },
       "invalid value: integer `256`, expected u8"},
      {"{\"camera\":-1}", [](const nlohmann::json& v) { return read_record_value<Camera>(v).error().message; },
       "invalid value: integer `-1`, expected u8"},
      {"{\"camera\":1.0}", [](const nlohmann::json& v) { return read_record_value<Camera>(v).error().message; },
       "invalid type: floating point `1.0`, expected u8"},
      {"5", [](const nlohmann::json& v) { return read_record_value<Camera>(v).error().message; },
       "invalid type: integer `5`, expected struct Camera"},
      // Members are visited in byte order: "i32" before "u8".
      {"{\"u8\":\"x\",\"i32\":\"y\"}",
       [](const nlohmann::json& v) { return read_record_value<Kinds>(v).error().message; },
       "invalid type: string \"y\", expected i32"},
      {"{\"mode\":{\"flowing\":null,\"columns\":null}}",
       [](const nlohmann::json& v) { return read_record_value<Kinds>(v).error().message; },
       "invalid value: map, expected map with a single key"},
      {"{\"mode\":5}", [](const nlohmann::json& v) { return read_record_value<Kinds>(v).error().message; },
       "invalid type: integer `5`, expected string or map"},
      {"{\"mode\":\"flow\"}", [](const nlohmann::json& v) { return read_record_value<Kinds>(v).error().message; },
       "unknown variant `flow`, expected one of `verse-per-line`, `flowing`, `columns`"},
      {"{\"names\":{\"1\":2}}", [](const nlohmann::json& v) { return read_record_value<Kinds>(v).error().message; },
       "invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto v = parse_value(c.json);
    // The text itself must parse; the refusal under test comes from the conversion that follows.
    ASSERT_TRUE(v);
    EXPECT_EQ(c.read(*v), c.message);
  }

  // A repeated key in the text keeps its last value; numbers convert where the field is a float.
  const auto v = parse_value(R"({"i32":1,"i32":2,"f32":5,"f64":-3,"mode":{"columns":null},"nested":[4]})");
  ASSERT_TRUE(v);
  const auto k = read_record_value<Kinds>(*v);
  ASSERT_TRUE(k) << k.error().message;
  // The same repetition is refused by read_record with "duplicate field `i32`". Here the parser
  // has already merged the two entries before the record is read.
  EXPECT_EQ(k->i32, 2);
  EXPECT_EQ(k->f32, 5.0f);
  EXPECT_EQ(k->f64, -3.0);
  EXPECT_EQ(k->mode, Mode::Columns);
  EXPECT_EQ(k->nested, Camera{4});
  // Values built in code: a positive signed integer counts as an integer like any other.
  EXPECT_EQ(read_record_value<Camera>(nlohmann::json{{"camera", 3}}).value(), Camera{3});
  // An empty array built in code also ends early, so count gets the declared 7.
  EXPECT_EQ(read_record_value<Defaults>(nlohmann::json::array()).value().count, 7u);
}

// A record, and one that extends its declaration with members of its own, written sorted.
struct Counts {
  std::uint32_t songs = 0;
  std::string summary;
  std::optional<std::string> note;
  friend bool operator==(const Counts&, const Counts&) = default;
};
// No name is passed as first argument, so messages use the name of the type.
inline auto json_record(Tag<Counts>) {
  return record<Counts>(required("songs", &Counts::songs), required("summary", &Counts::summary),
                        optional_omitted("note", &Counts::note));
}

// Inherits the members of Counts, so its declaration can reuse the base's fields instead of naming
// them again.
struct AfterImport : Counts {
  bool replaced = false;
  Camera camera;
  friend bool operator==(const AfterImport&, const AfterImport&) = default;
};
// The arguments are not in key order; sorted_record puts them in it, base fields included: camera,
// note, replaced, songs, summary. That is also the slot order of the array form, so a new key can
// shift the slots after it.
inline auto json_record(Tag<AfterImport>) {
  return sorted_record<AfterImport>(required("replaced", &AfterImport::replaced), fields_of<Counts>(),
                                    required("camera", &AfterImport::camera));
}

// Leaves note empty, so the sorted output starts without that key and the array form needs a null
// in its second slot.
AfterImport after_import() {
  AfterImport a;
  a.songs = 3;
  a.summary = "S";
  a.replaced = true;
  a.camera = {2};
  return a;
}

TEST(WriteRecord, ASortedRecordWritesItsOwnAndItsBasesKeysInByteOrder) {
  AfterImport a = after_import();
  EXPECT_EQ(write_record(a), R"({"camera":{"camera":2},"replaced":true,"songs":3,"summary":"S"})");
  // Setting note makes a key from the base appear between two of the derived type's own, which
  // shows that the fields are sorted together and not group by group.
  a.note = "n";
  EXPECT_EQ(write_record(a), R"({"camera":{"camera":2},"note":"n","replaced":true,"songs":3,"summary":"S"})");
  EXPECT_EQ(write_record(a, JsonStyle::Pretty),
            "{\n  \"camera\": {\n    \"camera\": 2\n  },\n  \"note\": \"n\",\n  \"replaced\": true,\n"
            "  \"songs\": 3,\n  \"summary\": \"S\"\n}");
  // The base alone keeps its declared order; a writer that sorts sorts every record it writes.
  const Counts& base = a;
  // The declaration follows the static type, here Counts, so camera and replaced are not written
  // although the object has them.
  EXPECT_EQ(write_record(base), R"({"songs":3,"summary":"S","note":"n"})");
  EXPECT_EQ(write_record(base, JsonStyle::Compact, KeyOrder::Sorted), R"({"note":"n","songs":3,"summary":"S"})");
  // The requested order also reaches records inside a list, not just one at the top.
  EXPECT_EQ(write_record(std::vector<Counts>{base}, JsonStyle::Compact, KeyOrder::Sorted),
            R"([{"note":"n","songs":3,"summary":"S"}])");
}

// Keys are read in any order; the array form takes the fields in byte order of their keys too.
TEST(ReadRecord, ASortedRecordTakesItsArrayFormInByteOrder) {
  const AfterImport expected = after_import();
  EXPECT_EQ(read_record<AfterImport>(R"({"summary":"S","songs":3,"replaced":true,"camera":[2]})").value(), expected);
  // The slots are camera, note, replaced, songs and summary. The null fills the place of the empty
  // note; without it, true would land in note's slot.
  EXPECT_EQ(read_record<AfterImport>(R"([[2],null,true,3,"S"])").value(), expected);
  const auto parsed = parse_value(R"([[2],null,true,3,"S"])");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(read_record_value<AfterImport>(*parsed).value(), expected);
  EXPECT_EQ(read_record<AfterImport>(R"([[2],null])").error().message,
            "invalid length 2, expected struct AfterImport with 5 elements at line 1 column 10");
  // A required field of the base stays required in the extended record, and its absence is
  // reported at the closing brace, column 44.
  EXPECT_EQ(read_record<AfterImport>(R"({"summary":"S","replaced":true,"camera":[2]})").error().message,
            "missing field `songs` at line 1 column 44");
  EXPECT_EQ(write_record(read_record<AfterImport>(write_record(expected)).value()), write_record(expected));
}

// A declaration without a name takes its type's.
TEST(ReadRecord, ARecordWithoutANameIsNamedAsItsType) {
  // The name is the bare type name, without the enclosing namespaces.
  EXPECT_EQ(Codec<Counts>::decl().name, "Counts");
  EXPECT_EQ(Codec<AfterImport>::decl().name, "AfterImport");
  EXPECT_EQ(read_record<Counts>("5").error().message,
            "invalid type: integer `5`, expected struct Counts at line 1 column 1");
}

}  // namespace
}  // namespace zx::json
