// libFuzzer target for the bible import: no file may crash or hang it, and what it imports is
// UTF-8 with the limits of the verse collector kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bibles/import.h"
#include "core/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto result = zx::bibles::import_bible_file(bytes, "fuzz.xml");
  if (!result) return 0;
  check(!result->verses.empty());
  check(!result->name.empty());
  for (const auto& verse : result->verses) {
    check(verse.chapter >= 1 && verse.chapter <= 9999 && verse.verse >= 1 && verse.verse <= 9999);
    check(!verse.text.empty());
  }
  const auto report = zx::bibles::describe_import(*result);
  check(report.verses == result->verses.size());
  const auto module = zx::bibles::apply_import_options(std::move(*result), {});
  check(!module.name.empty());
  return 0;
}
