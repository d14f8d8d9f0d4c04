#pragma once
// For the import tests: an imported bible's verses as "book chapter:verse text" lines, and the
// check that every input a test gives the import keeps the import's promises.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bibles/import_promises_testing.h"
#include "bibles/imported_bible.h"

namespace zx::bibles::import_testing {

inline std::vector<std::string> positions(const ImportedBible& bible) {
  std::vector<std::string> out;
  for (const auto& v : bible.verses) {
    out.push_back(v.book + " " + std::to_string(v.chapter) + ":" + std::to_string(v.verse) + " " + v.text);
  }
  return out;
}

// Every input a test gives the import: it must keep the promises that the import's fuzz target
// checks. With ZX_FUZZ_SEEDS naming a folder, the input is also written there (named after its
// hash), so a run of the tests seeds the fuzz target:
//   ZX_FUZZ_SEEDS=build-fuzz/seeds-bible build/src/bibles/zx_bibles_test
inline void check_import_promises(std::string_view bytes) {
  if (const char* seeds = std::getenv("ZX_FUZZ_SEEDS"); seeds != nullptr && *seeds != '\0') {
    std::filesystem::create_directories(seeds);
    char name[32];
    std::snprintf(name, sizeof name, "%016zx", std::hash<std::string_view>{}(bytes));
    std::ofstream(std::filesystem::path(seeds) / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (const auto broken = broken_import_promise(bytes)) ADD_FAILURE() << "the import breaks its promise: " << *broken;
}

}  // namespace zx::bibles::import_testing
