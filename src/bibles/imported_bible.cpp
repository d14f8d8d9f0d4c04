/*
 * Readers put the verses they find into a VerseCollector, and the code here turns it into a sorted
 * bible with warnings. A reader first resolves a book name to an id, which may register an extra
 * book in the collector, and then adds verses under that id. Adding a verse checks its numbers and
 * shortens its text, and counts in the collector what was passed over or cut. Finishing consumes
 * the collector: it orders the verses, joins those at the same place and words the counts as
 * warnings. It must therefore come last.
 */
#include "bibles/imported_bible.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "bibles/books.h"
#include "bibles/text.h"
#include "bibles/xml_elements.h"
#include "core/ascii.h"
#include "core/platform.h"
#include "core/utf8.h"

namespace zx::bibles {

namespace {

// Keeps chapter and verse within 16 bits, which both the casts to std::uint16_t and the packed
// sort key below rely on.
constexpr std::uint32_t kLargestNumber = 9999;

// Lower-cases ASCII letters, keeps digits and makes one dash of each run of other bytes, with none
// at the ends: "1 Esdras (LXX)" gives "1-esdras-lxx". A name without ASCII letters or digits gives
// an empty slug, which the caller must handle.
std::string slug_of(std::string_view name) {
  std::string slug;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 'A' && byte <= 'Z') {
      slug += static_cast<char>(byte - 'A' + 'a');
    } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
      slug += c;
    } else if (!slug.empty() && slug.back() != '-') {
      slug += '-';  // a multi-byte letter adds one dash, as the guard keeps runs to one
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

// "1 Mos 5:3, Tobit 1:2 och 15 till": the places kept, each book by its Swedish abbreviation or
// its own name, and how many more were skipped.
std::string skipped_places_text(const VerseCollector& collector) {
  std::string text;
  for (const auto& place : collector.skipped_places) {
    // The raw id stays as the name when neither list below knows it.
    std::string book = place.book;
    const auto known =
        std::find_if(kBooks.begin(), kBooks.end(), [&](const BookInfo& b) { return b.id == place.book; });
    const auto extra = std::find_if(collector.extra_books.begin(), collector.extra_books.end(),
                                    [&](const ExtraBook& e) { return e.id == place.book; });
    if (known != kBooks.end()) {
      book = known->swedish_abbreviation;
    } else if (extra != collector.extra_books.end()) {
      book = extra->name;
    }
    if (!text.empty()) text += ", ";
    text += book + " " + std::to_string(place.chapter) + ":" + std::to_string(place.verse);
  }
  // The comparison also keeps the unsigned subtraction from wrapping. With 25 skipped and 10
  // places listed, the text ends in "och 15 till".
  if (!text.empty() && collector.skipped > collector.skipped_places.size()) {
    text += " och " + std::to_string(collector.skipped - collector.skipped_places.size()) + " till";
  }
  return text;
}

}  // namespace

std::string_view format_id(BibleImportFormat format) {
  switch (format) {
    case BibleImportFormat::Zefania: return "zefania";
    case BibleImportFormat::Osis: return "osis";
    case BibleImportFormat::OpenSong: return "opensong";
    case BibleImportFormat::Usfx: return "usfx";
    case BibleImportFormat::Csv: return "csv";
    case BibleImportFormat::ZintraCsv: return "zintra-csv";
    case BibleImportFormat::Json: return "json";
    case BibleImportFormat::ZintraSqlite: return "zintra-sqlite";
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return "csv";
}

std::string_view format_label(BibleImportFormat format) {
  switch (format) {
    case BibleImportFormat::Zefania: return "Zefania XML";
    case BibleImportFormat::Osis: return "OSIS XML";
    case BibleImportFormat::OpenSong: return "OpenSong XML";
    case BibleImportFormat::Usfx: return "USFX XML";
    case BibleImportFormat::Csv: return "CSV";
    case BibleImportFormat::ZintraCsv: return "Zintra CSV (bokfil + versfil)";
    case BibleImportFormat::Json: return "zintrax bibelmodul (JSON)";
    case BibleImportFormat::ZintraSqlite: return "Zintra-databas (sqlite)";
  }
  return "CSV";
}

std::string collapse_white_space(std::string_view text) {
  // The same words parted the same way as `text::for_each_word` gives them, through the gatherer's
  // word-at-a-time path (a verse is mostly runs of visible ASCII and Latin letters).
  CollapsedText out;
  out.add(text);
  return out.take();
}

std::string resolve_import_book(VerseCollector& collector, std::span<const std::string_view> candidates) {
  // Each pass tries every candidate before the next pass begins, so a later candidate naming one
  // of the 66 wins over an earlier one that would only give an extra book.
  for (const auto candidate : candidates) {
    if (const BookInfo* book = resolve_book(candidate)) return std::string(book->id);
  }
  for (const auto candidate : candidates) {
    if (const auto name = known_extra_book_name(candidate)) return register_extra_book(collector, *name);
  }
  for (const auto candidate : candidates) {
    const auto trimmed = trim_white_space(candidate);
    if (!trimmed.empty()) return register_extra_book(collector, trimmed);
  }
  // Reached when the list is empty or every candidate is blank; such verses share one extra book,
  // since registering the same name again returns the same id.
  return register_extra_book(collector, "Okänd bok");
}

std::string resolve_import_book(VerseCollector& collector, std::string_view candidate) {
  // The same name always resolves to the same id (a book registered once is found again).
  auto& last = collector.last_resolved_book;
  // Only an exact match with the previous name counts here; another spelling goes through the full
  // lookup. The stored id stays valid because books are not removed while verses are collected.
  if (last && last->first == candidate) return last->second;
  std::string id = resolve_import_book(collector, std::span<const std::string_view>(&candidate, 1));
  last.emplace(std::string(candidate), id);
  return id;
}

std::string register_extra_book(VerseCollector& collector, std::string_view name) {
  std::string collapsed = collapse_white_space(name);
  std::string folded = collapsed;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (const auto known = collector.extra_book_by_name.find(folded); known != collector.extra_book_by_name.end()) {
    return collector.extra_books[known->second].id;
  }
  // The new book's number counted from 1, used as its id when the slug is empty and as a suffix
  // when the id is taken. If "Foo" holds "x-foo", then "Foo!" as the second book gets "x-foo-2".
  // The loop ends because the id grows each round while the set stays the same.
  const std::string n = std::to_string(collector.extra_books.size() + 1);
  const std::string slug = slug_of(collapsed);
  std::string id = "x-" + (slug.empty() ? n : slug);
  while (collector.extra_book_ids.contains(id)) id += "-" + n;
  collector.extra_book_ids.insert(id);
  // The size is read before the push below, so it is the index the new book is about to get.
  collector.extra_book_by_name.emplace(std::move(folded), collector.extra_books.size());
  collector.extra_books.push_back(ExtraBook{id, std::move(collapsed)});
  return id;
}

Result<void, BibleError> add_imported_verse(VerseCollector& collector, std::string_view book_id,
                                            std::uint32_t chapter, std::uint32_t verse, std::string_view text) {
  return add_collapsed_verse(collector, book_id, chapter, verse, collapse_white_space(text));
}

void reserve_verses(VerseCollector& collector, std::size_t text_bytes, std::size_t shortest_verse) {
  // The division needs a shortest_verse above zero. At 12 bytes a verse, 600,000 bytes reserve
  // room for 50,000 verses.
  collector.verses.reserve(std::min(kMostImportedVerses, text_bytes / shortest_verse));
  // Must follow the reserve, which sets the block's address, and uses the capacity because the
  // list may still be empty.
  platform::advise_huge_pages(collector.verses.data(), collector.verses.capacity() * sizeof(StoredVerse));
}

Result<void, BibleError> add_collapsed_verse(VerseCollector& collector, std::string_view book_id,
                                             std::uint32_t chapter, std::uint32_t verse, std::string collapsed) {
  // Tested before the limit on verses, so skipped entries neither use up room nor make the import
  // fail. A skipped entry is still a success for the caller.
  if (chapter == 0 || verse == 0 || chapter > kLargestNumber || verse > kLargestNumber || collapsed.empty()) {
    ++collector.skipped;
    if (collector.skipped_places.size() < kListedSkippedVerses) {
      collector.skipped_places.push_back(SkippedVerse{std::string(book_id), chapter, verse});
    }
    return {};
  }
  // Verses at the same place count separately here, since they are joined only at the end.
  if (collector.verses.size() >= kMostImportedVerses) {
    return fail(BibleError{BibleError::Kind::Message, "filen har orimligt många verser"});
  }
  if (collapsed.size() > kLongestVerseText) {  // bytes ≥ scalars, so shorter texts need no count
    // The size comparison tells whether anything was cut: 15,000 two-byte letters take 30,000
    // bytes yet stay whole and are not counted.
    const std::string_view kept = first_scalars(collapsed, kLongestVerseText);
    if (kept.size() < collapsed.size()) {
      collapsed = std::string(kept);
      ++collector.cut;
    }
  }
  // A whole bible's texts are held at once: no more than a little room to spare in each (a text
  // gathered from one piece has one byte: copying each of them again would cost more).
  if (collapsed.capacity() - collapsed.size() > collapsed.size() / 8 + 16) collapsed.shrink_to_fit();
  collector.verses.push_back(StoredVerse{std::string(book_id), static_cast<std::uint16_t>(chapter),
                                         static_cast<std::uint16_t>(verse), std::move(collapsed)});
  return {};
}

FinishedImport finish_import(VerseCollector collector) {
  // Book rank: position in the 66, else 66 plus the position among the registered extra books.
  std::unordered_map<std::string_view, std::size_t> ranks;
  for (const auto& book : kBooks) ranks.emplace(book.id, book.number - 1);
  // The map's keys are views into these ids, so the extra books must not be moved or changed until
  // the last lookup in it is done.
  for (std::size_t e = 0; e < collector.extra_books.size(); ++e) {
    ranks.emplace(collector.extra_books[e].id, kBooks.size() + e);
  }
  // Sorted by (book rank, chapter, verse, position added): the same order a stable sort gives.
  struct Keyed {
    std::uint64_t key;  // rank, chapter and verse packed
    std::uint32_t index;
  };
  std::vector<Keyed> keys;
  keys.reserve(collector.verses.size());
  std::vector<bool> used(collector.extra_books.size(), false);  // extra books that verses refer to
  for (std::size_t i = 0; i < collector.verses.size(); ++i) {
    const auto& v = collector.verses[i];
    const auto found = ranks.find(v.book);
    const std::uint64_t rank = found == ranks.end() ? kBooks.size() : found->second;
    // An id missing from the map also has rank 66, so without the second test it would mark the
    // first extra book as used, or index an empty list.
    if (rank >= kBooks.size() && found != ranks.end()) used[rank - kBooks.size()] = true;
    // Rank outweighs chapter, and chapter outweighs verse. Rank 0, chapter 5, verse 3 packs to 5 *
    // 65536 + 3 = 327683, while rank 1 starts at 4294967296.
    keys.push_back({rank << 32 | std::uint64_t{v.chapter} << 16 | v.verse, static_cast<std::uint32_t>(i)});
  }
  // The index breaks ties, so texts for the same place are later joined in the order they were
  // added.
  std::sort(keys.begin(), keys.end(),
            [](const Keyed& a, const Keyed& b) { return a.key != b.key ? a.key < b.key : a.index < b.index; });

  // Put the verses in that order in place, following each cycle of the permutation once.
  auto& verses = collector.verses;
  // Each key's index tells which old position belongs in its slot. With indexes 2, 0, 1, verse 0
  // is held, slot 0 takes verse 2, slot 2 takes verse 1, and slot 1 gets the held verse.
  for (std::size_t start = 0; start < keys.size(); ++start) {
    if (keys[start].index == start) continue;
    StoredVerse held = std::move(verses[start]);
    std::size_t at = start;
    while (keys[at].index != start) {
      const std::size_t from = keys[at].index;
      verses[at] = std::move(verses[from]);
      // Marks the slot as settled, so the outer loop passes over it when it gets there.
      keys[at].index = static_cast<std::uint32_t>(at);
      at = from;
    }
    verses[at] = std::move(held);
    keys[at].index = static_cast<std::uint32_t>(at);
  }
  keys = {};

  // Join a verse into the one kept before it when book, chapter and verse agree.
  std::size_t kept = 0;
  // Compacts in place: kept does not run ahead of i, so no unread verse is overwritten. Texts "a"
  // and "b" at one place become "a b".
  for (std::size_t i = 0; i < verses.size(); ++i) {
    if (kept > 0) {
      auto& last = verses[kept - 1];
      if (last.book == verses[i].book && last.chapter == verses[i].chapter && last.verse == verses[i].verse) {
        last.text += ' ';
        last.text += verses[i].text;
        continue;
      }
    }
    // The test avoids moving a verse onto itself while nothing has been joined yet.
    if (kept != i) verses[kept] = std::move(verses[i]);
    ++kept;
  }
  verses.resize(kept);

  FinishedImport out;
  out.verses = std::move(verses);
  const std::string skipped_places = skipped_places_text(collector);  // before the extra books move

  std::string names;
  for (std::size_t e = 0; e < collector.extra_books.size(); ++e) {
    // Leaves out books that were registered but whose verses were all skipped.
    if (!used[e]) continue;
    auto& book = collector.extra_books[e];
    if (!names.empty()) names += ", ";
    // The name is copied before the book is moved away below.
    names += book.name;
    out.extra_books.push_back(std::move(book));
  }
  if (!out.extra_books.empty()) {
    out.warnings.push_back(std::to_string(out.extra_books.size()) +
                           " bok/böcker utanför de 66 vanliga importerades under eget namn: " + names);
  }
  if (collector.skipped > 0) {
    out.warnings.push_back(std::to_string(collector.skipped) + " vers(er) hoppades över (saknade nummer eller text)" +
                           (skipped_places.empty() ? "" : ": " + skipped_places));
  }
  if (collector.cut > 0) {
    out.warnings.push_back(std::to_string(collector.cut) +
                           " vers(er) var längre än 20 000 tecken och kortades");
  }
  return out;
}

ImportedBible finish_imported_bible(VerseCollector collector, BibleImportFormat format) {
  auto finished = finish_import(std::move(collector));
  ImportedBible bible;
  bible.format = format;
  bible.verses = std::move(finished.verses);
  bible.extra_books = std::move(finished.extra_books);
  bible.warnings = std::move(finished.warnings);
  return bible;
}

// A range such as "v12-13" gives 12, as only the first run counts. Size is limited only by 32 bits
// here: 99999 is returned, and is skipped when its verse is added.
std::optional<std::uint32_t> parse_label_number(std::string_view text) {
  return parse_digits<std::uint32_t>(first_digit_run(trim_white_space(text)));
}

}  // namespace zx::bibles
