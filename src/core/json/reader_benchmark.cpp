// Reading a bible-module-shaped document of 31,000 verses (about 5 MB): as a typed record through
// the strict reader, as a generic value through the strict reader, and through
// nlohmann::json::parse on the same bytes for comparison.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/writer.h"

namespace {

namespace json = zx::json;

// The widest chapter and verse numbers the generator makes are 150 and 30, well within 16 bits.
struct Verse {
  std::string book;
  std::uint16_t chapter = 0;
  std::uint16_t verse = 0;
  std::string text;
};
// Ties each JSON key to a member. Nothing here calls it by name: the Tag<Verse> argument lets the
// record templates find it by argument-dependent lookup, though it sits in the unnamed namespace.
// The key strings are used for both writing and reading, so a renamed key changes the measured
// document too.
auto json_record(json::Tag<Verse>) {
  return json::record<Verse>("StoredVerse", json::required("book", &Verse::book),
                             json::required("chapter", &Verse::chapter), json::required("verse", &Verse::verse),
                             json::required("text", &Verse::text));
}

struct Book {
  std::string id;
  std::string name;
};
auto json_record(json::Tag<Book>) {
  return json::record<Book>("ExtraBook", json::required("id", &Book::id), json::required("name", &Book::name));
}

// Mixes the field forms of the record layer: plain members, std::optional members that may stay
// unset, and members whose initial value stands in when the key is absent.
struct Module {
  std::string id;
  std::string name;
  std::optional<std::string> abbreviation;
  std::optional<std::string> lang;
  std::optional<std::string> copyright;
  std::optional<bool> show_copyright;
  std::optional<std::string> source_format;
  std::vector<Book> extra_books;
  std::optional<std::string> permissions;
  bool certified = false;
  std::optional<std::string> certified_at;
  std::vector<Verse> verses;
};
auto json_record(json::Tag<Module>) {
  return json::record<Module>(
      "BibleModule", json::required("id", &Module::id), json::required("name", &Module::name),
      json::optional("abbreviation", &Module::abbreviation), json::optional("lang", &Module::lang),
      json::optional("copyright", &Module::copyright), json::optional("show_copyright", &Module::show_copyright),
      json::optional("source_format", &Module::source_format), json::defaulted("extra_books", &Module::extra_books),
      json::optional("permissions", &Module::permissions), json::defaulted("certified", &Module::certified),
      json::optional("certified_at", &Module::certified_at), json::required("verses", &Module::verses));
}

// Builds the document on the first call and keeps it for the process, so the benchmarks share the
// same bytes. Each one calls it before its loop, which keeps the building out of the measured
// time.
const std::string& module_text() {
  static const std::string text = [] {
    static const char* const kWords[] = {"och",  "Herren", "sade",  "till",  "Mose", "folket", "i",
                                         "öknen", "på",    "den",   "dagen", "där",  "hjärta", "ära",
                                         "så",   "att",    "ljuset", "över", "vattnet", "Gud"};
    Module m;
    m.id = "sv-1917";
    m.name = "Svenska 1917";
    m.abbreviation = "SV1917";
    m.lang = "sv";
    m.copyright = "Fri från upphovsrätt";
    m.certified = true;
    m.extra_books.push_back({"sir", "Syraks vishet"});
    // A fixed seed makes the text the same on each run, so timings can be compared.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 31000; ++i) {
      Verse v;
      // Book, chapter and verse count independently. At i = 470 the verse is book "b1", chapter 1
      // + 15 = 16, verse 1 + 20 = 21. The last one, i = 30999, falls in "b65".
      v.book = "b" + std::to_string(i / 470);
      v.chapter = static_cast<std::uint16_t>(1 + (i / 30) % 150);
      v.verse = static_cast<std::uint16_t>(1 + i % 30);
      // Gives 18 to 31 words. The first verse has 12345 % 14 = 11, so 29 words.
      const int words = 18 + static_cast<int>(seed % 14);
      for (int w = 0; w < words; ++w) {
        // The unsigned product wraps modulo 2^32, which is well defined. The word is picked from
        // the upper 16 bits because the low bits of such a generator repeat after very few steps.
        // The 20 must match the number of entries in kWords.
        seed = seed * 1103515245u + 12345u;
        if (w > 0) v.text += ' ';
        v.text += kWords[(seed >> 16) % 20];
      }
      // Every 40th verse, 775 in all, holds quotation marks, which are escaped in JSON, so strings
      // do not consist of plain runs alone.
      if (i % 40 == 0) v.text += " \"Se\", sade han.";
      v.text += '.';
      m.verses.push_back(std::move(v));
    }
    return json::write_record(m, json::JsonStyle::Compact);
  }();
  return text;
}

void BM_ReadModuleRecord(benchmark::State& state) {
  const std::string& text = module_text();
  for (auto _ : state) {
    auto m = json::read_record<Module>(text);
    // The left side is tested first, so m is dereferenced only when it holds a module.
    if (!m || m->verses.size() != 31000) state.SkipWithError("module not read");
    benchmark::DoNotOptimize(m);
  }
  // The total is iterations times input size, from which the library derives bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadModuleRecord)->Unit(benchmark::kMillisecond);

void BM_ParseModuleValue(benchmark::State& state) {
  const std::string& text = module_text();
  for (auto _ : state) {
    // The value lives inside the loop body, so freeing it is part of the measured time, as in the
    // other loops.
    auto v = json::parse_value(text);
    if (!v) state.SkipWithError("module not parsed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseModuleValue)->Unit(benchmark::kMillisecond);

void BM_NlohmannParseModule(benchmark::State& state) {
  const std::string& text = module_text();
  for (auto _ : state) {
    // This overload throws on malformed text, so there is no result to test.
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParseModule)->Unit(benchmark::kMillisecond);

void BM_WriteModuleRecord(benchmark::State& state) {
  // Reading happens once, ahead of the loop, so only writing is timed.
  const auto m = json::read_record<Module>(module_text()).value();
  for (auto _ : state) {
    auto text = json::write_record(m);
    benchmark::DoNotOptimize(text);
  }
  // The rate counts bytes of the compact source text, not of the text written here, so it shares
  // its basis with the reading benchmarks.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * module_text().size()));
}
BENCHMARK(BM_WriteModuleRecord)->Unit(benchmark::kMillisecond);

}  // namespace
