/*
 * Checks the Swedish text of each error kind, one row per kind.
 */
#include "services/service_error.h"

#include <gtest/gtest.h>

namespace zx::services {
namespace {

TEST(ServiceError, DisplayTexts) {
  using Kind = ServiceError::Kind;
  const struct {
    ServiceError error;
    std::string_view text;
  } cases[] = {
      {{Kind::Io, "filen finns inte"}, "kunde inte läsa tjänstefil: filen finns inte"},
      {{Kind::Json, "trailing characters at line 3 column 1"},
       "ogiltig JSON: text efter JSON-värdets slut (rad 3, kolumn 1)"},
      {{Kind::Zip, "filen är inget zip-arkiv"}, "zip: filen är inget zip-arkiv"},
      {{Kind::Utf8, "\xFF\xFE"}, "ogiltig UTF-8 i tjänstefil"},
      {{Kind::BadFormat, "zintrax.package.v1"}, "okänt tjänsteformat: zintrax.package.v1"},
      {service_message("paketet saknar gudstjanst.json"), "paketet saknar gudstjanst.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(display_text(c.error), c.text);
  }
}

}  // namespace
}  // namespace zx::services
