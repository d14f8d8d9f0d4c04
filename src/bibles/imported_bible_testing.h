#pragma once
// For the import tests: an imported bible's verses as "book chapter:verse text" lines.
#include <string>
#include <vector>

#include "bibles/imported_bible.h"

namespace zx::bibles::import_testing {

inline std::vector<std::string> positions(const ImportedBible& bible) {
  std::vector<std::string> out;
  for (const auto& v : bible.verses) {
    out.push_back(v.book + " " + std::to_string(v.chapter) + ":" + std::to_string(v.verse) + " " + v.text);
  }
  return out;
}

}  // namespace zx::bibles::import_testing
