#pragma once
// Bible modules for the api tests and benchmarks: small ones verse by verse, and whole bibles of
// about 31,000 verses spread over the 66 books (make_whole_bible, load_scenario.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bibles/books.h"
#include "bibles/module.h"

namespace zx::api::testing {

// Verses 1..count of one chapter, each "<prefix> <book> <chapter>:<verse>".
inline std::vector<bibles::StoredVerse> chapter_verses(std::string_view book, std::uint16_t chapter, std::uint16_t count,
                                                       std::string_view prefix = "Ord") {
  std::vector<bibles::StoredVerse> verses;
  for (std::uint16_t v = 1; v <= count; ++v) {
    verses.push_back({std::string(book), chapter, v,
                      std::string(prefix) + " " + std::string(book) + " " + std::to_string(chapter) + ":" +
                          std::to_string(v)});
  }
  return verses;
}

inline bibles::BibleModule make_bible(std::string id, std::string name, std::optional<std::string> lang,
                                      std::vector<bibles::StoredVerse> verses) {
  bibles::BibleModule module;
  module.id = std::move(id);
  module.name = std::move(name);
  module.lang = std::move(lang);
  module.verses = std::move(verses);
  return module;
}

// Genesis 1-2, John 3-4 and Romans 8, and Revelation 22 (21 verses): enough for stepping across
// chapters and books.
inline std::vector<bibles::StoredVerse> small_bible_verses(std::string_view prefix = "Ord") {
  std::vector<bibles::StoredVerse> verses;
  for (auto [book, chapter, count] : {std::tuple{"gen", 1, 31}, std::tuple{"gen", 2, 25}, std::tuple{"john", 3, 36},
                                      std::tuple{"john", 4, 54}, std::tuple{"rom", 8, 39}, std::tuple{"rev", 22, 21}}) {
    auto chapter_list = chapter_verses(book, static_cast<std::uint16_t>(chapter), static_cast<std::uint16_t>(count), prefix);
    verses.insert(verses.end(), chapter_list.begin(), chapter_list.end());
  }
  return verses;
}

}  // namespace zx::api::testing
