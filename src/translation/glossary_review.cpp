/*
 * Writes unverified glossary entries to a CSV sheet and applies the confirmed rows of such a sheet
 * to the TOML files, editing only lines of the entries concerned. open_review pairs the parsed
 * entries with the [[term]] blocks found in the raw lines by position, and both directions rest on
 * that pairing. The import edits in memory while holding a lock per language, parses the finished
 * texts to compare them with the edited entries, and writes no file before the texts of all
 * changed languages are ready. A mismatch makes it start over with a parse after each edit.
 */
#include "translation/glossary_review.h"

#include <algorithm>
#include <unordered_map>

#include "core/file_lock.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "core/write_atomic.h"

namespace zx::translation {
namespace {

namespace fs = std::filesystem;

// The white space at the start of a line (Unicode White_Space).
std::string_view leading_white_space(std::string_view line) {
  std::size_t pos = 0;
  while (pos < line.size()) {
    const Utf8Step step = next_utf8(line, pos);
    if (!is_white_space(step.scalar)) break;
    pos += step.length;
  }
  return line.substr(0, pos);
}

// "\r\n" is tested first, since such a line also ends with "\n" and would lose its "\r". The
// result is a view into `line`; it is empty for a last line without a line end.
std::string_view line_end(std::string_view line) {
  if (line.ends_with("\r\n")) return line.substr(line.size() - 2);
  if (line.ends_with("\n")) return line.substr(line.size() - 1);
  return {};
}

// "source", "target" or "verified" when the line (leading white space removed) begins with that
// key, optional white space and "=".
std::optional<std::string_view> key_of_line(std::string_view line) {
  const std::string_view rest = line.substr(leading_white_space(line).size());
  for (std::string_view key : {"source", "target", "verified"}) {
    if (!rest.starts_with(key)) continue;
    const std::string_view after = rest.substr(key.size());
    // Asking for "=" keeps a longer key that merely begins with one of these words from counting.
    if (after.substr(leading_white_space(after).size()).starts_with("=")) return key;
  }
  return std::nullopt;
}

// The lines carry their own line ends, so plain joining gives back the text that
// split_glossary_lines cut up.
std::string join_lines(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (const auto& line : lines) size += line.size();
  std::string text;
  text.reserve(size);
  for (const auto& line : lines) text += line;
  return text;
}

// Escapes what would end or break a one-line basic string; other bytes, UTF-8 included, pass
// through. Text that TOML still refuses fails in line_reads_as, and then in the whole-file parse,
// before anything is written.
std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string shown(const fs::path& path) { return glossary_display_path(path); }

fs::path glossary_path(const fs::path& dir, std::string_view lang) { return dir / (std::string(lang) + ".toml"); }

// run_import asks this before it builds a path from a row's language, so a sheet can only name
// files of the listed languages.
bool is_review_language(std::string_view lang) {
  return std::find(kReviewLanguages.begin(), kReviewLanguages.end(), lang) != kReviewLanguages.end();
}

// The CSV's records one at a time, blank records passed over, so a sheet is never held as records
// whole.
class CsvRecords {
 public:
  explicit CsvRecords(std::string_view text) : text_(text) {
    // With the mark left in, the first field would begin with it and the header row would not be
    // recognised.
    if (text_.size() > 2 && text_.starts_with(kUtf8Bom)) text_.remove_prefix(3);
    std::string_view first_line = text_.substr(0, text_.find('\n'));
    if (first_line.ends_with('\r')) first_line.remove_suffix(1);
    const auto semicolons = std::count(first_line.begin(), first_line.end(), ';');
    const auto commas = std::count(first_line.begin(), first_line.end(), ',');
    // The first line decides for the whole sheet: "lang;source;target" has two semicolons and no
    // comma, so ';' is chosen. A tie, such as a line with neither, gives a comma.
    separator_ = semicolons > commas ? ';' : ',';
  }

  // The next record that is not blank into `record`; false after the last.
  bool next(std::vector<std::string>& record) {
    while (read(record)) {
      if (!std::all_of(record.begin(), record.end(), [](const std::string& f) { return is_blank(f); })) return true;
    }
    return false;
  }

 private:
  // Within quotes, separators and line ends are plain text and a doubled quote stands for one.
  // Outside them "\r" is dropped, so "\r\n" and "\n" end a record alike. `pos_` keeps the place
  // between calls.
  bool read(std::vector<std::string>& record) {
    record.clear();
    std::string field;
    bool in_quotes = false;
    for (; pos_ < text_.size(); ++pos_) {
      const char c = text_[pos_];
      if (in_quotes) {
        if (c != '"') {
          field += c;
        } else if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
          field += '"';
          ++pos_;
        } else {
          in_quotes = false;
        }
      } else if (c == '"') {
        in_quotes = true;
      } else if (c == separator_) {
        record.push_back(std::move(field));
        field.clear();
      } else if (c == '\n') {
        record.push_back(std::move(field));
        // The return skips the loop's own increment, so the line feed has to be passed here.
        ++pos_;
        return true;
      } else if (c != '\r') {
        field += c;
      }
    }
    // Reached at the end of the text. After a final line end nothing has been gathered and the
    // records are over; a last line "a," without one still gives two fields, "a" and an empty one.
    if (field.empty() && record.empty()) return false;
    record.push_back(std::move(field));
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  char separator_ = ',';
};

// Compares exactly, so the caller must trim and lower-case first. An empty field does not confirm,
// which is how rows nobody has answered are passed over.
bool is_confirmation(std::string_view text) {
  for (std::string_view yes : {"j", "y", "1", "x", "ja", "ok", "yes", "true", "\u2713"}) {
    if (text == yes) return true;
  }
  return false;
}

// Short records are allowed: a row with only three fields has an empty confirmation and is
// skipped.
std::string field_of(const std::vector<std::string>& record, std::size_t index) {
  return index < record.size() ? record[index] : std::string();
}

// A glossary opened for review, with where its entries stand as the TOML reader saw them.
//
// The import's work grows with the rows and the file, never with their product: an entry is
// found by its source in a map, and a line that an edit adds is kept at the end of `review.lines`
// and written after the line it follows (`added_after`), so no line and no entry moves.
struct OpenGlossary {
  ReviewGlossary review;
  std::vector<TermLayout> layout;
  std::unordered_map<std::string, std::size_t> by_source;  // source as written → entry
  std::size_t file_lines = 0;  // lines in file order; those after them were added by the edits
  std::unordered_map<std::size_t, std::vector<std::size_t>> added_after;  // line → added lines, in order
};

// Must run again after each whole-file parse, because the map holds positions in the `term` vector
// of that moment.
void index_sources(OpenGlossary& open) {
  open.by_source.clear();
  open.by_source.reserve(open.review.glossary.term.size());
  for (std::size_t i = 0; i < open.review.glossary.term.size(); ++i) {
    open.by_source.emplace(open.review.glossary.term[i].source, i);  // the first of a source wins
  }
}

// The lines in file order, the added ones in their places.
std::vector<std::string> lines_in_order(const OpenGlossary& open) {
  if (open.added_after.empty()) return open.review.lines;
  // The lines that have added lines after them, in file order; a line added after an added line
  // follows it in turn.
  std::vector<std::size_t> anchors;
  anchors.reserve(open.added_after.size());
  for (const auto& [line, added] : open.added_after) {
    // Lines added after other added lines are left out here; the stack below reaches them through
    // the line they follow.
    if (line < open.file_lines) anchors.push_back(line);
  }
  std::sort(anchors.begin(), anchors.end());
  std::vector<std::string> lines;
  lines.reserve(open.review.lines.size());
  std::vector<std::size_t> stack;
  std::size_t next = 0;
  for (const std::size_t anchor : anchors) {
    for (; next <= anchor; ++next) lines.push_back(open.review.lines[next]);
    const auto& first = open.added_after.find(anchor)->second;
    stack.assign(first.rbegin(), first.rend());
    while (!stack.empty()) {
      const std::size_t line = stack.back();
      stack.pop_back();
      lines.push_back(open.review.lines[line]);
      if (auto added = open.added_after.find(line); added != open.added_after.end()) {
        stack.insert(stack.end(), added->second.rbegin(), added->second.rend());
      }
    }
  }
  // Stops at file_lines, not at the vector's size: the lines beyond it are added ones and already
  // have their places.
  for (; next < open.file_lines; ++next) lines.push_back(open.review.lines[next]);
  return lines;
}

std::string file_text(const OpenGlossary& open) {
  if (open.added_after.empty()) return join_lines(open.review.lines);
  return join_lines(lines_in_order(open));
}

// Puts the added lines in their places, so line numbers are file lines again.
void settle_lines(OpenGlossary& open) {
  // Lines behind an insertion change their numbers here, so blocks and layout are out of date
  // until the caller has derived them again. file_lines is taken last, from the reordered lines.
  if (!open.added_after.empty()) open.review.lines = lines_in_order(open);
  open.added_after.clear();
  open.file_lines = open.review.lines.size();
}

std::string pairing_failure(const fs::path& path) {
  return shown(path) + ": kunde inte para ihop [[term]]-blocken med posterna";
}

Result<std::optional<OpenGlossary>, std::string> open_review(const fs::path& dir, std::string_view lang) {
  const fs::path path = glossary_path(dir, lang);
  std::error_code ec;
  // A missing file is an empty optional, not an error, so callers can pass over a language that
  // has no glossary.
  if (!fs::is_regular_file(path, ec)) return std::optional<OpenGlossary>{};
  auto text = read_glossary_text(path);
  if (!text) return fail(std::move(text.error()));
  auto parsed = parse_glossary_layout(*text);
  if (!parsed) return fail(display_text(parsed.error()));
  if (auto checked = check_glossary_language(parsed->glossary, path, lang); !checked) {
    return fail(display_text(checked.error()));
  }
  OpenGlossary open;
  open.review.lines = split_glossary_lines(*text);
  open.review.blocks = find_term_blocks(open.review.lines);
  open.review.glossary = std::move(parsed->glossary);
  open.layout = std::move(parsed->layout);
  // The line search knows only the bare header. "[[term]] # note" is a header to the TOML reader
  // but not to find_term_blocks, so the counts differ and the file is refused before an edit could
  // land in another entry's block.
  if (open.review.blocks.size() != open.review.glossary.term.size()) return fail(pairing_failure(path));
  open.file_lines = open.review.lines.size();
  return std::optional<OpenGlossary>(std::move(open));
}

// True when `line` alone is a TOML document holding just `key` with the value `expected`.
template <class Expected>
bool line_reads_as(std::string_view line, std::string_view key, const Expected& expected) {
  auto parsed = parse_toml_pairs(line);
  // The variant comparison covers the type too: the string "true" is not equal to the boolean
  // true.
  return parsed && parsed->size() == 1 && parsed->front().first == key && parsed->front().second == expected;
}

bool spans_line(const std::optional<LineSpan>& span, std::size_t line) {
  // A value spread over several lines has last greater than first; replacing one of its lines
  // could change more than that line, so it does not qualify.
  return span && span->first == line && span->last == line;
}

// What one pass leaves in memory. Nothing in it has reached the disk, so a failed pass can be
// dropped whole and a repeated one starts from the same files.
struct ImportRun {
  ImportSummary summary;
  std::map<std::string, OpenGlossary, std::less<>> opened;
  std::vector<std::string> changed;  // in the order of their first change
};

// One pass over the rows. Every edit is checked: by parsing the whole file again, or, with
// `check_every_row` false and where the reader's layout shows that the edited line holds exactly
// the one key of this entry (or the new line follows a line that ends a statement of it), by
// reading the new line alone, which then cannot change anything but that value.
Result<ImportRun, std::string> run_import(const fs::path& dir, std::string_view csv_text, bool check_every_row,
                                          std::map<std::string, FileLock, std::less<>>& locks) {
  ImportRun run;
  ImportSummary& summary = run.summary;
  CsvRecords records(csv_text);
  std::vector<std::string> record;
  for (std::size_t index = 0; records.next(record); ++index) {
    // Counts the records that are not blank, header included: after a header the first data row is
    // "rad 2", however many blank lines lie between.
    const std::size_t n = index + 1;
    if (index == 0 && !record.empty()) {
      const std::string first = to_lower(trim_white_space(record[0]));
      if (first == "lang" || first == "sprak" || first == "språk") continue;
    }
    const std::string lang = to_lower(trim_white_space(field_of(record, 0)));
    const std::string source(trim_white_space(field_of(record, 1)));
    const std::string target(trim_white_space(field_of(record, 2)));
    // Field 3 holds the comment that the export put there for the reader and is not read back; the
    // answer stands in field 4.
    const std::string confirmation = to_lower(trim_white_space(field_of(record, 4)));
    if (!is_confirmation(confirmation)) {
      ++summary.skipped;
      continue;
    }
    if (!is_review_language(lang)) {
      ++summary.skipped;
      summary.messages.push_back("rad " + std::to_string(n) + ": okänt språk \"" + lang + "\"");
      continue;
    }
    auto open = run.opened.find(lang);
    if (open == run.opened.end()) {
      const fs::path path = glossary_path(dir, lang);
      std::error_code ec;
      if (!fs::is_regular_file(path, ec)) {
        ++summary.skipped;
        summary.messages.push_back("rad " + std::to_string(n) + ": " + lang + ".toml finns inte i " + shown(dir));
        continue;
      }
      // Held from the first read to the last write, so a second writer never loses this change.
      if (locks.find(lang) == locks.end()) {
        // In a repeated pass the language is already in `locks`, so the lock from the first pass
        // stays in force without a gap.
        auto lock = lock_for_update(path);
        if (!lock) return fail(lock_failure_text(path, lock.error()));
        locks.emplace(lang, std::move(*lock));
      }
      auto loaded = open_review(dir, lang);
      if (!loaded) return fail(std::move(loaded.error()));
      // The file can vanish between the check above and this read, so its absence is handled a
      // second time.
      if (!*loaded) {
        ++summary.skipped;
        summary.messages.push_back("rad " + std::to_string(n) + ": " + lang + ".toml finns inte i " + shown(dir));
        continue;
      }
      open = run.opened.emplace(lang, std::move(**loaded)).first;
      index_sources(open->second);
    }
    OpenGlossary& glossary = open->second;
    ReviewGlossary& review = glossary.review;
    auto& terms = review.glossary.term;
    const auto found = glossary.by_source.find(source);
    if (found == glossary.by_source.end()) {
      ++summary.skipped;
      summary.messages.push_back("rad " + std::to_string(n) + ": \"" + source + "\" finns inte i " + lang + ".toml");
      continue;
    }
    const std::size_t i = found->second;
    const auto entry = terms.begin() + static_cast<std::ptrdiff_t>(i);
    const std::string old = entry->target;
    // An empty target cell confirms the present rendering. If the entry is verified as well, no
    // line is touched, so a repeated row counts as unchanged.
    const bool keeps_rendering = target.empty() || target == old;
    if (keeps_rendering && entry->verified) {
      ++summary.unchanged;
      continue;
    }
    const TermBlock block = review.blocks[i];
    const TermLayout layout = glossary.layout[i];
    auto& lines = review.lines;
    // Only ever narrowed from here on: one edit that cannot be vouched for by its line alone sends
    // the row to the whole-file parse.
    bool local = !check_every_row;
    bool new_target = false;
    if (!keeps_rendering) {
      if (auto it = block.keys.find("target"); it != block.keys.end()) {
        std::string& line = lines[it->second];
        const auto comment = line_comment(line);
        // Taken as a string of its own before the line is replaced. The views for indentation and
        // line end still point into the old line, which holds because the right-hand side is
        // complete before the assignment.
        line = std::string(leading_white_space(line)) + "target = " + toml_string(target) +
               (comment ? " # " + *comment : std::string()) + std::string(line_end(line));
        summary.messages.push_back(lang + ": \"" + source + "\" ändrad från \"" + old + "\" till \"" + target + "\"");
        local = local && spans_line(layout.target, it->second) && line_reads_as(line, "target", TomlValue(target));
        new_target = true;
      }
    }
    std::optional<std::size_t> inserted_after;
    if (auto it = block.keys.find("verified"); it != block.keys.end()) {
      std::string& line = lines[it->second];
      const auto comment = line_comment(line);
      // A comment containing "granskas" asks for the review that has now taken place, so it is
      // replaced; any other comment is kept.
      const std::string note = !comment || comment->find("granskas") != std::string::npos
                                   ? std::string("granskad av modersmålstalare")
                                   : *comment;
      line = std::string(leading_white_space(line)) + "verified = true # " + note + std::string(line_end(line));
      local = local && spans_line(layout.verified, it->second) && line_reads_as(line, "verified", TomlValue(true));
    } else {
      const std::size_t l = block.last_line;
      // `last` points into `lines` and is invalid once push_back has grown the vector; the new
      // line is therefore built in full within the call, and `last` is not used after it.
      std::string& last = lines[l];
      // The new line takes over the line end of the one it follows, so a "\r\n" file stays
      // uniform. A final line without one gets "\n" first; otherwise the new key would be joined
      // to its value.
      const std::string end = line_end(last) == "\r\n" ? "\r\n" : "\n";
      if (line_end(last).empty()) last += '\n';
      // The new line follows line l; the lines after it keep their numbers.
      lines.push_back(std::string(leading_white_space(last)) + "verified = true # granskad av modersmålstalare" + end);
      auto& added = glossary.added_after[l];
      // Placed in front, so the newest line stands directly after line l, as an ordinary insertion
      // would put it.
      added.insert(added.begin(), lines.size() - 1);
      inserted_after = lines.size() - 1;
      // If the reader saw a `verified` that the line search missed, such as one with a quoted key,
      // the added line would be a duplicate, which only the full parse reveals. Line l must also
      // be the header or a one-line value, or the new line could fall inside a longer value.
      local = local && !layout.verified &&
              (layout.table_line == l || spans_line(layout.source, l) || spans_line(layout.target, l));
    }

    if (local) {
      if (new_target) entry->target = target;
      entry->verified = true;
      if (inserted_after) {
        // An index past file_lines, not a file line. It stays valid until settle_lines runs, so a
        // later row for the same entry can edit the added line through it.
        const auto added = static_cast<std::uint32_t>(*inserted_after);
        review.blocks[i].keys["verified"] = added;
        review.blocks[i].last_line = added;
        glossary.layout[i].verified = LineSpan{added, added};
      }
    } else {
      // Has to come before the join: `lines` refers to the same vector, which is now in file
      // order, so the text parsed and the line numbers derived from it agree.
      settle_lines(glossary);
      auto reparsed = parse_glossary_layout(join_lines(lines));
      if (!reparsed) return fail(lang + ".toml efter ändringen: " + display_text(reparsed.error()));
      review.glossary = std::move(reparsed->glossary);
      glossary.layout = std::move(reparsed->layout);
      review.blocks = find_term_blocks(lines);
      if (review.blocks.size() != review.glossary.term.size()) return fail(pairing_failure(glossary_path(dir, lang)));
      index_sources(glossary);
    }
    if (std::find(run.changed.begin(), run.changed.end(), lang) == run.changed.end()) run.changed.push_back(lang);
    ++summary.confirmed;
  }
  return run;
}

}  // namespace

// Each line keeps its "\n": "a\nb" gives "a\n" and "b", while "a\n" gives a single line. Indexes
// are thus the 0-based line numbers that the reader's layout uses.
std::vector<std::string> split_glossary_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::vector<TermBlock> find_term_blocks(const std::vector<std::string>& lines) {
  std::vector<TermBlock> blocks;
  enum class Current { None, Entry, Foreign } current = Current::None;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view trimmed = trim_white_space(lines[i]);
    if (trimmed == "[[term]]") {
      blocks.push_back(TermBlock{{}, i});
      current = Current::Entry;
    } else if (trimmed.starts_with("[")) {
      current = Current::Foreign;
    } else if (auto key = key_of_line(lines[i]); key && current == Current::Entry) {
      blocks.back().keys.insert_or_assign(std::string(*key), i);
      blocks.back().last_line = i;
    }
  }
  return blocks;
}

// A "#" inside double quotes is text: `source = "a # b" # c` gives "c". No "#" gives nothing at
// all, while a "#" with nothing behind it gives an empty string.
std::optional<std::string> line_comment(std::string_view line) {
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (!escaped) in_string = !in_string;
      escaped = false;
    } else if (c == '\\') {
      // A backslash that is itself escaped clears the flag, so in "a\\" the closing quote does end
      // the string.
      escaped = in_string && !escaped;
    } else if (c == '#' && !in_string) {
      return std::string(trim_white_space(line.substr(i + 1)));
    } else {
      escaped = false;
    }
  }
  return std::nullopt;
}

std::string quote_review_field(std::string_view field) {
  // Both possible separators call for quotes, since CsvRecords settles on one only when it reads
  // the first line. Outer spaces are quoted as well. `a "b"` becomes `"a ""b"""`.
  const bool quote = field.find_first_of(",;\"\r\n") != std::string_view::npos ||
                     (!field.empty() && (field.front() == ' ' || field.back() == ' '));
  if (!quote) return std::string(field);
  std::string out = "\"";
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

Result<std::optional<ReviewGlossary>, std::string> load_review_glossary(const fs::path& dir, std::string_view lang) {
  auto opened = open_review(dir, lang);
  if (!opened) return fail(std::move(opened.error()));
  if (!*opened) return std::optional<ReviewGlossary>{};
  return std::optional<ReviewGlossary>(std::move((*opened)->review));
}

Result<std::string, std::string> export_review_csv(const fs::path& dir) {
  std::string out(kUtf8Bom);
  out += kReviewHeader;
  out += "\r\n";
  bool any = false;
  for (const std::string_view lang : kReviewLanguages) {
    auto loaded = load_review_glossary(dir, lang);
    if (!loaded) return fail(std::move(loaded.error()));
    if (!*loaded) continue;
    const ReviewGlossary& review = **loaded;
    for (std::size_t i = 0; i < review.glossary.term.size(); ++i) {
      const Term& term = review.glossary.term[i];
      if (term.verified) continue;
      const TermBlock& block = review.blocks[i];
      std::optional<std::string> comment;
      // The comment on the `verified` line goes first, even when there is none on it; the `source`
      // line is asked only for an entry without a `verified` line.
      if (auto it = block.keys.find("verified"); it != block.keys.end()) {
        comment = line_comment(review.lines[it->second]);
      } else if (auto source = block.keys.find("source"); source != block.keys.end()) {
        comment = line_comment(review.lines[source->second]);
      }
      out += quote_review_field(lang);
      out += ',' + quote_review_field(term.source);
      out += ',' + quote_review_field(term.target);
      out += ',' + quote_review_field(comment.value_or(""));
      // Leaves the fifth field empty for the confirmation, so a sheet sent back unanswered changes
      // nothing.
      out += ",\r\n";
      any = true;
    }
  }
  if (!any) return fail("ingen overifierad post i " + shown(dir));
  return out;
}

Result<ImportSummary, std::string> import_review_csv(const fs::path& dir, std::string_view csv_text) {
  // Declared outside the passes so that the locks outlast both of them and the writes, and are
  // released on return.
  std::map<std::string, FileLock, std::less<>> locks;
  auto run = run_import(dir, csv_text, false, locks);
  if (!run) return fail(std::move(run.error()));
  // The files as a whole must read as what the edits made of them; should they not, the rows are
  // applied again with a whole-file check after each.
  std::map<std::string, std::string, std::less<>> texts;
  for (const auto& lang : run->changed) {
    const OpenGlossary& open = run->opened.find(lang)->second;
    std::string text = file_text(open);
    auto reread = parse_glossary(text);
    if (!reread || *reread != open.review.glossary) {
      // The files are still unwritten, so this pass reads the same input. The assignment destroys
      // what `open`, `lang` and the loop's range refer to, which is why the loop has to be left by
      // the break below.
      run = run_import(dir, csv_text, true, locks);
      if (!run) return fail(std::move(run.error()));
      // Texts of languages compared earlier come from the discarded pass and must not be mixed
      // with the new ones.
      texts.clear();
      for (const auto& again : run->changed) texts.emplace(again, file_text(run->opened.find(again)->second));
      break;
    }
    texts.emplace(lang, std::move(text));
  }
  for (const auto& lang : run->changed) {
    const fs::path path = glossary_path(dir, lang);
    // A failed write ends the import with an error; languages written before it keep their new
    // text.
    if (auto written = write_atomic(path, texts.find(lang)->second); !written) {
      return fail(shown(path) + ": " + zx::display_text(written.error()));
    }
  }
  return std::move(run->summary);
}

}  // namespace zx::translation
