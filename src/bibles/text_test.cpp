#include "bibles/text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/unicode.h"
#include "core/utf8.h"

namespace zx::bibles::text {
namespace {

std::string lowered(std::string_view s) {
  std::string out = "prefix:";
  append_lower(s, out);
  return out.substr(7);
}

// The short way for ASCII and Latin-1 text lowers exactly as the full Unicode mapping does.
TEST(AppendLower, AgreesWithTheFullMapping) {
  for (char32_t c = 1; c < 0x800; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string one;
    append_utf8(one, c);
    const std::string mixed = "Ä" + one + "b" + one + "Ö";
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_EQ(lowered(one), to_lower(one));
    EXPECT_EQ(lowered(mixed), to_lower(mixed));
  }
  EXPECT_EQ(lowered("HERREN ÄR MIN HERDE, ÅÄÖ ÉÈ ÞÆ × ß"), "herren är min herde, åäö éè þæ × ß");
  EXPECT_EQ(lowered("Ἰησοῦς ΟΔΟΣ ÄR"), to_lower("Ἰησοῦς ΟΔΟΣ ÄR"));
  EXPECT_EQ(lowered("İstanbul Ä"), to_lower("İstanbul Ä"));
}

}  // namespace
}  // namespace zx::bibles::text
