#include "bibles/module_query.h"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <tuple>

#include "bibles/text.h"
#include "core/unicode.h"
#include "core/utc_time.h"

namespace zx::bibles {

// Where a module's verses are, by book and chapter, and the positions present for stepping.
// Built from the verse list as it is; every answer drawn from it equals a scan of the list.
struct VerseIndex {
  struct Chapter {
    std::uint16_t chapter;
    std::vector<std::uint32_t> verses;  // positions in the verse list, in module order
  };
  // Every distinct white-space-free run of the lower-cased verse texts (a token) with the
  // verses it occurs in, and for each pair of bytes the tokens holding it; made on the first
  // search. A query word holds no white space, so it occurs in a verse's lower-cased text exactly
  // when it occurs in one of the verse's tokens.
  struct LoweredTexts {
    std::string vocabulary;                     // the tokens, each followed by one space
    std::vector<std::uint32_t> token_starts;    // where each token begins; one more for the end
    // Token t owns the postings from posting_starts[t] up to, but not including, posting_starts[t
    // + 1]; the extra entry lets the last token use the same formula. pair_starts works the same
    // way.
    std::vector<std::uint32_t> posting_starts;  // each token's verses in `postings`; one more
    std::vector<std::uint32_t> postings;        // verse positions, ascending per token
    std::vector<std::uint32_t> pair_starts;     // per byte pair (a << 8 | b): its tokens in `pair_tokens`
    std::vector<std::uint32_t> pair_tokens;
  };

  // Only compared with the module's list to tell whether the index still fits; nothing here reads
  // through it.
  const StoredVerse* data = nullptr;  // the list this was built from
  std::size_t size = 0;
  // std::less<> lets find take a string_view without building a string. Books outside kBooks are
  // kept here as well.
  std::map<std::string, std::vector<Chapter>, std::less<>> books;  // chapters ascending
  // Holds each position once, even if the list has the same verse twice. Books outside kBooks have
  // no place here, so stepping cannot land in them.
  std::array<std::vector<std::uint32_t>, 66> canonical;  // per book of kBooks: (chapter << 16 | verse), ascending
  // Null until the first search or prepare_module_index. It is mutable because the index is shared
  // as const, and atomic so that finished tables can be picked up without the lock.
  mutable std::atomic<std::shared_ptr<const LoweredTexts>> lowered;
  mutable std::mutex making_lowered;  // one thread makes them; a second one waits for it
};

using LoweredTexts = VerseIndex::LoweredTexts;

namespace {

// One past the last place in canonical, so a rank must be tested against it before it is used
// there. canonical_verse_order also counts the extra books from here.
constexpr std::size_t kUnknownBookRank = 66;
// Marks an empty slot in the token table, so no real token may get this id.
constexpr std::uint32_t kNoToken = std::numeric_limits<std::uint32_t>::max();

std::size_t book_rank(std::string_view book_id) {
  for (std::size_t b = 0; b < kBooks.size(); ++b) {
    if (kBooks[b].id == book_id) return b;
  }
  return kUnknownBookRank;
}

// Packs a position into one number that sorts by chapter first and verse second: 3:16 becomes 3 *
// 65536 + 16 = 196624. A verse above 65535 would spill into the chapter's bits.
std::uint32_t key(std::uint32_t chapter, std::uint32_t verse) { return (chapter << 16) | verse; }

// Walks the list once and appends positions as it goes, which is why a chapter's verses keep
// module order, duplicates included. The map sorts the chapters, and the binary searches below
// depend on that.
std::shared_ptr<const VerseIndex> build_index(const std::vector<StoredVerse>& verses) {
  auto index = std::make_shared<VerseIndex>();
  index->data = verses.data();
  index->size = verses.size();
  // The string_view keys borrow the verses' own book strings, so the list must not change while
  // this runs.
  std::map<std::string_view, std::map<std::uint16_t, std::vector<std::uint32_t>>> grouped;
  for (std::size_t i = 0; i < verses.size(); ++i) {
    grouped[verses[i].book][verses[i].chapter].push_back(static_cast<std::uint32_t>(i));
  }
  for (auto& [book, chapters] : grouped) {
    auto& list = index->books[std::string(book)];
    list.reserve(chapters.size());
    for (auto& [chapter, positions] : chapters) list.push_back({chapter, std::move(positions)});
    const std::size_t rank = book_rank(book);
    if (rank == kUnknownBookRank) continue;
    auto& keys = index->canonical[rank];
    for (const auto& chapter : list) {
      for (std::uint32_t p : chapter.verses) keys.push_back(key(chapter.chapter, verses[p].verse));
    }
    // Chapters are already ascending, but the verses inside one may be unsorted or repeated.
    // step_verse needs sorted keys for its binary searches.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  }
  return index;
}

std::shared_ptr<const VerseIndex> index_of(const BibleModule& module) {
  auto index = module.verse_index.get();
  // Address and length are cheap to compare whatever the module's size. A list that has moved,
  // grown or shrunk gets a new index.
  if (index && index->data == module.verses.data() && index->size == module.verses.size()) return index;
  index = build_index(module.verses);
  module.verse_index.set(index);
  return index;
}

// The module and index must belong together, since the verse positions stored here are places in
// module.verses.
std::shared_ptr<const LoweredTexts> lowered_texts(const BibleModule& module, const VerseIndex& index) {
  if (auto lowered = index.lowered.load()) return lowered;
  const std::lock_guard making(index.making_lowered);
  // Looks again under the lock, since another thread may have finished the tables while this one
  // waited.
  if (auto lowered = index.lowered.load()) return lowered;
  auto lowered = std::make_shared<LoweredTexts>();

  // Each distinct token gets an id, in the order first met, through an open-addressed table of
  // ids over the vocabulary itself (no allocation per token met). Each (token, verse) pair is
  // noted once; the pairs are then grouped by token, verses ascending.
  std::string& vocabulary = lowered->vocabulary;
  std::vector<std::uint32_t>& token_starts = lowered->token_starts;
  std::vector<std::size_t> hashes;                   // per token
  std::vector<std::uint32_t> last_verse;             // per token: the last verse noted, plus one
  // Being at most half full guarantees an empty slot, which is what ends the probing loops. The
  // power of two is needed because hash & (size - 1) picks the slot.
  std::vector<std::uint32_t> slots(1 << 16, kNoToken);  // token ids; a power of two, at most half full
  struct Occurrence {
    std::uint32_t token;
    std::uint32_t verse;
  };
  std::vector<Occurrence> occurrences;
  const auto token_text = [&](std::uint32_t t) {
    return std::string_view(vocabulary).substr(token_starts[t], token_starts[t + 1] - token_starts[t] - 1);
  };
  // Takes the first free slot without comparing texts. That works because it runs on a freshly
  // emptied table with ids already known to differ.
  const auto place = [&](std::uint32_t t) {
    std::size_t at = hashes[t] & (slots.size() - 1);
    while (slots[at] != kNoToken) at = (at + 1) & (slots.size() - 1);
    slots[at] = t;
  };
  token_starts.push_back(0);
  std::string lower;
  for (std::size_t v = 0; v < module.verses.size(); ++v) {
    lower.clear();
    text::append_lower(module.verses[v].text, lower);
    const auto verse = static_cast<std::uint32_t>(v);
    text::for_each_word(lower, [&](std::string_view token) {
      const std::size_t hash = std::hash<std::string_view>{}(token);
      std::size_t at = hash & (slots.size() - 1);
      std::uint32_t t = slots[at];
      // A differing hash spares the text comparison, and tokens that share a hash are still told
      // apart by their text.
      while (t != kNoToken && (hashes[t] != hash || token_text(t) != token)) {
        at = (at + 1) & (slots.size() - 1);
        t = slots[at];
      }
      if (t == kNoToken) {
        // The id is the token's place in hashes, last_verse and token_starts, so these must grow
        // together here.
        t = static_cast<std::uint32_t>(hashes.size());
        vocabulary += token;
        vocabulary += ' ';
        token_starts.push_back(static_cast<std::uint32_t>(vocabulary.size()));
        hashes.push_back(hash);
        last_verse.push_back(0);
        // The 32,769th token passes half of 65,536 slots and doubles the table. The new token is
        // already in hashes, so the loop places it too; its old slot number no longer fits the
        // larger table.
        if (hashes.size() * 2 > slots.size()) {
          slots.assign(slots.size() * 2, kNoToken);
          for (std::uint32_t k = 0; k < hashes.size(); ++k) place(k);
        } else {
          slots[at] = t;
        }
      }
      // A token repeated in one verse is noted once. Verses are visited in ascending order, so
      // comparing with the latest one is enough.
      if (last_verse[t] == verse + 1) return;
      last_verse[t] = verse + 1;
      occurrences.push_back({t, verse});
    });
  }
  const std::size_t token_count = hashes.size();
  // Counts are stored one place up, so the running sum turns them into starts. The (token, verse)
  // pairs (0,0), (1,0), (0,1) count as 0, 2, 1, sum to 0, 2, 3, and give the postings 0, 1, 0.
  lowered->posting_starts.assign(token_count + 1, 0);
  for (const Occurrence& o : occurrences) ++lowered->posting_starts[o.token + 1];
  for (std::size_t t = 0; t < token_count; ++t) lowered->posting_starts[t + 1] += lowered->posting_starts[t];
  lowered->postings.resize(occurrences.size());
  {
    // A moving copy, since posting_starts itself has to stay. The pairs were noted verse by verse,
    // so each token's postings end up ascending.
    std::vector<std::uint32_t> fill(lowered->posting_starts.begin(), lowered->posting_starts.end() - 1);
    for (const Occurrence& o : occurrences) lowered->postings[fill[o.token]++] = o.verse;
  }
  occurrences = {};

  // The tokens of each byte pair, counted first and then filled in, each token once per pair.
  constexpr std::size_t kPairs = 65536;
  // Runs twice over the same tokens, first to count and then to fill. Both runs must yield the
  // same pairs, or the fill would leave the room that was counted.
  const auto each_pair = [&](auto&& f) {
    std::vector<std::uint32_t> last(kPairs, std::numeric_limits<std::uint32_t>::max());
    for (std::uint32_t t = 0; t < token_count; ++t) {
      const std::string_view token = token_text(t);
      for (std::size_t i = 1; i < token.size(); ++i) {
        // The pair ab becomes 97 * 256 + 98 = 24930. The unsigned char casts keep bytes above 127
        // from turning negative where char is signed.
        const std::size_t pair = static_cast<std::size_t>(static_cast<unsigned char>(token[i - 1])) << 8 |
                                 static_cast<unsigned char>(token[i]);
        // In aaa the pair aa occurs twice; skipping the second keeps a token from being listed
        // twice under one pair.
        if (last[pair] == t) continue;
        last[pair] = t;
        f(pair, t);
      }
    }
  };
  lowered->pair_starts.assign(kPairs + 1, 0);
  each_pair([&](std::size_t pair, std::uint32_t) { ++lowered->pair_starts[pair + 1]; });
  for (std::size_t p = 0; p < kPairs; ++p) lowered->pair_starts[p + 1] += lowered->pair_starts[p];
  lowered->pair_tokens.resize(lowered->pair_starts[kPairs]);
  std::vector<std::uint32_t> fill(lowered->pair_starts.begin(), lowered->pair_starts.end() - 1);
  each_pair([&](std::size_t pair, std::uint32_t t) { lowered->pair_tokens[fill[pair]++] = t; });

  // Stored only when complete, so a reader without the lock sees either null or finished tables.
  index.lowered.store(lowered);
  return lowered;
}

const std::vector<VerseIndex::Chapter>* chapters_of(const VerseIndex& index, std::string_view book_id) {
  const auto it = index.books.find(book_id);
  return it == index.books.end() ? nullptr : &it->second;
}

const VerseIndex::Chapter* find_chapter(const VerseIndex& index, std::string_view book_id, std::uint16_t chapter) {
  const auto* chapters = chapters_of(index, book_id);
  if (chapters == nullptr) return nullptr;
  const auto it = std::lower_bound(chapters->begin(), chapters->end(), chapter,
                                   [](const VerseIndex::Chapter& c, std::uint16_t n) { return c.chapter < n; });
  // lower_bound gives the first chapter not below the wanted one, which may be a later chapter, so
  // the number is checked again.
  return it == chapters->end() || it->chapter != chapter ? nullptr : &*it;
}

// Undoes key: 196624 gives 3 from the high 16 bits and 16 from the low ones. The rank must be a
// real place in kBooks.
VersePosition position_of(std::size_t rank, std::uint32_t k) {
  return {&kBooks[rank], static_cast<std::uint16_t>(k >> 16), static_cast<std::uint16_t>(k & 0xFFFF)};
}

}  // namespace

// Whole positions are compared, so the first and last chapters can be cut: for 1:31 to 2:3, verse
// 2:4 has key 131076, above the end 131075. An end before the start gives an empty list.
// range.book must not be null.
VerseList collect_verses_in_range(const BibleModule& module, const PassageRange& range) {
  VerseList out;
  const auto index = index_of(module);
  const auto* chapters = chapters_of(*index, range.book->id);
  if (chapters == nullptr) return out;
  const std::uint32_t from = key(range.from_chapter, range.from_verse);
  const std::uint32_t to = key(range.to_chapter, range.to_verse);
  auto it = std::lower_bound(chapters->begin(), chapters->end(), range.from_chapter,
                             [](const VerseIndex::Chapter& c, std::uint16_t n) { return c.chapter < n; });
  for (; it != chapters->end() && it->chapter <= range.to_chapter; ++it) {
    for (std::uint32_t p : it->verses) {
      const StoredVerse& verse = module.verses[p];
      const std::uint32_t k = key(verse.chapter, verse.verse);
      if (k >= from && k <= to) out.push_back(&verse);
    }
  }
  // Within a chapter the verses arrive in module order. Sorting puts them in passage order, and
  // being stable it keeps verses with the same number in module order.
  std::stable_sort(out.begin(), out.end(), [](const StoredVerse* a, const StoredVerse* b) {
    return key(a->chapter, a->verse) < key(b->chapter, b->verse);
  });
  return out;
}

// Both ends of the span are included. Unlike the range above, the result keeps the module's own
// order, and a start past the end gives nothing.
VerseList collect_reference_verses(const BibleModule& module, const BibleReference& reference) {
  VerseList out;
  const auto index = index_of(module);
  const auto* chapter = find_chapter(*index, reference.book->id, reference.chapter);
  if (chapter == nullptr) return out;
  for (std::uint32_t p : chapter->verses) {
    const StoredVerse& verse = module.verses[p];
    if (verse.verse >= reference.verse_start && verse.verse <= reference.verse_end) out.push_back(&verse);
  }
  return out;
}

// Takes the largest number and not the last entry, since a chapter's verses follow module order. A
// missing chapter gives no value, while 0 means that the chapter holds only verse 0.
std::optional<std::uint16_t> find_last_verse(const BibleModule& module, std::string_view book_id,
                                             std::uint16_t chapter) {
  const auto index = index_of(module);
  const auto* found = find_chapter(*index, book_id, chapter);
  if (found == nullptr) return std::nullopt;
  std::uint16_t last = 0;
  for (std::uint32_t p : found->verses) last = std::max(last, module.verses[p].verse);
  return last;
}

// The given position need not exist in the module: a binary search finds the nearest one beyond
// it, and when the book has none left, the nearest non-empty book in that direction is used.
std::optional<VersePosition> step_verse(const BibleModule& module, std::string_view book_id,
                                        std::uint16_t chapter, std::uint16_t verse, bool forward) {
  const auto index = index_of(module);
  const std::size_t rank = book_rank(book_id);
  const std::uint32_t current = key(chapter, verse);
  if (forward) {
    if (rank == kUnknownBookRank) return std::nullopt;  // nothing ranks after an unknown book
    const auto& keys = index->canonical[rank];
    const auto it = std::upper_bound(keys.begin(), keys.end(), current);
    if (it != keys.end()) return position_of(rank, *it);
    for (std::size_t b = rank + 1; b < kBooks.size(); ++b) {
      if (!index->canonical[b].empty()) return position_of(b, index->canonical[b].front());
    }
    return std::nullopt;
  }
  // An unknown book ranks after the known ones, so stepping back from it skips this part and
  // reaches the last verse of the last non-empty book.
  if (rank != kUnknownBookRank) {
    const auto& keys = index->canonical[rank];
    const auto it = std::lower_bound(keys.begin(), keys.end(), current);
    // lower_bound gives the first key not below the current one, so the key before it is strictly
    // earlier.
    if (it != keys.begin()) return position_of(rank, *(it - 1));
  }
  // b is lowered before the body runs, so the first book tried is rank - 1, and with rank 0 the
  // body does not run.
  for (std::size_t b = rank; b-- > 0;) {
    if (!index->canonical[b].empty()) return position_of(b, index->canonical[b].back());
  }
  return std::nullopt;
}

std::optional<ChapterPosition> step_to_next_chapter(const BibleModule& module, std::string_view book_id,
                                                    std::uint16_t chapter) {
  const auto found = step_verse(module, book_id, chapter, 65534, true);
  if (!found) return std::nullopt;
  return ChapterPosition{found->book, found->chapter};
}

std::optional<ChapterPosition> step_to_previous_chapter(const BibleModule& module, std::string_view book_id,
                                                        std::uint16_t chapter) {
  // Verse 0 gives the smallest key in this chapter, so what lies before it is in an earlier
  // chapter or book.
  const auto found = step_verse(module, book_id, chapter, 0, false);
  if (!found) return std::nullopt;
  return ChapterPosition{found->book, found->chapter};
}

// Books of kBooks come first and the listed extra books follow in their own order: the second one
// ranks 66 + 1 = 67. Two verses at the same position count as equal, so only a stable sort keeps
// their sequence.
bool canonical_verse_order(const StoredVerse& first, const StoredVerse& second,
                           std::span<const ExtraBook> extra_books) {
  const auto rank = [extra_books](std::string_view book) {
    const std::size_t canonical = book_rank(book);
    if (canonical != kUnknownBookRank) return canonical;
    for (std::size_t e = 0; e < extra_books.size(); ++e) {
      if (extra_books[e].id == book) return kUnknownBookRank + e;
    }
    return kUnknownBookRank;
  };
  const auto a = std::tuple(rank(first.book), first.chapter, first.verse);
  const auto b = std::tuple(rank(second.book), second.chapter, second.verse);
  return a < b;
}

// Builds both layers ahead of time, so that a later search finds them ready.
void prepare_module_index(const BibleModule& module) { lowered_texts(module, *index_of(module)); }

// A word may match inside a token, so gynn finds begynnelsen, and word order plays no part.
// Matches come in module order, at most limit of them.
VerseList search_module_text(const BibleModule& module, std::string_view query, std::size_t limit) {
  VerseList out;
  std::vector<std::string> words;
  text::for_each_word(query, [&words](std::string_view word) {
    std::string lower;
    text::append_lower(word, lower);
    if (!lower.empty()) words.push_back(std::move(lower));
  });
  // Without words there is nothing to narrow by, so the answer is empty and not the whole module.
  if (words.empty() || limit == 0) return out;
  const auto index = index_of(module);
  const auto lowered = lowered_texts(module, *index);
  const LoweredTexts& l = *lowered;
  const std::string_view vocabulary = l.vocabulary;
  const auto token_text = [&](std::uint32_t t) {
    return vocabulary.substr(l.token_starts[t], l.token_starts[t + 1] - l.token_starts[t] - 1);
  };

  // Each word's verses are those of the tokens holding it; a verse matches when it is among the
  // verses of every word.
  const std::size_t blocks = (module.verses.size() + 63) / 64;
  std::vector<std::uint64_t> matches;
  std::vector<std::uint64_t> verses_of_word(blocks);
  for (const std::string& word : words) {
    std::fill(verses_of_word.begin(), verses_of_word.end(), 0);
    const auto add_token = [&](std::uint32_t t) {
      for (std::uint32_t p = l.posting_starts[t]; p < l.posting_starts[t + 1]; ++p) {
        // Verse 70 sets bit 6 of block 1. A verse reached through several tokens sets the same bit
        // again.
        verses_of_word[l.postings[p] / 64] |= std::uint64_t{1} << (l.postings[p] % 64);
      }
    };
    // A one-byte word has no byte pair to look up, so the tokens are scanned one by one.
    if (word.size() == 1) {
      // Every token holding the byte.
      const std::uint32_t token_count = static_cast<std::uint32_t>(l.token_starts.size() - 1);
      for (std::uint32_t t = 0; t < token_count; ++t) {
        if (token_text(t).find(word[0]) != std::string_view::npos) add_token(t);
      }
    } else {
      // The tokens holding the word's rarest byte pair, checked for the whole word.
      std::size_t rarest = 0;
      std::size_t fewest = std::numeric_limits<std::size_t>::max();
      for (std::size_t i = 1; i < word.size(); ++i) {
        const std::size_t pair = static_cast<std::size_t>(static_cast<unsigned char>(word[i - 1])) << 8 |
                                 static_cast<unsigned char>(word[i]);
        // A token holding the word holds each of its pairs, so any pair's list is complete and the
        // shortest needs the fewest text checks. A pair found in no token counts 0, and the word
        // then matches nothing.
        const std::size_t count = l.pair_starts[pair + 1] - l.pair_starts[pair];
        if (count < fewest) rarest = pair, fewest = count;
      }
      for (std::uint32_t k = l.pair_starts[rarest]; k < l.pair_starts[rarest + 1]; ++k) {
        const std::uint32_t t = l.pair_tokens[k];
        if (token_text(t).find(word) != std::string_view::npos) add_token(t);
      }
    }
    // The first word's verses are taken as they are, with nothing yet to intersect. After that a
    // bit survives only if each further word sets it too.
    if (matches.empty()) {
      matches = verses_of_word;
    } else {
      for (std::size_t b = 0; b < blocks; ++b) matches[b] &= verses_of_word[b];
    }
  }

  for (std::size_t block = 0; block < matches.size(); ++block) {
    // countr_zero finds the lowest set bit and bits & (bits - 1) clears it, so positions come out
    // ascending: 0b101000 gives 3 and then 5.
    for (std::uint64_t bits = matches[block]; bits != 0; bits &= bits - 1) {
      out.push_back(&module.verses[block * 64 + static_cast<std::size_t>(std::countr_zero(bits))]);
      if (out.size() == limit) return out;
    }
  }
  return out;
}

// A known book wins over an extra book with the same id, and an id found in neither is shown as it
// is.
std::string display_book_name(const BibleModule& module, std::string_view book_id) {
  const std::size_t rank = book_rank(book_id);
  if (rank != kUnknownBookRank) return std::string(kBooks[rank].swedish_abbreviation);
  for (const ExtraBook& extra : module.extra_books) {
    if (extra.id == book_id) return extra.name;
  }
  return std::string(book_id);
}

bool is_rtl_language(const BibleModule& module) {
  if (!module.lang) return false;
  const std::string& lang = *module.lang;
  return lang == "ar" || lang == "fa" || lang == "he" || lang == "ur";
}

std::optional<std::string> make_copyright_line(const BibleModule& module) {
  // Only an explicit false hides the line; an unset member compares unequal to false and lets it
  // through.
  if (module.show_copyright == false) return std::nullopt;
  return trimmed_nonempty(module.copyright);
}

// The first spelling and its place are kept: Fri text, FRI TEXT and Public domain give "Fri text ·
// Public domain". The pointers must not be null.
std::optional<std::string> join_copyright_lines(std::span<const BibleModule* const> modules) {
  std::vector<std::string> lines;
  for (const BibleModule* module : modules) {
    auto line = make_copyright_line(*module);
    if (!line) continue;
    const bool repeated = std::any_of(lines.begin(), lines.end(), [&line](const std::string& earlier) {
      return text::equal_ignoring_ascii_case(earlier, *line);
    });
    if (!repeated) lines.push_back(std::move(*line));
  }
  if (lines.empty()) return std::nullopt;
  std::string joined = lines[0];
  for (std::size_t i = 1; i < lines.size(); ++i) joined += " · " + lines[i];
  return joined;
}

// An unrecognised language counts like a missing one, since both normalise to nothing and two
// empty results are equal here.
bool is_same_module(const BibleModule& module, std::string_view name, const std::optional<std::string>& language,
                    std::size_t verse_count) {
  if (!text::equal_ignoring_ascii_case(trim_white_space(module.name), trim_white_space(name))) return false;
  const auto ours = module.lang ? normalize_language(*module.lang) : std::nullopt;
  const auto theirs = language ? normalize_language(*language) : std::nullopt;
  if (ours != theirs) return false;
  return module.verses.size() == verse_count;
}

std::optional<std::string> normalize_language(std::string_view text) {
  std::string lower;
  text::append_lower(trim_white_space(text), lower);
  // Cuts at the first hyphen or underscore, so sv-SE becomes sv. Without either, find_first_of
  // gives npos and min picks the full length.
  lower.resize(std::min(lower.size(), lower.find_first_of("-_")));
  struct Alias {
    std::string_view word;
    std::string_view code;
  };
  static constexpr Alias kAliases[] = {
      {"sv", "sv"},      {"swe", "sv"},     {"sve", "sv"},       {"swedish", "sv"},  {"svenska", "sv"},
      {"en", "en"},      {"eng", "en"},     {"english", "en"},   {"engelska", "en"}, {"fa", "fa"},
      {"fas", "fa"},     {"per", "fa"},     {"farsi", "fa"},     {"persian", "fa"},  {"persiska", "fa"},
      {"ar", "ar"},      {"ara", "ar"},     {"arabic", "ar"},    {"arabiska", "ar"}, {"es", "es"},
      {"spa", "es"},     {"spanish", "es"}, {"spanska", "es"},   {"espanol", "es"},  {"español", "es"},
      {"he", "he"},      {"heb", "he"},     {"hebrew", "he"},    {"other", "other"}, {"annat", "other"},
  };
  for (const Alias& alias : kAliases) {
    if (alias.word == lower) return std::string(alias.code);
  }
  // Two or three letters outside the table pass as they are, such as pt from pt-BR, while a longer
  // unknown word gives nothing.
  if ((lower.size() == 2 || lower.size() == 3) &&
      std::all_of(lower.begin(), lower.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; })) {
    return lower;
  }
  return std::nullopt;
}

// Stricter than the language test in is_same_module: a missing or unrecognised language matches
// nothing, not even another missing one.
bool is_same_language(const std::optional<std::string>& a, std::string_view b) {
  if (!a) return false;
  const auto x = normalize_language(*a);
  const auto y = normalize_language(b);
  return x && y && *x == *y;
}

BibleModule set_module_rights(BibleModule module, std::optional<std::string> copyright,
                              std::optional<std::string> permissions, bool certified) {
  if (auto text = trimmed_nonempty(copyright)) module.copyright = std::move(text);
  if (auto text = trimmed_nonempty(permissions)) {
    module.permissions = std::move(text);
  } else if (!module.permissions) {
    // Reached only when neither the caller nor the module has a text, so existing permissions are
    // not overwritten by the default.
    module.permissions = std::string(kDefaultPermissions);
  }
  module.certified = certified;
  // A module that already has a time keeps it when certified again, and setting certified to false
  // does not remove it.
  if (module.certified && !module.certified_at) module.certified_at = utc_timestamp();
  return module;
}

// Takes the given id, else the module's own, else its name, and runs slugify on each. A stored id
// can therefore change: Svenska 1917 becomes svenska-1917.
BibleModule set_module_identity(BibleModule module, std::optional<std::string> id, std::optional<std::string> name) {
  if (auto given = trimmed_nonempty(id)) {
    module.id = slugify(*given);
  } else if (!trim_white_space(module.id).empty()) {
    module.id = slugify(module.id);
  } else {
    module.id = slugify(module.name);
  }
  // Applied after the id is settled, so an id made from the name uses the name the module came
  // with.
  if (auto given = trimmed_nonempty(name)) module.name = std::move(*given);
  return module;
}

// A run of other characters becomes one hyphen, with none at the start: "Åke's Bibel (1917)" gives
// ake-s-bibel-1917.
std::string slugify(std::string_view input) {
  std::string slug;
  for (std::size_t pos = 0; pos < input.size();) {
    // next_scalar moves pos forward, which is all that drives the loop.
    char32_t c = text::next_scalar(input, pos);
    switch (c) {
      case U'Ä': case U'Å': case U'à': case U'á': case U'ä': case U'å': c = U'a'; break;
      case U'É': case U'è': case U'é': c = U'e'; break;
      case U'Ö': case U'ò': case U'ó': case U'ö': c = U'o'; break;
      case U'Ü': case U'ü': c = U'u'; break;
      default: break;
    }
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug.push_back(static_cast<char>(c));
    } else if (c >= 'A' && c <= 'Z') {
      slug.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (!slug.empty() && slug.back() != '-') {
      slug.push_back('-');
    }
  }
  const std::size_t begin = slug.find_first_not_of('-');
  // Nothing usable was left, as with an empty input or one of only Greek letters, so a fixed id
  // replaces the empty one.
  if (begin == std::string::npos) return "bibel";
  const std::size_t end = slug.find_last_not_of('-');
  // The slug is pure ASCII by now, so cutting at 48 bytes cannot split a letter.
  slug = slug.substr(begin, end - begin + 1).substr(0, 48);
  return slug;
}

}  // namespace zx::bibles
