// One segment of 300 characters through the demo translator with a whole bible in the target
// language and a glossary of 2,000 reviewed terms: references found and resolved, terms matched,
// placeholders put in and taken out.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bibles/books.h"
#include "translation/translator.h"

namespace zx::translation {
namespace {

// 66 books of 18 chapters of 26 verses: 30,888 verses.
bibles::BibleModule persian_module() {
  bibles::BibleModule module;
  module.id = "fa-bench";
  module.name = "Bench";
  module.lang = "fa";
  for (const auto& book : bibles::kBooks) {
    for (std::uint16_t chapter = 1; chapter <= 18; ++chapter) {
      for (std::uint16_t verse = 1; verse <= 26; ++verse) {
        module.verses.push_back({std::string(book.id), chapter, verse,
                                 "متن آیه " + std::to_string(chapter) + ":" + std::to_string(verse)});
      }
    }
  }
  return module;
}

// 2,000 reviewed terms of one to three words built from Swedish syllables.
GlossaryFile persian_glossary() {
  static const char* syllables[] = {"nå", "fri", "hel", "gud", "ljus", "tro", "kär", "ek", "sal", "bön",
                                    "rik", "ande", "för", "lå", "sång", "vin", "brö", "dop", "kors", "liv"};
  GlossaryFile glossary{"fa", {}};
  for (int i = 0; i < 2000; ++i) {
    // 400 two-syllable words, then the same with a letter after them: 2,000 distinct sources.
    std::string source = std::string(syllables[i % 20]) + syllables[(i / 20) % 20] + "d";
    if (i >= 400) source += static_cast<char>('a' + i / 400);
    if (i % 3 == 1) source += " " + std::string(syllables[(i / 7) % 20]) + "er";
    if (i % 5 == 2) source += " och " + std::string(syllables[(i / 3) % 20]) + "a";
    glossary.term.push_back({source, "واژه " + std::to_string(i), true});
  }
  return glossary;
}

// About 300 characters with two references and a few glossary terms.
const std::string kSegment =
    "Vi läser Johannes 3:16 och Romarbrevet 8:28 i dag. Gudnåd och ljusfrid är det som bär oss genom "
    "veckan, och när vi ber om helgud så möter han oss i vår vardag med trofrid. Därför sjunger vi "
    "om kärlek, om hopp och om den tro som aldrig ger upp, också när vägen känns lång och tung för oss.";

void BM_TranslateDemo(benchmark::State& state) {
  TranslatorConfig config;
  config.cache_capacity = static_cast<std::size_t>(state.range(0));
  Translator translator(config, std::make_shared<DemoTranslator>(), {persian_module()}, {{"fa", persian_glossary()}},
                        [](std::chrono::milliseconds) {});
  Segment segment;
  segment.id = 1;
  segment.text = kSegment;
  segment.lang = "sv";
  segment.is_final = true;
  // The first call builds the module's verse index.
  benchmark::DoNotOptimize(translator.translate(segment, "fa"));
  for (auto _ : state) benchmark::DoNotOptimize(translator.translate(segment, "fa"));
  state.counters["chars"] = static_cast<double>(kSegment.size());
}
// Argument: cache capacity (0: every call does the whole work).
BENCHMARK(BM_TranslateDemo)->Arg(0)->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zx::translation
