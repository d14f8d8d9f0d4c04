// Importing a whole generated bible (30,360 verses) in each text format, and the peak memory of
// one such import as a multiple of the file's size (`peak_per_file_byte`).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "bibles/books.h"
#include "bibles/import.h"

namespace zx::bibles {
namespace {

// The counts of chapters and verses are the same for all books, so the expected total is a plain
// product that run_import can check. Changing either constant changes the size of every generated
// file.
constexpr int kChapters = 20;
constexpr int kVersesPerChapter = 23;  // 66 × 20 × 23 = 30,360, near a real bible's 31,102

// The book, chapter and verse numbers make each verse's text different. The "&" is there on
// purpose: it must be escaped in the XML formats, while the comma and colon are harmless in the
// semicolon-separated CSV.
std::string verse_text(int book, int chapter, int verse) {
  return "Och Herren talade till folket i bok " + std::to_string(book) + ", kapitel " + std::to_string(chapter) +
         ", vers " + std::to_string(verse) + ": var inte rädda, för jag är med er alla dagar & i all evighet.";
}

// Only "&" is replaced, which is enough because verse_text produces no "<" or ">". If the verse
// text gains either, it must be escaped here too, or the generated XML is no longer well formed.
std::string xml_escaped(std::string text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else {
      out += c;
    }
  }
  return out;
}

// Visits verses book by book in the order of kBooks, with chapters and verses counting up from 1.
// The generators rely on this order: they open and close elements only when the book or chapter
// number differs from the previous call.
void for_each_verse(const std::function<void(const BookInfo&, int, int, const std::string&)>& f) {
  for (const auto& book : kBooks) {
    for (int c = 1; c <= kChapters; ++c) {
      for (int v = 1; v <= kVersesPerChapter; ++v) f(book, c, v, verse_text(book.number, c, v));
    }
  }
}

std::string zefania() {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<XMLBIBLE biblename=\"Provbibel\">\n";
  // 0 means that no book is open yet, so the first verse opens elements without closing any. This
  // works because no book or chapter is numbered 0.
  int last_book = 0;
  int last_chapter = 0;
  for_each_verse([&](const BookInfo& book, int c, int v, const std::string& text) {
    if (book.number != last_book) {
      // A new book closes the last chapter and book together and opens chapter 1 at once. Setting
      // last_chapter to 1 below then keeps the other branch from opening that chapter again at
      // verse 2.
      if (last_book != 0) out += "</CHAPTER></BIBLEBOOK>\n";
      out += "<BIBLEBOOK bnumber=\"" + std::to_string(book.number) + "\" bname=\"" + std::string(book.english_name) +
             "\"><CHAPTER cnumber=\"1\">";
      last_book = book.number;
      last_chapter = 1;
    } else if (c != last_chapter) {
      out += "</CHAPTER><CHAPTER cnumber=\"" + std::to_string(c) + "\">";
      last_chapter = c;
    }
    out += "<VERS vnumber=\"" + std::to_string(v) + "\">" + xml_escaped(text) + "<NOTE>not</NOTE></VERS>\n";
  });
  return out + "</CHAPTER></BIBLEBOOK></XMLBIBLE>\n";
}

std::string osis() {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<osis><osisText osisIDWork=\"Prov\"><header><work osisWork=\"Prov\">"
      "<title>Provbibel</title></work></header>\n";
  int last_book = 0;
  int last_chapter = 0;
  for_each_verse([&](const BookInfo& book, int c, int v, const std::string& text) {
    // Both numbers are compared, since a chapter number alone can repeat across books. From book 1
    // chapter 20 to book 2 chapter 1, the paragraph, chapter and div are closed and a new div is
    // opened; from chapter 1 to 2 within a book, only the paragraph and chapter are renewed.
    if (book.number != last_book || c != last_chapter) {
      if (last_book != 0) out += "</p></chapter>";
      if (book.number != last_book && last_book != 0) out += "</div>";
      if (book.number != last_book) out += "<div type=\"book\">";
      out += "<chapter><p>";
      last_book = book.number;
      last_chapter = c;
    }
    const std::string id = std::string(book.osis_abbreviation) + "." + std::to_string(c) + "." + std::to_string(v);
    // Verses are marked by an empty start and an empty end element sharing one id, such as
    // "Gen.1.1", with the text between them rather than inside an element.
    out += "<verse sID=\"" + id + "\" osisID=\"" + id + "\"/>" + xml_escaped(text) + "<verse eID=\"" + id + "\"/>\n";
  });
  return out + "</p></chapter></div></osisText></osis>\n";
}

std::string opensong() {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<bible n=\"Provbibel\">\n";
  int last_book = 0;
  int last_chapter = 0;
  for_each_verse([&](const BookInfo& book, int c, int v, const std::string& text) {
    if (book.number != last_book) {
      if (last_book != 0) out += "</c></b>\n";
      out += "<b n=\"" + std::string(book.english_name) + "\"><c n=\"1\">";
      last_book = book.number;
      last_chapter = 1;
    } else if (c != last_chapter) {
      out += "</c><c n=\"" + std::to_string(c) + "\">";
      last_chapter = c;
    }
    out += "<v n=\"" + std::to_string(v) + "\">" + xml_escaped(text) + "</v>\n";
  });
  return out + "</c></b></bible>\n";
}

std::string usfx() {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<usfx xml:lang=\"sv\">\n";
  int last_book = 0;
  int last_chapter = 0;
  for_each_verse([&](const BookInfo& book, int c, int v, const std::string& text) {
    if (book.number != last_book) {
      if (last_book != 0) out += "</p></book>\n";
      out += "<book id=\"" + std::string(usfx_code(book)) + "\"><h>" + std::string(book.english_name) + "</h><p>";
      last_book = book.number;
      // Chapters are empty markers here, not containers. Resetting to 0 makes the separate check
      // below write the marker for chapter 1 as well, so nothing needs closing when the chapter
      // changes.
      last_chapter = 0;
    }
    if (c != last_chapter) {
      out += "<c id=\"" + std::to_string(c) + "\"/>";
      last_chapter = c;
    }
    out += "<v id=\"" + std::to_string(v) + "\"/>" + xml_escaped(text) + "<f>fotnot</f><ve/>\n";
  });
  return out + "</p></book></usfx>\n";
}

std::string csv() {
  std::string out = "Bok;Kapitel;Vers;Text\n";
  for_each_verse([&](const BookInfo& book, int c, int v, const std::string& text) {
    // The text is quoted but otherwise written as it is. That holds while verse_text has no double
    // quote, which would have to be doubled inside a quoted field.
    out += std::string(book.swedish_abbreviation) + ";" + std::to_string(c) + ";" + std::to_string(v) + ";\"" + text +
           "\"\n";
  });
  return out;
}

// The bytes arrive as a const reference, so the overload that takes a view is chosen and every
// iteration imports the same untouched file.
void run_import(benchmark::State& state, const std::string& bytes, const char* name) {
  for (auto _ : state) {
    auto result = import_bible_file(bytes, name);
    // Guards against timing an import that fails or drops verses: 66 × 20 × 23 = 30,360 must come
    // back. The return is needed because SkipWithError does not leave the loop by itself.
    if (!result || result->verses.size() != 66u * kChapters * kVersesPerChapter) {
      state.SkipWithError("the import did not read every verse");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

// --- peak memory, measured in a fresh process so that no memory freed earlier is reused ---

std::string generated(std::string_view format) {
  if (format == "zefania") return zefania();
  if (format == "osis") return osis();
  if (format == "opensong") return opensong();
  if (format == "usfx") return usfx();
  return csv();
}

// Reads one value from Linux's process status, where a line looks like "VmRSS:   2048 kB". stoll
// skips the leading blanks and stops at the unit, so this gives 2048 × 1024 = 2,097,152 bytes. A
// key that is not found gives 0.
std::int64_t status_bytes(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::stoll(line.substr(key.size())) * 1024;
  }
  return 0;
}

// In the child: generate the file, import it once, print the rise of the peak resident memory
// over the resident memory before the import (the file already read), divided by the file's
// size. The bytes are handed over to the import, as a caller that has read the file does, or,
// with ZX_IMPORT_PEAK_VIEWED set, kept by the caller.
const bool kMeasuringChild = [] {
  const char* format = std::getenv("ZX_IMPORT_PEAK_FORMAT");
  if (format == nullptr) return false;
  std::string bytes = generated(format);
  // The size is taken before the import, because the overload that takes over the bytes may leave
  // the string empty.
  const auto size = static_cast<double>(bytes.size());
  const std::int64_t before = status_bytes("VmRSS:");
  const auto result = std::getenv("ZX_IMPORT_PEAK_VIEWED") != nullptr ? import_bible_file(bytes, "prov")
                                                                       : import_bible_file(std::move(bytes), "prov");
  const std::int64_t peak = status_bytes("VmHWM:");
  std::printf("%.3f\n", result ? static_cast<double>(peak - before) / size : -1.0);
  // _Exit does not flush stdio buffers, so without this flush the number could be lost when stdout
  // is a pipe.
  std::fflush(stdout);
  std::_Exit(0);
}();

// Starts this same program again with stdout going to a pipe and reads the printed ratio from it.
// A negative result means failure: -1 if the pipe or the spawn fails or nothing is printed, and
// the child's own -1.000 if its import fails.
double measure_peak_in_child(const char* format, bool viewed) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string variable = std::string("ZX_IMPORT_PEAK_FORMAT=") + format;
  std::string viewed_variable = "ZX_IMPORT_PEAK_VIEWED=1";
  char* argv[] = {const_cast<char*>("zx_bibles_benchmark"), nullptr};
  // This is the child's whole environment, nothing is inherited. When `viewed` is false the second
  // entry is null and ends the list early, so the child hands its bytes over.
  char* envp[] = {variable.data(), viewed ? viewed_variable.data() : nullptr, nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its own write end before reading; otherwise the read loop would never
  // see the end of the pipe, even after the child has exited.
  close(out[1]);
  std::string text;
  char buffer[64];
  for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(child, &status, 0);
  return text.empty() ? -1 : std::stod(text);
}

void BM_ImportPeakMemory(benchmark::State& state, const char* format) {
  double ratio = -1;
  double viewed_ratio = -1;
  for (auto _ : state) {
    ratio = measure_peak_in_child(format, false);
    viewed_ratio = measure_peak_in_child(format, true);
  }
  // Checked after the loop, so a failure in either child marks the benchmark as failed instead of
  // passing off a negative ratio as a measurement.
  if (ratio < 0 || viewed_ratio < 0) state.SkipWithError("the measuring process failed");
  state.counters["peak_per_file_byte"] = ratio;                // the bytes handed over
  state.counters["peak_per_file_byte_viewed"] = viewed_ratio;  // the caller keeping them
}
// One iteration is enough, as each already generates and imports the file in two fresh processes.
// The figures of interest are the counters; the time shown mostly reflects the children's whole
// run.
BENCHMARK_CAPTURE(BM_ImportPeakMemory, zefania, "zefania")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImportPeakMemory, osis, "osis")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImportPeakMemory, opensong, "opensong")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImportPeakMemory, usfx, "usfx")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImportPeakMemory, csv, "csv")->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ImportZefania(benchmark::State& state) {
  // Static, so the file is generated once, outside the timed loop, even though the library may
  // call this function several times while choosing an iteration count.
  static const std::string bytes = zefania();
  run_import(state, bytes, "prov.xml");
}
void BM_ImportOsis(benchmark::State& state) {
  static const std::string bytes = osis();
  run_import(state, bytes, "prov.osis.xml");
}
void BM_ImportOpenSong(benchmark::State& state) {
  static const std::string bytes = opensong();
  run_import(state, bytes, "prov.xml");
}
void BM_ImportUsfx(benchmark::State& state) {
  static const std::string bytes = usfx();
  run_import(state, bytes, "prov.usfx");
}
void BM_ImportCsv(benchmark::State& state) {
  static const std::string bytes = csv();
  run_import(state, bytes, "prov.csv");
}

BENCHMARK(BM_ImportZefania)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportOsis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportOpenSong)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportUsfx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportCsv)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zx::bibles
