#pragma once
// What a bible file offered for import holds, shown before anything is saved.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zx::bibles {

struct BibleImportReport {
  std::string format;        // id of the detected import format
  std::string format_label;  // the format's label
  std::string name;          // the name the imported module would get
  std::optional<std::string> abbreviation;
  std::optional<std::string> language;
  std::size_t books = 0;            // distinct book ids among the verses
  std::size_t canonical_books = 0;  // how many of those are books of kBooks
  std::size_t verses = 0;
  std::optional<std::string> copyright;
  std::vector<std::string> extra_books;  // names, in order
  std::vector<std::string> warnings;     // in order

  friend bool operator==(const BibleImportReport&, const BibleImportReport&) = default;
};

}  // namespace zx::bibles
