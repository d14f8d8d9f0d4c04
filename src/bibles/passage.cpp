/*
 * Turns what an operator types into ranges of Bible verses, and turns ranges and errors back into
 * text. Input is normalised, then cut at ";" into references; each is split into book and numbers,
 * the book is resolved and the numbers are read into ranges. The book last named carries over to
 * later references, and the first failure ends the parse and discards the ranges read so far.
 * parse_bible_query runs the same split beforehand to choose between passages and a free-text
 * search. Merging and formatting work on finished ranges and need a non-null book pointer.
 */
#include "bibles/passage.h"

#include <algorithm>
#include <optional>

#include "bibles/reference.h"
#include "bibles/text.h"
#include "core/ascii.h"

namespace zx::bibles {
namespace {

// Space is left out on purpose: parse_normalized removes spaces before this test, and
// looks_like_numbers allows them itself.
bool is_number_character(char ch) {
  return is_ascii_digit(ch) || ch == ',' || ch == '-' || ch == '.' || ch == ':';
}

// Calls `f` with each field of `s` between separators `sep`, empty fields included.
template <class F>
bool for_each_field(std::string_view s, char sep, F&& f) {
  while (true) {
    const std::size_t at = s.find(sep);
    // With no separator left, `at` is npos and substr takes the whole rest, so the last field goes
    // through the same call. "1,,3" gives "1", "" and "3"; an empty `s` gives one empty field. A
    // false from `f` stops the walk and becomes the result.
    if (!f(s.substr(0, at))) return false;
    if (at == std::string_view::npos) return true;
    s.remove_prefix(at + 1);
  }
}

// A chapter or verse: decimal ASCII digits only, 1..999.
std::optional<std::uint16_t> small_number(std::string_view s) {
  // Without this test an empty side of a dash or colon, as in "16-", would reach the zero check
  // only by luck of the initial value.
  if (s.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char ch : s) {
    if (!is_ascii_digit(ch)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(ch - '0');
    // Testing inside the loop keeps the value at 9999 or less (999 * 10 + 9), so a long run of
    // digits cannot overflow. Leading zeros are accepted: "007" gives 7.
    if (value > 999) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Orders verses by chapter, then verse; wide enough for the verse after chapter 65535.
std::uint64_t position(std::uint64_t chapter, std::uint64_t verse) { return (chapter << 17) | verse; }

// Reads a numbers text without spaces into ranges of `book`; false when it cannot be read or
// yields no range.
bool read_numbers(std::string_view t, const BookInfo* book, std::vector<PassageRange>& out) {
  // Ranges go straight into `out`, so those added before a bad item stay there when the function
  // returns false. The caller must then drop them, as parse_normalized does by returning the
  // error.
  const auto add = [&](std::uint16_t c1, std::uint16_t v1, std::uint16_t c2, std::uint16_t v2) {
    out.push_back(PassageRange{book, c1, v1, c2, v2});
  };

  // The colon form is tested first because its verse list may itself hold commas and dashes.
  // "3:16-18,20" gives 3:16 to 3:18 and 3:20 to 3:20.
  if (const std::size_t colon = t.find(':'); colon != std::string_view::npos) {
    const auto chapter = small_number(t.substr(0, colon));
    if (!chapter) return false;
    bool added = false;
    const bool ok = for_each_field(t.substr(colon + 1), ',', [&](std::string_view item) {
      // Empty items are passed over, so "3:16,,18" is accepted. "3:" has nothing but an empty
      // item; `added` then stays false and the text is rejected.
      if (item.empty()) return true;
      const std::size_t dash = item.find('-');
      const auto first = small_number(item.substr(0, dash));
      if (!first) return false;
      if (dash == std::string_view::npos) {
        add(*chapter, *first, *chapter, *first);
      } else {
        const std::string_view right = item.substr(dash + 1);
        const std::size_t inner_colon = right.find(':');
        if (inner_colon == std::string_view::npos) {
          const auto last = small_number(right);
          if (!last || *last < *first) return false;
          add(*chapter, *first, *chapter, *last);
        } else {
          const auto to_chapter = small_number(right.substr(0, inner_colon));
          const auto last = small_number(right.substr(inner_colon + 1));
          if (!to_chapter || !last) return false;
          // Across chapters the verse numbers alone say nothing: 3:16-4:2 is in order although 2
          // is less than 16. Comparing whole positions handles this, and also rejects 4:2-3:16.
          if (position(*to_chapter, *last) < position(*chapter, *first)) return false;
          add(*chapter, *first, *to_chapter, *last);
        }
      }
      added = true;
      return true;
    });
    return ok && added;
  }

  // No colon is left here, so the first comma or dot parts chapter from verse: "3,16-18" means
  // 3:16 to 3:18. This form takes one verse or one range; in "3,16,18" the rest "16,18" is not a
  // number and the text is rejected.
  if (const std::size_t sep = t.find_first_of(",."); sep != std::string_view::npos) {
    const auto chapter = small_number(t.substr(0, sep));
    if (!chapter) return false;
    const std::string_view verses = t.substr(sep + 1);
    const std::size_t dash = verses.find('-');
    const auto first = small_number(verses.substr(0, dash));
    if (!first) return false;
    if (dash == std::string_view::npos) {
      add(*chapter, *first, *chapter, *first);
      return true;
    }
    const auto last = small_number(verses.substr(dash + 1));
    if (!last || *last < *first) return false;
    add(*chapter, *first, *chapter, *last);
    return true;
  }

  // Two chapters: "3-4" runs from 3:1 to the end of chapter 4. Equal ends are allowed, so "3-3" is
  // the whole of chapter 3.
  if (const std::size_t dash = t.find('-'); dash != std::string_view::npos) {
    const auto from = small_number(t.substr(0, dash));
    const auto to = small_number(t.substr(dash + 1));
    if (!from || !to || *to < *from) return false;
    add(*from, 1, *to, kEndOfChapter);
    return true;
  }

  const auto chapter = small_number(t);
  if (!chapter) return false;
  add(*chapter, 1, *chapter, kEndOfChapter);
  return true;
}

// The text is copied because callers pass views into strings that may be gone by the time the
// error is read.
PassageError not_understood(std::string_view text) {
  return PassageError{PassageError::Kind::NotUnderstood, std::string(text), {}};
}

// parse_passage on text already normalised; `input` is what an all-empty text reports.
Result<std::vector<PassageRange>, PassageError> parse_normalized(std::string_view normalized,
                                                                 std::string_view input) {
  std::vector<PassageRange> ranges;
  // Declared outside the field callback so that a book lasts across references: in "Joh 3:16; 17"
  // the second one becomes the whole of chapter 17 in the same book.
  const BookInfo* current = nullptr;
  std::optional<PassageError> error;
  std::string compact;
  // The result of the walk is ignored; `error` tells whether it was cut short.
  for_each_field(normalized, ';', [&](std::string_view field) {
    const std::string_view reference = trim_white_space(field);
    if (reference.empty()) return true;
    const BookAndNumbers parts = split_book_and_numbers(reference);
    // Starts as the whole reference and is narrowed only when a book is found. "-3" therefore
    // keeps its dash and is rejected, instead of being read as chapter 3.
    std::string_view numbers = reference;
    if (!parts.book.empty() && text::holds_letter(parts.book)) {
      const BookInfo* book = resolve_book(parts.book);
      if (book == nullptr) {
        error = PassageError{PassageError::Kind::UnknownBook, std::string(parts.book),
                             suggest_books(parts.book, 4)};
        return false;
      }
      current = book;
      numbers = parts.numbers;
    } else if (current == nullptr) {
      error = not_understood(reference);
      return false;
    }
    compact.clear();
    for (char ch : numbers) {
      if (ch != ' ') compact.push_back(ch);
    }
    // Can happen only when a book was named with nothing after it, since a reference without a
    // book keeps its non-empty text. `current` is therefore set here.
    if (compact.empty()) {
      error = PassageError{PassageError::Kind::MissingChapter, std::string(current->swedish_abbreviation), {}};
      return false;
    }
    // The character test must come first: read_numbers appends to `ranges` and expects text with
    // no spaces.
    if (!std::all_of(compact.begin(), compact.end(), is_number_character) ||
        !read_numbers(compact, current, ranges)) {
      error = not_understood(reference);
      return false;
    }
    return true;
  });
  if (error) return fail(std::move(*error));
  // Each non-empty reference either adds a range or sets an error, so this is reached only when
  // every field was blank, as in ";;".
  if (ranges.empty()) return fail(not_understood(trim_white_space(input)));
  return ranges;
}

// Starts with an ASCII digit and holds only digits, spaces and , - . :
bool looks_like_numbers(std::string_view numbers) {
  if (numbers.empty() || !is_ascii_digit(numbers.front())) return false;
  return std::all_of(numbers.begin(), numbers.end(),
                     [](char ch) { return ch == ' ' || is_number_character(ch); });
}

// Words without letters do not count, so the leading number of "1 Xyz" leaves one word.
std::size_t words_with_letters(std::string_view book) {
  std::size_t count = 0;
  for_each_field(book, ' ', [&](std::string_view word) {
    if (text::holds_letter(word)) ++count;
    return true;
  });
  return count;
}

void append_number(std::string& out, std::uint32_t value) { out += std::to_string(value); }

}  // namespace

std::string normalize_passage_text(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  bool pending_space = false;
  // The loop has no step of its own; next_scalar moves `pos` past the character it reads, and
  // `start` keeps where that character began.
  for (std::size_t pos = 0; pos < input.size();) {
    const std::size_t start = pos;
    const char32_t c = text::next_scalar(input, pos);
    if (is_white_space(c)) {
      // The space is only noted here and written before the next visible character. Leading white
      // space is dropped because `out` is still empty, trailing white space because no character
      // follows.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      pending_space = false;
    }
    if (c == 0x2011 || c == 0x2013 || c == 0x2014 || c == 0x2212) {
      out.push_back('-');
    } else {
      out.append(input, start, pos - start);
    }
  }
  return out;
}

BookAndNumbers split_book_and_numbers(std::string_view reference) {
  std::size_t leading_digits = 0;
  while (leading_digits < reference.size() && is_ascii_digit(reference[leading_digits])) ++leading_digits;
  std::size_t start = 0;
  // Exactly one leading digit may belong to the book. In "1 Mos 1:1" the search for numbers starts
  // at the M and stops at the second "1". In "3:16" no letter follows the digit, so the search
  // starts at 0 and the book comes out empty.
  if (leading_digits == 1) {
    std::size_t after = 1;
    while (after < reference.size() && reference[after] == ' ') ++after;
    if (after < reference.size()) {
      // A copy is advanced, so `after` still points at the first byte of the letter.
      std::size_t next = after;
      if (text::is_letter(text::next_scalar(reference, next))) start = after;
    }
  }
  const std::size_t at = reference.find_first_of("0123456789:", start);
  if (at == std::string_view::npos) return {trim_white_space(reference), {}};
  return {trim_white_space(reference.substr(0, at)), trim_white_space(reference.substr(at))};
}

Result<std::vector<PassageRange>, PassageError> parse_passage(std::string_view input) {
  // The temporary string lives until the call has returned, which is long enough: ranges hold
  // numbers and book pointers, and errors copy the text they quote.
  return parse_normalized(normalize_passage_text(input), input);
}

Result<BibleQuery, PassageError> parse_bible_query(std::string_view input) {
  std::string normalized = normalize_passage_text(input);
  if (normalized.empty()) return fail(not_understood(""));

  bool passages = false;
  // The first reference that looks like a passage settles the matter and stops the walk. The whole
  // input is then parsed as passages, so a bad reference elsewhere gives an error and not a
  // search.
  for_each_field(normalized, ';', [&](std::string_view field) {
    const std::string_view reference = trim_white_space(field);
    if (reference.empty()) return true;
    const BookAndNumbers parts = split_book_and_numbers(reference);
    // Bare numbers cannot decide for passages, since no book has been found for them; "3:16" alone
    // becomes a search.
    if (parts.book.empty() || !text::holds_letter(parts.book)) return true;
    if (resolve_book(parts.book) != nullptr) {
      // A known book with no numbers counts as a passage, so that the parse can answer with
      // MissingChapter.
      passages = parts.numbers.empty() || looks_like_numbers(parts.numbers);
    } else {
      // A single unknown word followed by numbers is taken for a misspelt book and leads to
      // UnknownBook with suggestions. Several words, as in "two words 3", are searched for
      // instead.
      passages = words_with_letters(parts.book) == 1 && looks_like_numbers(parts.numbers);
    }
    return !passages;
  });

  if (!passages) return BibleQuery{BibleQuery::Kind::Search, {}, std::move(normalized)};
  auto ranges = parse_normalized(normalized, normalized);
  if (!ranges) return fail(std::move(ranges.error()));
  return BibleQuery{BibleQuery::Kind::Passages, std::move(*ranges), {}};
}

std::vector<PassageRange> merge_passage_ranges(std::span<const PassageRange> ranges) {
  std::vector<PassageRange> out;
  for (const PassageRange& r : ranges) {
    if (!out.empty()) {
      PassageRange& last = out.back();
      const std::uint64_t last_start = position(last.from_chapter, last.from_verse);
      const std::uint64_t last_end = position(last.to_chapter, last.to_verse);
      // The first position after the previous range. After a whole chapter that is verse 1 of the
      // next, so chapters 3 and 4 join. After 3:36 it is 3:37, so 4:1 stays apart: the number of
      // verses in a chapter is not known here. The unsigned additions keep 65535 from wrapping.
      const std::uint64_t after_last = last.to_verse == kEndOfChapter
                                           ? position(last.to_chapter + 1u, 1)
                                           : position(last.to_chapter, last.to_verse + 1u);
      const std::uint64_t start = position(r.from_chapter, r.from_verse);
      const std::uint64_t end = position(r.to_chapter, r.to_verse);
      // Both tests are needed because input is unsorted: 3:14-17 after 3:16-18 begins earlier yet
      // overlaps, and the two become 3:14-18.
      if (last.book->id == r.book->id && start <= after_last && end >= last_start) {
        if (start < last_start) last.from_chapter = r.from_chapter, last.from_verse = r.from_verse;
        if (end > last_end) last.to_chapter = r.to_chapter, last.to_verse = r.to_verse;
        continue;
      }
    }
    out.push_back(r);
  }
  return out;
}

std::string format_passage_range(const PassageRange& range) {
  std::string out(range.book->swedish_abbreviation);
  out += ' ';
  append_number(out, range.from_chapter);
  const bool same_chapter = range.from_chapter == range.to_chapter;
  // Verse numbers are left out only when the range covers whole chapters, giving "Joh 3" or "Joh
  // 3-4".
  if (range.from_verse == 1 && range.to_verse == kEndOfChapter) {
    if (!same_chapter) {
      out += '-';
      append_number(out, range.to_chapter);
    }
    return out;
  }
  out += ':';
  append_number(out, range.from_verse);
  if (same_chapter) {
    if (range.to_verse == range.from_verse) return out;
    out += '-';
    // A range to the end of its own chapter ends in a bare dash, "Joh 3:16-", which sets it apart
    // from the single verse.
    if (range.to_verse != kEndOfChapter) append_number(out, range.to_verse);
    return out;
  }
  out += '-';
  append_number(out, range.to_chapter);
  // An end at the close of another chapter shows the chapter alone: "Joh 3:16-4".
  if (range.to_verse != kEndOfChapter) {
    out += ':';
    append_number(out, range.to_verse);
  }
  return out;
}

std::string format_passage_error(const PassageError& error) {
  switch (error.kind) {
    case PassageError::Kind::UnknownBook: {
      std::string out = "Jag hittar ingen bibelbok som heter «" + error.text + "».";
      if (error.suggestions.empty()) return out;
      out += " Menade du: ";
      for (std::size_t i = 0; i < error.suggestions.size(); ++i) {
        if (i > 0) out += ", ";
        out += error.suggestions[i];
      }
      out += "?";
      return out;
    }
    case PassageError::Kind::MissingChapter:
      // The text of this error is the book's abbreviation, so the examples can be typed as shown,
      // such as «Joh 3:16».
      return "Skriv också kapitel, till exempel «" + error.text + " 3» eller «" + error.text + " 3:16».";
    case PassageError::Kind::NotUnderstood:
      break;
  }
  return "Jag förstår inte «" + error.text + "». Skriv till exempel «Joh 3:16», «Rom 8» eller «1 Kor 13:4-7».";
}

}  // namespace zx::bibles
