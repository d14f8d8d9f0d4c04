// Parsing a whole bible in XML (about 31,000 verses) with the limits the bible import sets.
#include <benchmark/benchmark.h>

#include <string>

#include "core/xml.h"

namespace {

std::string zefania_like(int books, int chapters, int verses) {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<XMLBIBLE biblename=\"Test\">\n";
  for (int b = 1; b <= books; ++b) {
    text += "<BIBLEBOOK bnumber=\"" + std::to_string(b) + "\">\n";
    for (int c = 1; c <= chapters; ++c) {
      text += " <CHAPTER cnumber=\"" + std::to_string(c) + "\">\n";
      for (int v = 1; v <= verses; ++v) {
        text += "  <VERS vnumber=\"" + std::to_string(v) +
                "\">I begynnelsen skapade Gud <STYLE>himmel</STYLE> och jord.</VERS>\n";
      }
      text += " </CHAPTER>\n";
    }
    text += "</BIBLEBOOK>\n";
  }
  return text + "</XMLBIBLE>\n";
}

void BM_ParseBibleXml(benchmark::State& state) {
  const auto text = zefania_like(66, 20, 24);  // 31,680 verses
  zx::XmlOptions options;
  // Each verse gives about seven nodes: VERS, its attribute, three texts, STYLE and the line break
  // after it. That is some 222,000 for 31,680 verses, far below the limit, so counting is part of
  // the measured work but never refuses.
  options.max_nodes = 8000000;
  for (auto _ : state) {
    // An lvalue picks the string_view overload, so the parser leaves `text` intact and each
    // iteration parses the same input.
    auto doc = zx::parse_xml(text, options);
    if (!doc) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseBibleXml)->Unit(benchmark::kMillisecond);

}  // namespace
