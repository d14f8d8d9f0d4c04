#pragma once
// Typed records read from JSON by declaration, and written back in declared order or in byte
// order of their keys.
//
// Declare a record once, right after its struct, in the struct's namespace (found by ADL):
//
//   struct CutIn { std::uint8_t camera = 0; };
//   inline auto json_record(zx::json::Tag<CutIn>) {
//     return zx::json::record<CutIn>(zx::json::required("camera", &CutIn::camera));
//   }
//   auto in = zx::json::read_record<CutIn>(body);          // Result<CutIn, ReadError>
//   // "{}" -> "missing field `camera` at line 1 column 2"
//   std::string text = zx::json::write_record(in.value());  // {"camera":3}
//
// A record is named as its type ("CutIn", for refusals such as "expected struct CutIn"), or by a
// name given first: record<CutIn>("Kamera", ...). sorted_record<T>(...) declares one whose keys are
// written, and whose array form is taken, in ascending byte order of the keys, whatever order the
// fields are declared in. A record that extends another takes the other's whole declaration among
// its fields and adds its own:
//
//   struct AfterDelete : Overview { std::string deleted; };
//   inline auto json_record(zx::json::Tag<AfterDelete>) {
//     return zx::json::sorted_record<AfterDelete>(zx::json::fields_of<Overview>(),
//                                                 zx::json::required("deleted", &AfterDelete::deleted));
//   }
//
// Fields, in declared order (the order of the array form and of the writer, unless sorted):
//   required("key", &R::m)            absent: "missing field `key`"; null refused
//   optional("key", &R::m)            m is std::optional<V>; absent or null: no value; the array
//                                     form still needs its element. Written as null when empty.
//   optional_omitted("key", &R::m)    read as optional; the writer leaves the key out when m has
//                                     no value (statuses whose members come and go)
//   defaulted("key", &R::m)           absent: m keeps the value R{} gives it
//   defaulted("key", &R::m, value)    absent: m = value; `value` may also be a callable that
//                                     builds the default each time. If m is std::optional<V>,
//                                     null is accepted too (no value); otherwise null is refused.
//   defaulted_omitted("key", &R::m)   read as defaulted (absent: R{}'s value); the writer leaves
//                                     the key out when m is empty: false, 0, "", an empty list or
//                                     map, no value (files that only name what is set)
//
// Field types: bool; std::string; std::uint8_t .. std::uint64_t, std::int8_t .. std::int64_t
// ("u8".."u64", "i8".."i64"); float ("f32"); double ("f64"); std::optional<V>; std::vector<V>
// ("a sequence"); std::map<std::string, V> ("a map"; object form only; a repeated key keeps its
// later value); nlohmann::json (any value); another declared record ("struct Name"); and
// enumerations named by text:
//
//   enum class DisplayMode { VersePerLine, RunningText, Columns };
//   inline auto json_enum(zx::json::Tag<DisplayMode>) {
//     return zx::json::enumeration<DisplayMode>({{"verse-per-line", DisplayMode::VersePerLine},
//                                                {"flowing", DisplayMode::RunningText},
//                                                {"columns", DisplayMode::Columns}});
//   }
//   // accepts "flowing" or {"flowing": null}; writes "flowing"
//
// Written only: std::string_view (as a text) and std::span<const V> (as a sequence), for a written
// form that borrows what it writes from the record it stands for instead of copying it; a record
// with such a field cannot be read.
//
// Any other type can take part by specialising zx::json::Codec<T> with the three functions
// read(Reader&, T&), from_value(const nlohmann::json&, T&) and write(JsonWriter&, const T&).
//
// Reading functions (T is any field type, typically a record):
//   read_record<T>(text) / read_json<T>(text)          strict text, refusals with positions
//   read_record_value<T>(value) / read_json_value<T>(value)
//       from an already parsed value: members in byte order, no duplicates, no positions, and an
//       array longer than the record: "invalid length <n>, expected fewer elements in array"
//   read_record<T>(text, declaration) and read_record_value<T>(value, declaration) use another
//   declaration of the same struct (for example a file form and a request form). Its fields may
//   be members of a base of T, for a T that reads one of them into a member of its own.
//   read_record_into(text, declaration, out) reads into a T the caller has prepared; members no
//   field sets keep their values. Gives the refusal, if any.
// Writing: write_record(value[, JsonStyle[, KeyOrder]]) or write_record(JsonWriter&, value);
// optional fields without a value are written as null, optional_omitted fields without a value not
// at all. KeyOrder::Sorted (or a JsonWriter made with it) writes every record, nested ones too, with
// its keys in byte order: one declaration serves a file in declared order and a reply in byte order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json/describe.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/result.h"

namespace zx::json {

template <class T>
struct Tag {};

// How a field is read when its key is absent (and, for Omitted and DefaultedOmitted, written when
// it is empty).
enum class Absence { Required, Optional, Omitted, Defaulted, DefaultedOmitted };

constexpr bool takes_default(Absence rule) { return rule == Absence::Defaulted || rule == Absence::DefaultedOmitted; }

struct NoDefault {};

template <class R, class M, class D = NoDefault>
struct Field {
  std::string_view key;
  M R::*member;
  Absence rule;
  D fallback;
};

template <class R, class M>
constexpr Field<R, M> required(std::string_view key, M R::*member) {
  return {key, member, Absence::Required, {}};
}

template <class R, class M>
constexpr Field<R, std::optional<M>> optional(std::string_view key, std::optional<M> R::*member) {
  return {key, member, Absence::Optional, {}};
}

template <class R, class M>
constexpr Field<R, std::optional<M>> optional_omitted(std::string_view key, std::optional<M> R::*member) {
  return {key, member, Absence::Omitted, {}};
}

template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member) {
  return {key, member, Absence::Defaulted, {}};
}

template <class R, class M, class D>
constexpr Field<R, M, D> defaulted(std::string_view key, M R::*member, D fallback) {
  return {key, member, Absence::Defaulted, std::move(fallback)};
}

template <class R, class M>
constexpr Field<R, M> defaulted_omitted(std::string_view key, M R::*member) {
  return {key, member, Absence::DefaultedOmitted, {}};
}

template <class R, class... F>
struct RecordDecl {
  using Record = R;
  std::string_view name;
  std::tuple<F...> fields;
  KeyOrder order = KeyOrder::Declared;
  // Indexes into `fields` in ascending byte order of their keys.
  std::array<std::size_t, sizeof...(F)> by_key{};

  // The field at `position` of the array form and of the written form.
  constexpr std::size_t at(std::size_t position) const {
    return order == KeyOrder::Sorted ? by_key[position] : position;
  }
};

// The fields of another record's declaration, for a record that extends that record.
template <class... F>
struct InheritedFields {
  std::tuple<F...> fields;
};

template <class Base>
auto fields_of() {
  return std::apply(
      [](const auto&... field) { return InheritedFields<std::remove_cvref_t<decltype(field)>...>{{field...}}; },
      json_record(Tag<Base>{}).fields);
}

namespace detail {

template <class R, class M, class D>
constexpr std::tuple<Field<R, M, D>> as_fields(Field<R, M, D> field) {
  return {std::move(field)};
}

template <class... F>
constexpr std::tuple<F...> as_fields(InheritedFields<F...> inherited) {
  return std::move(inherited.fields);
}

template <class R, class Fields>
struct DeclOf;
template <class R, class... F>
struct DeclOf<R, std::tuple<F...>> {
  using type = RecordDecl<R, F...>;
};

template <class R, class... Parts>
constexpr auto make_record(std::string_view name, KeyOrder order, Parts... parts) {
  auto fields = std::tuple_cat(as_fields(std::move(parts))...);
  using Decl = typename DeclOf<R, decltype(fields)>::type;
  constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
  const auto keys = std::apply([](const auto&... f) { return std::array<std::string_view, n>{f.key...}; }, fields);
  Decl out{name, std::move(fields), order, {}};
  for (std::size_t i = 0; i < n; ++i) {  // a stable insertion sort: declarations are short
    std::size_t j = i;
    for (; j > 0 && keys[i] < keys[out.by_key[j - 1]]; --j) out.by_key[j] = out.by_key[j - 1];
    out.by_key[j] = i;
  }
  return out;
}

// The unqualified name of T as the compiler spells it ("SongBody" for zx::songs::SongBody).
template <class T>
constexpr std::string_view type_name() {
  constexpr std::string_view full = __PRETTY_FUNCTION__;
  constexpr std::size_t begin = full.find("T = ") + 4;
  constexpr std::size_t end = full.find_first_of(";]", begin);
  constexpr std::string_view spelled = full.substr(begin, end - begin);
  constexpr std::string_view plain = spelled.substr(0, spelled.find('<'));
  constexpr std::size_t colons = plain.rfind("::");
  return colons == std::string_view::npos ? spelled : spelled.substr(colons + 2);
}

template <class P>
concept FieldPart = !std::is_convertible_v<P, std::string_view>;

}  // namespace detail

// A record named `name` whose fields are written in declared order.
template <class R, class... Parts>
constexpr auto record(std::string_view name, Parts... parts) {
  return detail::make_record<R>(name, KeyOrder::Declared, std::move(parts)...);
}

// A record named as its type is ("SongBody" for zx::songs::SongBody).
template <class R, detail::FieldPart... Parts>
constexpr auto record(Parts... parts) {
  return detail::make_record<R>(detail::type_name<R>(), KeyOrder::Declared, std::move(parts)...);
}

// A record whose fields are written, and take their places in the array form, in ascending byte
// order of their keys, whatever order they are declared in.
template <class R, class... Parts>
constexpr auto sorted_record(std::string_view name, Parts... parts) {
  return detail::make_record<R>(name, KeyOrder::Sorted, std::move(parts)...);
}

template <class R, detail::FieldPart... Parts>
constexpr auto sorted_record(Parts... parts) {
  return detail::make_record<R>(detail::type_name<R>(), KeyOrder::Sorted, std::move(parts)...);
}

template <class E>
struct Variant {
  std::string_view name;
  E value;
};

template <class E, std::size_t N>
struct EnumDecl {
  std::array<std::string_view, N> names;
  std::array<E, N> values;
};

template <class E, std::size_t N>
constexpr EnumDecl<E, N> enumeration(const Variant<E> (&variants)[N]) {
  EnumDecl<E, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out.names[i] = variants[i].name;
    out.values[i] = variants[i].value;
  }
  return out;
}

// Parsed-value access, kept out of line so that this header needs no nlohmann definitions.
// Each refuses with the same texts as the text reader, without a position.
namespace value {
[[noreturn]] void refuse(std::string message);
bool is_null(const nlohmann::json& v);
bool get_bool(const nlohmann::json& v);
std::uint64_t get_unsigned(const nlohmann::json& v, std::uint64_t max, std::string_view word);
std::int64_t get_signed(const nlohmann::json& v, std::int64_t min, std::int64_t max, std::string_view word);
double get_float(const nlohmann::json& v, std::string_view word);
const std::string& get_string(const nlohmann::json& v);
void copy(const nlohmann::json& from, nlohmann::json& to);
std::size_t get_variant(const nlohmann::json& v, std::span<const std::string_view> names);
void each_element(const nlohmann::json& v, FunctionRef<void(const nlohmann::json&)> body);  // "a sequence"
void each_map_member(const nlohmann::json& v, FunctionRef<void(const std::string&, const nlohmann::json&)> body);
Form record_form(const nlohmann::json& v, std::string_view record_name);
// For a record in object form: members in ascending byte order of their keys.
void each_member(const nlohmann::json& v, FunctionRef<void(std::string_view, const nlohmann::json&)> body);
std::size_t array_size(const nlohmann::json& v);
const nlohmann::json& array_at(const nlohmann::json& v, std::size_t index);
}  // namespace value

template <class T>
struct Codec;  // specialised below for each supported type

template <class T>
concept DeclaredRecord = requires { json_record(Tag<T>{}); };
template <class T>
concept DeclaredEnum = requires { json_enum(Tag<T>{}); };

template <>
struct Codec<bool> {
  static void read(Reader& r, bool& out) { out = r.read_bool(); }
  static void from_value(const nlohmann::json& v, bool& out) { out = value::get_bool(v); }
  static void write(JsonWriter& w, bool v) { w.value(v); }
};

template <>
struct Codec<std::string> {
  static void read(Reader& r, std::string& out) { out.assign(r.read_string()); }
  static void from_value(const nlohmann::json& v, std::string& out) { out = value::get_string(v); }
  static void write(JsonWriter& w, const std::string& v) { w.value(std::string_view(v)); }
};

// Numbers only: a character type (char, char8_t, char16_t, char32_t, wchar_t) is no number, and
// a record that holds one has to say how its text is written.
template <class I>
concept JsonInteger =
    std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char> && !std::is_same_v<I, char8_t> &&
    !std::is_same_v<I, char16_t> && !std::is_same_v<I, char32_t> && !std::is_same_v<I, wchar_t>;

template <class I>
requires JsonInteger<I>
struct Codec<I> {
  static constexpr std::string_view word() {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
      case 1: return s ? "i8" : "u8";
      case 2: return s ? "i16" : "u16";
      case 4: return s ? "i32" : "u32";
      default: return s ? "i64" : "u64";
    }
  }
  static void read(Reader& r, I& out) {
    if constexpr (std::is_signed_v<I>) {
      out = static_cast<I>(r.read_signed(std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), word()));
    } else {
      out = static_cast<I>(r.read_unsigned(std::numeric_limits<I>::max(), word()));
    }
  }
  static void from_value(const nlohmann::json& v, I& out) {
    if constexpr (std::is_signed_v<I>) {
      out = static_cast<I>(value::get_signed(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), word()));
    } else {
      out = static_cast<I>(value::get_unsigned(v, std::numeric_limits<I>::max(), word()));
    }
  }
  static void write(JsonWriter& w, I v) { w.value(v); }
};

template <>
struct Codec<float> {
  static void read(Reader& r, float& out) { out = static_cast<float>(r.read_float("f32")); }
  static void from_value(const nlohmann::json& v, float& out) { out = static_cast<float>(value::get_float(v, "f32")); }
  static void write(JsonWriter& w, float v) { w.value(v); }
};

template <>
struct Codec<double> {
  static void read(Reader& r, double& out) { out = r.read_float("f64"); }
  static void from_value(const nlohmann::json& v, double& out) { out = value::get_float(v, "f64"); }
  static void write(JsonWriter& w, double v) { w.value(v); }
};

template <>
struct Codec<nlohmann::json> {
  static void read(Reader& r, nlohmann::json& out) { r.read_any(out); }
  static void from_value(const nlohmann::json& v, nlohmann::json& out) { value::copy(v, out); }
  static void write(JsonWriter& w, const nlohmann::json& v) { w.value(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static void read(Reader& r, std::optional<T>& out) {
    if (r.read_null()) {
      out.reset();
    } else {
      Codec<T>::read(r, out.emplace());
    }
  }
  static void from_value(const nlohmann::json& v, std::optional<T>& out) {
    if (value::is_null(v)) {
      out.reset();
    } else {
      Codec<T>::from_value(v, out.emplace());
    }
  }
  static void write(JsonWriter& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static void read(Reader& r, std::vector<T>& out) {
    r.begin_list();
    out.clear();
    bool first = true;
    while (r.next_element(first)) Codec<T>::read(r, out.emplace_back());
    r.end_array();
  }
  static void from_value(const nlohmann::json& v, std::vector<T>& out) {
    out.clear();
    value::each_element(v, [&](const nlohmann::json& element) { Codec<T>::from_value(element, out.emplace_back()); });
  }
  static void write(JsonWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& element : v) Codec<T>::write(w, element);
    w.end_array();
  }
};

// Written only (no read, no from_value): see the header comment.
template <>
struct Codec<std::string_view> {
  static void write(JsonWriter& w, std::string_view v) { w.value(v); }
};

template <class T>
struct Codec<std::span<const T>> {
  static void write(JsonWriter& w, std::span<const T> v) {
    w.begin_array();
    for (const auto& element : v) Codec<T>::write(w, element);
    w.end_array();
  }
};

template <class V>
struct Codec<std::map<std::string, V>> {
  static void read(Reader& r, std::map<std::string, V>& out) {
    r.begin_map();
    out.clear();
    bool first = true;
    std::string_view key;
    while (r.next_key(first, key)) {
      std::string name(key);
      r.colon();
      V item{};
      Codec<V>::read(r, item);
      out.insert_or_assign(std::move(name), std::move(item));
    }
    r.end_object();
  }
  static void from_value(const nlohmann::json& v, std::map<std::string, V>& out) {
    out.clear();
    value::each_map_member(v, [&](const std::string& key, const nlohmann::json& member) {
      V item{};
      Codec<V>::from_value(member, item);
      out.insert_or_assign(key, std::move(item));
    });
  }
  static void write(JsonWriter& w, const std::map<std::string, V>& v) {
    w.begin_object();
    for (const auto& [key, item] : v) {
      w.key(key);
      Codec<V>::write(w, item);
    }
    w.end_object();
  }
};

namespace detail {

// `out` is the record, or a record derived from it that declares its fields again.
// What a defaulted_omitted field leaves out: false, zero, an empty text, list or map, no value.
template <class M>
bool is_empty(const M& member) {
  if constexpr (requires { member.has_value(); }) {
    return !member.has_value();
  } else if constexpr (requires { member.empty(); }) {
    return member.empty();
  } else if constexpr (std::is_arithmetic_v<M>) {
    return member == M{};
  } else {
    return false;  // a record or an enumeration is always written
  }
}

template <class R, class M, class D, class Out>
void apply_default(const Field<R, M, D>& field, Out& out) {
  if constexpr (std::is_same_v<D, NoDefault>) {
    // The member keeps the value R{} gave it.
  } else if constexpr (std::is_invocable_v<const D&>) {
    out.*field.member = field.fallback();
  } else {
    out.*field.member = field.fallback;
  }
}

template <class R, class... F>
struct RecordReader {
  using Decl = RecordDecl<R, F...>;
  static constexpr std::size_t N = sizeof...(F);
  using Seen = std::array<bool, N>;

  static std::string invalid_length(const Decl& d, std::size_t k) {
    return "invalid length " + std::to_string(k) + ", expected " + struct_with_elements(d.name, N);
  }

  template <std::size_t I>
  static bool read_member(Reader& r, const Decl& d, R& out, std::string_view key, Seen& seen) {
    const auto& field = std::get<I>(d.fields);
    if (key != field.key) return false;
    // Refused at once, at the key's closing quote, before anything after it is read.
    if (seen[I]) r.fail("duplicate field `" + std::string(key) + "`");
    seen[I] = true;
    r.colon();
    using M = std::remove_cvref_t<decltype(out.*field.member)>;
    Codec<M>::read(r, out.*field.member);
    return true;
  }

  template <std::size_t I>
  static void complete_member(Reader& r, const Decl& d, R& out, const Seen& seen) {
    if (seen[I]) return;
    const auto& field = std::get<I>(d.fields);
    if (field.rule == Absence::Required) {
      r.fail_in_container("missing field `" + std::string(field.key) + "`", Form::Object);
    }
    if (takes_default(field.rule)) apply_default(field, out);
  }

  // Element `position` of the array form into field I.
  template <std::size_t I>
  static void read_element(Reader& r, const Decl& d, R& out, bool& first, bool& ended, std::size_t position) {
    const auto& field = std::get<I>(d.fields);
    using M = std::remove_cvref_t<decltype(out.*field.member)>;
    if (!ended && r.next_element(first)) {
      Codec<M>::read(r, out.*field.member);
      return;
    }
    ended = true;
    if (!takes_default(field.rule)) r.fail_in_container(invalid_length(d, position), Form::Array);
    apply_default(field, out);
  }

  static void read(Reader& r, const Decl& d, R& out) {
    if (r.begin_record(d.name) == Form::Object) {
      Seen seen{};
      bool first = true;
      std::string_view key;
      while (r.next_key(first, key)) {
        const bool known = [&]<std::size_t... I>(std::index_sequence<I...>) {
          return (read_member<I>(r, d, out, key, seen) || ...);
        }(std::index_sequence_for<F...>{});
        if (!known) {
          r.colon();
          r.skip_value();
        }
      }
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (complete_member<I>(r, d, out, seen), ...);
      }(std::index_sequence_for<F...>{});
      r.end_object();
    } else {
      bool first = true;
      bool ended = false;
      static constexpr auto kElementReaders = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<void (*)(Reader&, const Decl&, R&, bool&, bool&, std::size_t), N>{&read_element<I>...};
      }
      (std::index_sequence_for<F...>{});
      for (std::size_t p = 0; p < N; ++p) kElementReaders[d.at(p)](r, d, out, first, ended, p);
      r.end_array();
    }
  }

  template <std::size_t I>
  static bool value_member(const Decl& d, R& out, std::string_view key, const nlohmann::json& v, Seen& seen) {
    const auto& field = std::get<I>(d.fields);
    if (key != field.key) return false;
    seen[I] = true;
    using M = std::remove_cvref_t<decltype(out.*field.member)>;
    Codec<M>::from_value(v, out.*field.member);
    return true;
  }

  template <std::size_t I>
  static void value_complete(const Decl& d, R& out, const Seen& seen) {
    if (seen[I]) return;
    const auto& field = std::get<I>(d.fields);
    if (field.rule == Absence::Required) value::refuse("missing field `" + std::string(field.key) + "`");
    if (takes_default(field.rule)) apply_default(field, out);
  }

  template <std::size_t I>
  static void value_element(const Decl& d, R& out, const nlohmann::json& v, std::size_t size, std::size_t position) {
    const auto& field = std::get<I>(d.fields);
    using M = std::remove_cvref_t<decltype(out.*field.member)>;
    if (position < size) {
      Codec<M>::from_value(value::array_at(v, position), out.*field.member);
      return;
    }
    if (!takes_default(field.rule)) value::refuse(invalid_length(d, position));
    apply_default(field, out);
  }

  static void from_value(const nlohmann::json& v, const Decl& d, R& out) {
    if (value::record_form(v, d.name) == Form::Object) {
      Seen seen{};
      value::each_member(v, [&](std::string_view key, const nlohmann::json& member) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
          (value_member<I>(d, out, key, member, seen) || ...);
        }(std::index_sequence_for<F...>{});
      });
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (value_complete<I>(d, out, seen), ...);
      }(std::index_sequence_for<F...>{});
    } else {
      const std::size_t size = value::array_size(v);
      static constexpr auto kValueElements = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<void (*)(const Decl&, R&, const nlohmann::json&, std::size_t, std::size_t), N>{
            &value_element<I>...};
      }
      (std::index_sequence_for<F...>{});
      for (std::size_t p = 0; p < N; ++p) kValueElements[d.at(p)](d, out, v, size, p);
      if (size > N) value::refuse("invalid length " + std::to_string(size) + ", expected fewer elements in array");
    }
  }

  template <class Declared>
  static void write_member(JsonWriter& w, const Declared& field, const R& v) {
    using M = std::remove_cvref_t<decltype(v.*field.member)>;
    const M& member = v.*field.member;
    if constexpr (requires { member.has_value(); }) {
      if (field.rule == Absence::Omitted && !member.has_value()) return;
    }
    if (field.rule == Absence::DefaultedOmitted && is_empty(member)) return;
    w.key(field.key);
    Codec<M>::write(w, member);
  }

  template <std::size_t I>
  static void write_field(JsonWriter& w, const Decl& d, const R& v) {
    write_member(w, std::get<I>(d.fields), v);
  }

  static void write(JsonWriter& w, const Decl& d, const R& v) {
    w.begin_object();
    if (d.order == KeyOrder::Sorted || w.key_order() == KeyOrder::Sorted) {
      static constexpr auto kFieldWriters = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<void (*)(JsonWriter&, const Decl&, const R&), N>{&write_field<I>...};
      }
      (std::index_sequence_for<F...>{});
      for (const std::size_t i : d.by_key) kFieldWriters[i](w, d, v);
    } else {
      std::apply([&](const auto&... field) { (write_member(w, field, v), ...); }, d.fields);
    }
    w.end_object();
  }
};

template <class R, class... F>
RecordReader<R, F...> reader_for(const RecordDecl<R, F...>&);

template <class Decl>
using ReaderOf = decltype(reader_for(std::declval<const Decl&>()));

}  // namespace detail

template <DeclaredRecord T>
struct Codec<T> {
  static const auto& decl() {
    static const auto declaration = json_record(Tag<T>{});
    return declaration;
  }
  using Impl = detail::ReaderOf<std::remove_cvref_t<decltype(json_record(Tag<T>{}))>>;
  static void read(Reader& r, T& out) { Impl::read(r, decl(), out); }
  static void from_value(const nlohmann::json& v, T& out) { Impl::from_value(v, decl(), out); }
  static void write(JsonWriter& w, const T& v) { Impl::write(w, decl(), v); }
};

template <DeclaredEnum E>
struct Codec<E> {
  static const auto& decl() {
    static const auto declaration = json_enum(Tag<E>{});
    return declaration;
  }
  static void read(Reader& r, E& out) { out = decl().values[r.read_variant(decl().names)]; }
  static void from_value(const nlohmann::json& v, E& out) { out = decl().values[value::get_variant(v, decl().names)]; }
  static void write(JsonWriter& w, E v) {
    for (std::size_t i = 0; i < decl().values.size(); ++i) {
      if (decl().values[i] == v) {
        w.value(decl().names[i]);
        return;
      }
    }
    w.null();
  }
};

// The text of an enumeration variant as the writer writes it (without quotes).
template <DeclaredEnum E>
std::string_view enum_text(E v) {
  const auto& d = Codec<E>::decl();
  for (std::size_t i = 0; i < d.values.size(); ++i) {
    if (d.values[i] == v) return d.names[i];
  }
  return {};
}

template <class T>
Result<T, ReadError> read_json(std::string_view text) {
  T out{};
  if (auto error = detail::run_reader(text, [&](Reader& r) { Codec<T>::read(r, out); })) {
    return zx::fail(std::move(*error));
  }
  return out;
}

template <class T>
Result<T, ReadError> read_json_value(const nlohmann::json& v) {
  T out{};
  if (auto error = detail::run_value([&] { Codec<T>::from_value(v, out); })) return zx::fail(std::move(*error));
  return out;
}

template <DeclaredRecord T>
Result<T, ReadError> read_record(std::string_view text) {
  return read_json<T>(text);
}

template <DeclaredRecord T>
Result<T, ReadError> read_record_value(const nlohmann::json& v) {
  return read_json_value<T>(v);
}

template <class T, class... F>
std::optional<ReadError> read_record_into(std::string_view text, const RecordDecl<T, F...>& declaration, T& out) {
  return detail::run_reader(text, [&](Reader& r) { detail::RecordReader<T, F...>::read(r, declaration, out); });
}

template <class T, class... F>
Result<T, ReadError> read_record(std::string_view text, const RecordDecl<T, F...>& declaration) {
  T out{};
  if (auto error = read_record_into(text, declaration, out)) return zx::fail(std::move(*error));
  return out;
}

template <class T, class... F>
Result<T, ReadError> read_record_value(const nlohmann::json& v, const RecordDecl<T, F...>& declaration) {
  T out{};
  if (auto error = detail::run_value([&] { detail::RecordReader<T, F...>::from_value(v, declaration, out); })) {
    return zx::fail(std::move(*error));
  }
  return out;
}

template <class T>
void write_record(JsonWriter& w, const T& v) {
  Codec<T>::write(w, v);
}

template <class T>
std::string write_record(const T& v, JsonStyle style = JsonStyle::Compact, KeyOrder order = KeyOrder::Declared) {
  JsonWriter w(style, order);
  Codec<T>::write(w, v);
  return w.take();
}

template <class T, class... F>
std::string write_record(const T& v, const RecordDecl<T, F...>& declaration, JsonStyle style = JsonStyle::Compact) {
  JsonWriter w(style);
  detail::RecordReader<T, F...>::write(w, declaration, v);
  return w.take();
}

}  // namespace zx::json
