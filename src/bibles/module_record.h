#pragma once
// The JSON record declarations of a bible module and its verses and extra books, for readers that
// meet a module inside another record. Most code wants module_file.h instead.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "bibles/module.h"
#include "core/json/record.h"

namespace zx::json {

// A module's verse list is sized once before it is read, from the objects and arrays left in the
// input (each verse is one of them), instead of growing verse by verse through a whole bible.
// The estimate is bounded by the smallest verse's size, and a list that came out much shorter
// gives its spare room back.
template <>
struct Codec<std::vector<bibles::StoredVerse>> {
  static void read(Reader& r, std::vector<bibles::StoredVerse>& out);
  static void from_value(const nlohmann::json& v, std::vector<bibles::StoredVerse>& out);
  static void write(JsonWriter& w, const std::vector<bibles::StoredVerse>& v);
};

}  // namespace zx::json

namespace zx::bibles {

inline auto json_record(json::Tag<StoredVerse>) {
  return json::record<StoredVerse>("StoredVerse", json::required("book", &StoredVerse::book),
                                   json::required("chapter", &StoredVerse::chapter),
                                   json::required("verse", &StoredVerse::verse),
                                   json::required("text", &StoredVerse::text));
}

inline auto json_record(json::Tag<ExtraBook>) {
  return json::record<ExtraBook>("ExtraBook", json::required("id", &ExtraBook::id),
                                 json::required("name", &ExtraBook::name));
}

// The optional members of a module take their defaults also at the end of a short array, so an
// array of two to eleven values is refused for its missing `verses`; written, a member without a
// value, an empty list of extra books and an uncertified module leave their keys out. The verse
// list is read into `verses`: the module's own, or a member of a record R derived from
// BibleModule that keeps only some of them.
template <class R, class V>
auto bible_module_record(V R::*verses) {
  using M = BibleModule;
  return json::record<R>("BibleModule", json::required("id", &M::id), json::required("name", &M::name),
                         json::defaulted_omitted("abbreviation", &M::abbreviation),
                         json::defaulted_omitted("lang", &M::lang), json::defaulted_omitted("copyright", &M::copyright),
                         json::defaulted_omitted("show_copyright", &M::show_copyright),
                         json::defaulted_omitted("source_format", &M::source_format),
                         json::defaulted_omitted("extra_books", &M::extra_books),
                         json::defaulted_omitted("permissions", &M::permissions),
                         json::defaulted_omitted("certified", &M::certified),
                         json::defaulted_omitted("certified_at", &M::certified_at), json::required("verses", verses));
}

inline auto json_record(json::Tag<BibleModule>) { return bible_module_record(&BibleModule::verses); }

}  // namespace zx::bibles

namespace zx::json {

// How many '{' and '[' the text holds, eight bytes at a time: the two differ only in the 0x20 bit,
// so after setting it every byte equal to '{' is one of them, and a byte found zero is exact.
inline std::size_t count_openings(std::string_view text) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t kCase = 0x2020202020202020ULL;
  constexpr std::uint64_t kBrace = 0x7B7B7B7B7B7B7B7BULL;
  std::size_t count = 0;
  std::size_t i = 0;
  for (; text.size() - i >= 8; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, text.data() + i, 8);
    const std::uint64_t y = (x | kCase) ^ kBrace;
    const std::uint64_t nonzero = ((y & kLow7) + kLow7) | y;  // high bit set where the byte is not zero
    count += static_cast<std::size_t>(std::popcount(~nonzero & ~kLow7));
  }
  for (; i < text.size(); ++i) count += (text[i] | 0x20) == '{';
  return count;
}

inline void Codec<std::vector<bibles::StoredVerse>>::read(Reader& r, std::vector<bibles::StoredVerse>& out) {
  r.begin_list();
  out.clear();
  const std::string_view rest = r.unread();
  const std::size_t openings = count_openings(rest);
  constexpr std::size_t kSmallestVerse = 11;  // ["",0,0,""]
  out.reserve(std::min(openings, rest.size() / kSmallestVerse + 1));
  bool first = true;
  while (r.next_element(first)) Codec<bibles::StoredVerse>::read(r, out.emplace_back());
  r.end_array();
  if (out.capacity() > 2 * out.size() + 64) out.shrink_to_fit();
}

inline void Codec<std::vector<bibles::StoredVerse>>::from_value(const nlohmann::json& v,
                                                                std::vector<bibles::StoredVerse>& out) {
  out.clear();
  value::each_element(v, [&](const nlohmann::json& element) {
    Codec<bibles::StoredVerse>::from_value(element, out.emplace_back());
  });
}

inline void Codec<std::vector<bibles::StoredVerse>>::write(JsonWriter& w, const std::vector<bibles::StoredVerse>& v) {
  w.begin_array();
  for (const auto& element : v) Codec<bibles::StoredVerse>::write(w, element);
  w.end_array();
}

}  // namespace zx::json
