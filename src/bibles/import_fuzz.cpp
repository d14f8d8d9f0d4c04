// libFuzzer target for the bible import: no file may crash or hang it, and what it accepts keeps
// the import's promises (import_promises_testing.h). The tests check the same promises on their
// own inputs and can write those inputs out as seeds (ZX_FUZZ_SEEDS, see src/core/json/README.md).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "bibles/import_promises_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto broken = zx::bibles::import_testing::broken_import_promise(bytes)) {
    std::fprintf(stderr, "the bible import breaks its promise: %s\n", broken->c_str());
    std::abort();
  }
  return 0;
}
