/*
 * Finds Bible references in running text and fetches the words of a reference from the loaded
 * modules. The search splits the text into words and looks at neighbouring pairs, a book word
 * followed by chapter and verse; cheap checks of form come first, and only pairs that pass reach
 * the reference parser, which decides whether the book exists. Positions are byte offsets into the
 * given text throughout. Fetching is a separate step that takes a parsed reference.
 */
#include "translation/spoken_references.h"

#include "bibles/module_query.h"
#include "core/ascii.h"
#include "core/unicode.h"
#include "core/utf8.h"

namespace zx::translation {
namespace {

struct Word {
  std::size_t start;
  std::string_view text;
};

// `start` is set only while inside a word, so runs of white space give no empty words. Validity is
// not tested here; the checks on single words refuse malformed bytes.
std::vector<Word> split_words(std::string_view text) {
  std::vector<Word> words;
  std::size_t pos = 0;
  std::optional<std::size_t> start;
  while (pos < text.size()) {
    const Utf8Step step = next_utf8(text, pos);
    if (is_white_space(step.scalar)) {
      if (start) words.push_back({*start, text.substr(*start, pos - *start)});
      start.reset();
    } else if (!start) {
      start = pos;
    }
    pos += step.length;
  }
  if (start) words.push_back({*start, text.substr(*start)});
  return words;
}

// 1 to 3 ASCII digits from `pos`; the position after them, or none.
std::optional<std::size_t> digits(std::string_view word, std::size_t pos) {
  std::size_t end = pos;
  while (end < word.size() && is_ascii_digit(word[end])) ++end;
  // The whole run of digits is measured first, so "1600" is refused and not read as "160".
  if (end == pos || end - pos > 3) return std::nullopt;
  return end;
}

bool is_closing_punctuation(char32_t c) {
  switch (c) {
    case '!': case '"': case ')': case ',': case '.': case ':': case ';': case '?':
    case U'\u201D': case U'\u00BB':
      return true;
    default:
      return false;
  }
}

// The length of the chapter-and-verse part of a word, or none when the word has not that form.
std::optional<std::size_t> chapter_and_verse_length(std::string_view word) {
  auto end = digits(word, 0);
  if (!end || *end >= word.size() || word[*end] != ':') return std::nullopt;
  end = digits(word, *end + 1);
  if (!end) return std::nullopt;
  if (*end < word.size() && word[*end] == '-') {
    end = digits(word, *end + 1);
    if (!end) return std::nullopt;
  }
  // Only closing punctuation may follow: "3:16)." gives length 4, while "3:16b" is refused as a
  // whole. The returned length leaves the punctuation out.
  for (std::size_t pos = *end; pos < word.size();) {
    const Utf8Step step = next_utf8(word, pos);
    if (!step.valid || !is_closing_punctuation(step.scalar)) return std::nullopt;
    pos += step.length;
  }
  return *end;
}

bool is_book_word(std::string_view word) {
  while (!word.empty() && word.back() == '.') word.remove_suffix(1);
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < word.size();) {
    const Utf8Step step = next_utf8(word, pos);
    const char32_t c = step.scalar;
    const bool ascii_letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Letters beyond ASCII count too, so "Höga" passes; a digit, a hyphen or a malformed byte
    // makes the word no book.
    if (!step.valid || !(ascii_letter || (c >= 0x80 && is_alphabetic(c)))) return false;
    ++count;
    pos += step.length;
  }
  // Counts characters, not bytes: a lone "Å" is two bytes but one letter and is refused.
  return count >= 2;
}

bool is_book_numeral(std::string_view word) { return word == "1" || word == "2" || word == "3"; }

}  // namespace

std::vector<FoundReference> find_spoken_references(std::string_view text) {
  std::vector<FoundReference> found;
  const std::vector<Word> words = split_words(text);
  std::size_t i = 0;
  // Written as i + 1 because size() - 1 would wrap around for a text without words.
  while (i + 1 < words.size()) {
    const Word& book = words[i];
    const Word& numbers = words[i + 1];
    const auto length = chapter_and_verse_length(numbers.text);
    if (!length || !is_book_word(book.text)) {
      ++i;
      continue;
    }
    const std::size_t end = numbers.start + *length;
    std::vector<std::size_t> starts;
    // The longer reading is tried first: "1 Kor 13:4-7." gives the candidates "1 Kor 13:4-7" and
    // then "Kor 13:4-7". In the other order a numbered book could be taken for one without its
    // numeral.
    if (i > 0 && is_book_numeral(words[i - 1].text)) starts.push_back(words[i - 1].start);
    starts.push_back(book.start);
    bool matched = false;
    for (const std::size_t start : starts) {
      const std::string_view candidate = text.substr(start, end - start);
      auto reference = bibles::parse_reference(candidate);
      if (!reference || reference->book == nullptr) continue;
      found.push_back({std::string(candidate), *reference, start, end});
      matched = true;
      break;
    }
    // A match uses up both words. Otherwise the step is one, so the second word can still start a
    // pair.
    i += matched ? 2 : 1;
  }
  return found;
}

std::optional<std::string> resolve_reference_text(std::span<const bibles::BibleModule> modules,
                                                  std::string_view language,
                                                  const bibles::BibleReference& reference) {
  // The order of the modules decides: the first one in the language that has any of the verses
  // gives the text, and one without them is passed over.
  for (const auto& module : modules) {
    if (!bibles::is_same_language(module.lang, language)) continue;
    const bibles::VerseList verses = bibles::collect_reference_verses(module, reference);
    if (verses.empty()) continue;
    std::string joined;
    for (const bibles::StoredVerse* verse : verses) {
      if (!joined.empty()) joined += ' ';
      joined += verse->text;
    }
    return joined;
  }
  return std::nullopt;
}

}  // namespace zx::translation
