// libFuzzer target for dropped files: texts, Word documents and PowerPoint presentations. No
// input may crash the conversion, a result always has slides, and every slide text is UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/utf8.h"
#include "services/dropped_file.h"
#include "services/office_text.h"

namespace {

using namespace zx::services;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_slides(const std::vector<Slide>& slides) {
  for (const Slide& slide : slides) {
    check(zx::is_valid_utf8(slide.title));
    for (const std::string& line : slide.body) check(zx::is_valid_utf8(line));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"text.txt", "dokument.docx", "bilder.pptx"}) {
    if (auto file = convert_dropped_file(name, bytes)) {
      check(!file->slides.empty());
      check_slides(file->slides);
    }
  }
  return 0;
}
