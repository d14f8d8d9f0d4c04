#include "presenter/page_scripts.h"

#include <gtest/gtest.h>

#include <string>

namespace zx::presenter {
namespace {

TEST(PageScripts, AreBuiltInAndSafeInsideAScriptElement) {
  for (const std::string_view script : {chord_script(), page_script(), stage_script(), operator_script()}) {
    EXPECT_GT(script.size(), 500u);
    // The pages write the scripts into one <script> element: nothing in them may end it.
    std::string lower(script);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    EXPECT_EQ(lower.find("</script"), std::string::npos);
    EXPECT_EQ(lower.find("<!--"), std::string::npos);
  }
  EXPECT_EQ(page_file("missing.js"), "");
}

}  // namespace
}  // namespace zx::presenter
