#include "core/io_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace zx {
namespace {

// What a full or limited disk gives is told in Swedish, whichever limit was reached; a code
// without a Swedish text of ours keeps the system's own words.
TEST(SwedishReason, TheLimitsOfADiskAreToldInSwedish) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {ENOSPC, "disken är full"},
      {EDQUOT, "diskkvoten är slut"},
      {EFBIG, "filen blir för stor för filsystemet"},
      {ENOENT, "filen finns inte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(swedish_reason(io_error_from_errno(c.code)), c.text);
  }
  EXPECT_EQ(file_error_text("paket.zinxz", io_error_from_errno(EFBIG)),
            "«paket.zinxz»: filen blir för stor för filsystemet");
  EXPECT_EQ(swedish_reason(io_error_from_errno(EBADF)), std::error_code(EBADF, std::generic_category()).message());
}

}  // namespace
}  // namespace zx
