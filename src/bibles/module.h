#pragma once
// A bible module: one translation held as one value, with its labels, rights and every verse.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zx::bibles {

// The most characters a bible's name and copyright keep when they come from a file: the name as
// the bible store's edits allow it, the copyright as a slide's line. Longer ones are cut.
inline constexpr std::size_t kLongestBibleName = 200;
inline constexpr std::size_t kLongestBibleCopyright = 2000;

struct StoredVerse {
  std::string book;  // a book id of kBooks, or the id of one of the module's extra books
  std::uint16_t chapter = 0;
  std::uint16_t verse = 0;
  std::string text;

  friend bool operator==(const StoredVerse&, const StoredVerse&) = default;
};

// A book outside the 66.
struct ExtraBook {
  std::string id;  // what the module's verses of this book carry in `book`
  std::string name;

  friend bool operator==(const ExtraBook&, const ExtraBook&) = default;
};

struct VerseIndex;  // module_query.cpp

// Lookup tables of a module's verses, made on first use and shared by the module's copies until
// its verse list is replaced or resized. Copying a module starts without them; comparing two
// modules ignores them. Safe to use from several threads that read the same module.
class VerseIndexCache {
 public:
  VerseIndexCache() = default;
  VerseIndexCache(const VerseIndexCache&) {}
  VerseIndexCache& operator=(const VerseIndexCache&) {
    forget();
    return *this;
  }
  friend bool operator==(const VerseIndexCache&, const VerseIndexCache&) { return true; }

  std::shared_ptr<const VerseIndex> get() const { return index_.load(); }
  void set(std::shared_ptr<const VerseIndex> index) const { index_.store(std::move(index)); }
  // For code that rewrites the book, chapter, verse or text of stored verses in place.
  void forget() const { index_.store(nullptr); }

 private:
  mutable std::atomic<std::shared_ptr<const VerseIndex>> index_;
};

struct BibleModule {
  std::string id;  // names the module's file in "bibles" and identifies it among the loaded ones
  std::string name;
  std::optional<std::string> abbreviation;
  std::optional<std::string> lang;
  std::optional<std::string> copyright;
  std::optional<bool> show_copyright;  // absent counts as shown
  std::optional<std::string> source_format;
  std::vector<ExtraBook> extra_books;
  std::optional<std::string> permissions;
  bool certified = false;
  std::optional<std::string> certified_at;
  std::vector<StoredVerse> verses;  // in stored order; nothing about them is checked

  VerseIndexCache verse_index;

  friend bool operator==(const BibleModule&, const BibleModule&) = default;
};

}  // namespace zx::bibles
