/*
 * Holds the book table and answers name, number and code lookups from it. The table is expanded at
 * compile time into the public book records and a gapless name list per book; the first lookup
 * that needs them also builds normalised copies of the names. Name lookups first bring the query
 * into the same normalised form and then search those copies, while the USFX code lookup only
 * trims and upper-cases. A book's row position ties the tables together: it is the number minus
 * one everywhere, so all of them must keep the same order.
 */
#include "bibles/books.h"

#include <algorithm>
#include <utility>

#include "bibles/text.h"

namespace zx::bibles {
namespace {

// One row of source data per book. The row's position decides the book's canonical number, so
// moving a row renumbers books.
struct BookRow {
  std::string_view id;
  std::string_view osis_abbreviation;
  std::string_view swedish_abbreviation;
  std::string_view english_name;
  std::string_view usfx_code;
  // Unused slots must come out empty, because emptiness is what make_name_lists uses to skip them.
  std::array<std::string_view, 4> aliases;  // further names, in order; unused slots empty
};

// The aliases "Ezra", "1 Samuel" and "Psalm" repeat a name the record already holds; that is
// harmless, and the order of the names matters for the suggestions.
constexpr BookRow kRows[66] = {
    {"gen", "Gen", "1 Mos", "Genesis", "GEN", {"1 Mosebok", "1Mosebok", "Gn"}},
    {"exod", "Exod", "2 Mos", "Exodus", "EXO", {"2 Mosebok", "Ex"}},
    {"lev", "Lev", "3 Mos", "Leviticus", "LEV", {"3 Mosebok", "Lv"}},
    {"num", "Num", "4 Mos", "Numbers", "NUM", {"4 Mosebok", "Nm"}},
    {"deut", "Deut", "5 Mos", "Deuteronomy", "DEU", {"5 Mosebok", "Dt"}},
    {"josh", "Josh", "Jos", "Joshua", "JOS", {"Josua", "Još"}},
    {"judg", "Judg", "Dom", "Judges", "JDG", {"Domarboken", "Jdg"}},
    {"ruth", "Ruth", "Rut", "Ruth", "RUT", {"Ruts bok"}},
    {"1sam", "1Sam", "1 Sam", "1 Samuel", "1SA", {"1 Samuel", "1Sa"}},
    {"2sam", "2Sam", "2 Sam", "2 Samuel", "2SA", {"2 Samuel", "2Sa"}},
    {"1kgs", "1Kgs", "1 Kung", "1 Kings", "1KI", {"1 Konungaboken", "1 Kungaboken", "1Ki"}},
    {"2kgs", "2Kgs", "2 Kung", "2 Kings", "2KI", {"2 Konungaboken", "2 Kungaboken", "2Ki"}},
    {"1chr", "1Chr", "1 Krön", "1 Chronicles", "1CH", {"1 Krönikeboken", "1Ch"}},
    {"2chr", "2Chr", "2 Krön", "2 Chronicles", "2CH", {"2 Krönikeboken", "2Ch"}},
    {"ezra", "Ezra", "Esra", "Ezra", "EZR", {"Ezra"}},
    {"neh", "Neh", "Neh", "Nehemiah", "NEH", {"Nehemja", "Nehemiah"}},
    {"esth", "Esth", "Est", "Esther", "EST", {"Ester", "Esther"}},
    {"job", "Job", "Job", "Job", "JOB", {}},
    {"ps", "Ps", "Ps", "Psalm", "PSA", {"Psaltaren", "Psalms", "Psalm", "Psa"}},
    {"prov", "Prov", "Ords", "Proverbs", "PRO", {"Ordspråksboken", "Proverbia"}},
    {"eccl", "Eccl", "Pred", "Ecclesiastes", "ECC", {"Predikaren", "Qoheleth"}},
    {"song", "Song", "Höga v", "Song of Solomon", "SNG", {"Höga visan", "Song of Songs", "Canticles", "Cant"}},
    {"isa", "Isa", "Jes", "Isaiah", "ISA", {"Jesaja", "Is"}},
    {"jer", "Jer", "Jer", "Jeremiah", "JER", {"Jeremia"}},
    {"lam", "Lam", "Klag", "Lamentations", "LAM", {"Klagovisorna"}},
    {"ezek", "Ezek", "Hes", "Ezekiel", "EZK", {"Hesekiel", "Ezechiel"}},
    {"dan", "Dan", "Dan", "Daniel", "DAN", {}},
    {"hos", "Hos", "Hos", "Hosea", "HOS", {}},
    {"joel", "Joel", "Joel", "Joel", "JOL", {}},
    {"amos", "Amos", "Am", "Amos", "AMO", {}},
    {"obad", "Obad", "Ob", "Obadiah", "OBA", {}},
    {"jonah", "Jonah", "Jona", "Jonah", "JON", {}},
    {"mic", "Mic", "Mika", "Micah", "MIC", {}},
    {"nah", "Nah", "Nah", "Nahum", "NAM", {}},
    {"hab", "Hab", "Hab", "Habakkuk", "HAB", {}},
    {"zeph", "Zeph", "Sef", "Zephaniah", "ZEP", {}},
    {"hag", "Hag", "Hagg", "Haggai", "HAG", {}},
    {"zech", "Zech", "Sak", "Zechariah", "ZEC", {}},
    {"mal", "Mal", "Mal", "Malachi", "MAL", {}},
    {"matt", "Matt", "Matt", "Matthew", "MAT", {"Matteus", "Mt", "Mat"}},
    {"mark", "Mark", "Mark", "Mark", "MRK", {"Markus", "Mk", "Mrk"}},
    {"luke", "Luke", "Luk", "Luke", "LUK", {"Lukas", "Lk", "Lu"}},
    {"john", "John", "Joh", "John", "JHN", {"Johannes", "Jn", "Jhn"}},
    {"acts", "Acts", "Apg", "Acts", "ACT", {"Apostlagärningarna", "Act"}},
    {"rom", "Rom", "Rom", "Romans", "ROM", {"Romarbrevet", "Ro"}},
    {"1cor", "1Cor", "1 Kor", "1 Corinthians", "1CO", {"1 Korintierbrevet", "1 Korinthierbrevet", "1Co"}},
    {"2cor", "2Cor", "2 Kor", "2 Corinthians", "2CO", {"2 Korintierbrevet", "2 Korinthierbrevet", "2Co"}},
    {"gal", "Gal", "Gal", "Galatians", "GAL", {}},
    {"eph", "Eph", "Ef", "Ephesians", "EPH", {"Efesierbrevet", "Efeserbrevet"}},
    {"phil", "Phil", "Fil", "Philippians", "PHP", {"Filipperbrevet", "Php"}},
    {"col", "Col", "Kol", "Colossians", "COL", {"Kolosserbrevet"}},
    {"1thess", "1Thess", "1 Thess", "1 Thessalonians", "1TH", {"1 Tessalonikerbrevet", "1Th"}},
    {"2thess", "2Thess", "2 Thess", "2 Thessalonians", "2TH", {"2 Tessalonikerbrevet", "2Th"}},
    {"1tim", "1Tim", "1 Tim", "1 Timothy", "1TI", {}},
    {"2tim", "2Tim", "2 Tim", "2 Timothy", "2TI", {}},
    {"titus", "Titus", "Tit", "Titus", "TIT", {}},
    {"phlm", "Phlm", "Filem", "Philemon", "PHM", {"Filemon"}},
    {"heb", "Heb", "Heb", "Hebrews", "HEB", {"Hebreerbrevet"}},
    {"jas", "Jas", "Jak", "James", "JAS", {"Jakobsbrevet", "James"}},
    {"1pet", "1Pet", "1 Pet", "1 Peter", "1PE", {"1 Petrus", "1Pe"}},
    {"2pet", "2Pet", "2 Pet", "2 Peter", "2PE", {"2 Petrus", "2Pe"}},
    {"1john", "1John", "1 Joh", "1 John", "1JN", {"1 Johannes", "1Jn"}},
    {"2john", "2John", "2 Joh", "2 John", "2JN", {"2 Johannes", "2Jn"}},
    {"3john", "3John", "3 Joh", "3 John", "3JN", {"3 Johannes", "3Jn"}},
    {"jude", "Jude", "Jud", "Jude", "JUD", {"Judas", "Judasbrevet"}},
    {"rev", "Rev", "Upp", "Revelation", "REV", {"Uppenbarelsen", "Uppenbarelseboken", "Apocalypse"}},
};

// A code is compared directly with a normalised query. An entry written as "1 Macc" could not
// match, since the query arrives as "1macc".
struct KnownExtraBook {
  std::string_view code;  // already in normalised form
  std::string_view swedish_name;
};

// Several codes may lead to one name, as "lje" and "epjer" do. They are compared whole, so a
// longer spelling needs an entry of its own.
constexpr KnownExtraBook kKnownExtraBooks[] = {
    {"tob", "Tobit"},
    {"jdt", "Judit"},
    {"esg", "Ester (grekisk)"},
    {"addesth", "Ester (tillägg)"},
    {"wis", "Salomos vishet"},
    {"sir", "Syraks vishet"},
    {"bar", "Baruk"},
    {"lje", "Jeremias brev"},
    {"epjer", "Jeremias brev"},
    {"s3y", "De tre männens sång"},
    {"prazar", "Asarjas bön"},
    {"sus", "Susanna"},
    {"bel", "Bel och draken"},
    {"1macc", "1 Mackabeerboken"},
    {"2macc", "2 Mackabeerboken"},
    {"3macc", "3 Mackabeerboken"},
    {"4macc", "4 Mackabeerboken"},
    {"1ma", "1 Mackabeerboken"},
    {"2ma", "2 Mackabeerboken"},
    {"3ma", "3 Mackabeerboken"},
    {"4ma", "4 Mackabeerboken"},
    {"1esd", "1 Esra (grekisk)"},
    {"2esd", "2 Esra (latinsk)"},
    {"1es", "1 Esra (grekisk)"},
    {"2es", "2 Esra (latinsk)"},
    {"prman", "Manasses bön"},
    {"man", "Manasses bön"},
    {"ps2", "Psalm 151"},
    {"ps151", "Psalm 151"},
};

// Four fixed names plus the four alias slots of a BookRow. Widening the aliases means raising this
// too.
constexpr std::size_t kMaxNames = 8;

// For book b, only the first counts[b] entries of names[b] are filled; the rest stay empty.
struct NameLists {
  std::array<std::array<std::string_view, kMaxNames>, 66> names{};
  std::array<std::size_t, 66> counts{};
};

// Packs the names of each row to the front in the order that book_aliases promises. Job, without
// aliases, gets a count of 4, and the Song of Solomon, with four, fills all 8 slots.
constexpr NameLists make_name_lists() {
  NameLists lists;
  for (std::size_t i = 0; i < 66; ++i) {
    std::size_t n = 0;
    lists.names[i][n++] = kRows[i].id;
    lists.names[i][n++] = kRows[i].osis_abbreviation;
    lists.names[i][n++] = kRows[i].swedish_abbreviation;
    lists.names[i][n++] = kRows[i].english_name;
    for (std::size_t a = 0; a < kRows[i].aliases.size(); ++a) {
      if (!kRows[i].aliases[a].empty()) lists.names[i][n++] = kRows[i].aliases[a];
    }
    lists.counts[i] = n;
  }
  return lists;
}

constexpr NameLists kNameLists = make_name_lists();

constexpr std::array<BookInfo, 66> make_books() {
  std::array<BookInfo, 66> books{};
  for (std::size_t i = 0; i < 66; ++i) {
    const BookRow& row = kRows[i];
    // The number is the row position plus one: "gen" in row 0 becomes 1 and "rev" in row 65
    // becomes 66.
    books[i] = BookInfo{row.id, row.osis_abbreviation, row.swedish_abbreviation, row.english_name,
                        static_cast<std::uint8_t>(i + 1)};
  }
  return books;
}

// Replaces out with the comparison form of name. Pure ASCII takes a single pass without a
// temporary string; one byte of 0x80 or above sends the whole name through the Unicode path. The
// name must not be a view of out, which is cleared before it is read.
void normalize_into(std::string_view name, std::string& out) {
  out.clear();
  bool ascii = true;
  for (char ch : name) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) {
    for (char ch : name) {
      if (ch >= 'A' && ch <= 'Z') {
        out.push_back(static_cast<char>(ch - 'A' + 'a'));
      } else if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
        out.push_back(ch);
      }
    }
    return;
  }
  std::string lower;
  text::append_lower(name, lower);
  for (std::size_t pos = 0; pos < lower.size();) {
    const std::size_t start = pos;
    // next_scalar moves pos past one character, so the bytes from start to pos are that character
    // and are copied whole: "höga v" loses its space and keeps both bytes of "ö".
    if (text::is_alphanumeric(text::next_scalar(lower, pos))) out.append(lower, start, pos - start);
  }
}

// Lengths and edit distances are counted on this form, so "ö" weighs as one character and not as
// two bytes.
std::u32string to_scalars(std::string_view s) {
  std::u32string scalars;
  for (std::size_t pos = 0; pos < s.size();) scalars.push_back(text::next_scalar(s, pos));
  return scalars;
}

// The normalised names, prepared once. The answers are those of comparing freshly normalised
// names in canonical order; the sorted list only makes the exact and prefix lookups faster.
struct NameIndex {
  // One written name with its prepared forms. The original spelling is kept because suggestions
  // show it to users.
  struct Name {
    std::string normalized;
    std::u32string scalars;
    std::uint8_t book;  // position in kBooks
    std::string_view written;
  };
  // suggest_books walks this list with a running counter, so its order must stay that of
  // kNameLists.
  std::vector<Name> names;  // by book in canonical order, then in alias order
  // The views point into the strings of names, so names must not change once this list is filled.
  std::vector<std::pair<std::string_view, std::uint8_t>> sorted;  // (normalised name, book)
  std::array<std::string, 66> usfx;  // normalised USFX codes
};

const NameIndex& name_index() {
  // A function-local static is built once, on first use, and the language makes that safe when
  // several threads arrive together.
  static const NameIndex index = [] {
    NameIndex built;
    for (std::size_t b = 0; b < 66; ++b) {
      for (std::size_t n = 0; n < kNameLists.counts[b]; ++n) {
        NameIndex::Name name;
        name.written = kNameLists.names[b][n];
        normalize_into(name.written, name.normalized);
        name.scalars = to_scalars(name.normalized);
        name.book = static_cast<std::uint8_t>(b);
        built.names.push_back(std::move(name));
      }
      normalize_into(kRows[b].usfx_code, built.usfx[b]);
    }
    // A separate loop on purpose: while names still grows, a reallocation would move its strings
    // and leave earlier views dangling. Returning the finished index keeps the views valid, as
    // moving a vector hands over its buffer without moving the elements.
    for (const auto& name : built.names) built.sorted.emplace_back(name.normalized, name.book);
    std::sort(built.sorted.begin(), built.sorted.end());
    return built;
  }();
  return index;
}

// Expects a name that is already normalised; a raw one such as "1 Mos" would not be found.
const BookInfo* find_normalized(std::string_view normalized) {
  if (normalized.empty()) return nullptr;
  const auto& sorted = name_index().sorted;
  // Paired with book 0, the key sorts no later than any entry of the same name, so the search
  // lands on the first of them.
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), std::pair{normalized, std::uint8_t{0}});
  if (it == sorted.end() || it->first != normalized) return nullptr;
  return &kBooks[it->second];  // the lowest book of that name comes first
}

// Levenshtein distance over scalar values, or 3 when it is larger than 2.
std::size_t distance_up_to_two(std::u32string_view a, std::u32string_view b) {
  const std::size_t m = a.size();
  const std::size_t n = b.size();
  // Each edit changes the length by at most one, so the difference in length is a lower bound for
  // the distance. The smaller size is taken from the larger because both are unsigned.
  if ((m > n ? m - n : n - m) > 2) return 3;
  constexpr std::size_t kRow = 64;  // names are far shorter; longer texts are never near one
  // Columns 0 to n are used, so n may be at most 63 for a row of 64. Only b needs the check, since
  // a merely sets the number of passes.
  if (n >= kRow) return 3;
  // Two rows are enough, as each cell depends only on the row above and the cell to its left.
  std::array<std::size_t, kRow> rows[2];
  std::size_t* previous = rows[0].data();
  std::size_t* current = rows[1].data();
  // Reaching the first j characters of b from an empty text takes j insertions.
  for (std::size_t j = 0; j <= n; ++j) previous[j] = j;
  for (std::size_t i = 1; i <= m; ++i) {
    current[0] = i;
    std::size_t row_minimum = i;
    for (std::size_t j = 1; j <= n; ++j) {
      // Matching characters carry the diagonal value on unchanged. For "jos" against "kor" the
      // rows end in 3, 3, 2 and 2: the shared "o" costs nothing, the other two letters one each.
      const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
      row_minimum = std::min(row_minimum, current[j]);
    }
    if (row_minimum > 2) return 3;  // the distance only grows from here
    std::swap(previous, current);
  }
  // The last swap left the finished row in previous. With an empty a the loop never ran and the
  // answer is n itself.
  return std::min<std::size_t>(previous[n], 3);
}

}  // namespace

// The records have fixed addresses for the whole run, so callers may keep the pointers and compare
// them to tell books apart.
const std::array<BookInfo, 66> kBooks = make_books();

std::string normalize_book_name(std::string_view name) {
  std::string normalized;
  normalize_into(name, normalized);
  return normalized;
}

std::span<const std::string_view> book_aliases(const BookInfo& book) {
  // Only the number is used, so a copy of a record works as well. It must lie in 1..66; a zero
  // would wrap to a huge index.
  const std::size_t b = book.number - 1u;
  return {kNameLists.names[b].data(), kNameLists.counts[b]};
}

std::string_view usfx_code(const BookInfo& book) { return kRows[book.number - 1u].usfx_code; }

const BookInfo* find_book(std::string_view name) {
  std::string normalized;
  normalize_into(name, normalized);
  return find_normalized(normalized);
}

// The order of the steps decides the answer. "Jud" is a full name of Jude and is settled by the
// exact match, although it also begins "judg"; "Ezk" is no listed name and is found only by its
// code.
const BookInfo* resolve_book(std::string_view name) {
  std::string normalized;
  normalize_into(name, normalized);
  if (normalized.empty()) return nullptr;
  if (const BookInfo* book = find_normalized(normalized)) return book;

  const NameIndex& index = name_index();
  for (std::size_t b = 0; b < 66; ++b) {
    if (index.usfx[b] == normalized) return &kBooks[b];
  }

  // Digits are left out of the count because they say little about the book: "1 Mo" becomes "1mo"
  // with two letters and is refused, though only one book has names starting that way.
  std::size_t non_digits = 0;
  for (std::size_t pos = 0; pos < normalized.size();) {
    if (!text::is_ascii_digit(text::next_scalar(normalized, pos))) ++non_digits;
  }
  if (non_digits < 3) return nullptr;
  // Names starting with the input sit together in the sorted list.
  const BookInfo* candidate = nullptr;
  // Book 0 again makes the search stop at the first entry not below the prefix.
  auto it = std::lower_bound(index.sorted.begin(), index.sorted.end(),
                             std::pair{std::string_view(normalized), std::uint8_t{0}});
  for (; it != index.sorted.end() && it->first.starts_with(normalized); ++it) {
    const BookInfo* book = &kBooks[it->second];
    // Several names of one book do not conflict: "uppenbarelse" begins two names, both of
    // Revelation. "phi" begins names of both Philippians and Philemon and gives nullptr.
    if (candidate != nullptr && candidate != book) return nullptr;  // ambiguous
    candidate = book;
  }
  return candidate;
}

// Gives each book the score of its best name, 0 for a prefix, 1 for a substring, 2 for a near miss
// and 3 for no likeness, then sorts the books by score. The returned views refer to the constant
// tables and stay valid after the call.
std::vector<std::string_view> suggest_books(std::string_view name, std::size_t limit) {
  std::string normalized;
  normalize_into(name, normalized);
  const std::u32string input = to_scalars(normalized);
  if (input.size() < 2) return {};

  struct Offer {
    // Score times 100 plus the row position. Positions end at 65, so a worse score never overtakes
    // a better one, and equal scores fall back to canonical order.
    std::size_t key;
    std::string_view text;
  };
  std::vector<Offer> offers;
  const NameIndex& index = name_index();
  // Runs through index.names in step with b and n. Leaving the inner loop early would shift the
  // names of all later books.
  std::size_t i = 0;
  for (std::size_t b = 0; b < 66; ++b) {
    int best_score = 3;
    std::string_view best_name;
    for (std::size_t n = 0; n < kNameLists.counts[b]; ++n, ++i) {
      const NameIndex::Name& candidate = index.names[i];
      int score = 3;
      if (candidate.normalized.starts_with(normalized)) {
        score = 0;
      } else if (candidate.scalars.size() > input.size() &&
                 candidate.normalized.find(normalized) != std::string::npos) {
        score = 1;
      } else if (input.size() >= 3 && candidate.scalars.size() >= 3 &&
                 distance_up_to_two(input, candidate.scalars) <= 2) {
        // Both sides need three characters here, because a two-letter alias such as "Gn" lies
        // within two edits of any two-letter text.
        score = 2;
      }
      // The strict comparison keeps the earliest name among equals. For "tess" the id "1thess"
      // first scores 2, then "1tessalonikerbrevet" contains the input, scores 1 and replaces it.
      if (score < best_score) {
        best_score = score;
        best_name = candidate.written;
      }
    }
    if (best_score == 3) continue;
    // An id such as "ezra" is offered as the Swedish abbreviation; "1sam" stays as it is.
    if (!best_name.empty() && best_name.front() >= 'a' && best_name.front() <= 'z') {
      best_name = kBooks[b].swedish_abbreviation;
    }
    offers.push_back({static_cast<std::size_t>(best_score) * 100 + b, best_name});
  }
  // Keys are unique because each book makes at most one offer, so the unstable sort still gives
  // one fixed order.
  std::sort(offers.begin(), offers.end(), [](const Offer& a, const Offer& b) { return a.key < b.key; });
  std::vector<std::string_view> texts;
  for (std::size_t k = 0; k < offers.size() && k < limit; ++k) texts.push_back(offers[k].text);
  return texts;
}

const BookInfo* book_by_number(std::uint8_t number) {
  if (number < 1 || number > 66) return nullptr;
  return &kBooks[number - 1u];
}

const BookInfo* book_by_usfx_code(std::string_view code) {
  const std::string_view trimmed = trim_white_space(code);
  // The size is in bytes: "Gén" has four and is turned away here, as is any longer name.
  if (trimmed.size() != 3) return nullptr;
  char upper[3];
  for (std::size_t k = 0; k < 3; ++k) {
    const char ch = trimmed[k];
    upper[k] = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
  }
  // A view of the local array, which is why the function returns a table record and not this text.
  const std::string_view wanted(upper, 3);
  for (std::size_t b = 0; b < 66; ++b) {
    if (kRows[b].usfx_code == wanted) return &kBooks[b];
  }
  return nullptr;
}

std::optional<std::string_view> known_extra_book_name(std::string_view name) {
  std::string normalized;
  normalize_into(name, normalized);
  // No code in the table is empty, so a name without letters or digits falls through to nullopt.
  for (const KnownExtraBook& extra : kKnownExtraBooks) {
    if (extra.code == normalized) return extra.swedish_name;
  }
  return std::nullopt;
}

// Returns a view into text, so the result lives only as long as the caller's characters. In
// "Kapitel 12a3" the run begins at 8 and ends before 10, which gives "12".
std::string_view first_digit_run(std::string_view text) {
  const std::size_t begin = text.find_first_of("0123456789");
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_first_not_of("0123456789", begin);
  return text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

}  // namespace zx::bibles
