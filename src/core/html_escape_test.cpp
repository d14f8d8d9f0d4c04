/*
 * Runs one string with all five special characters through each escaper to show where their sets
 * differ.
 */
#include "core/html_escape.h"

#include <gtest/gtest.h>

namespace zx {
namespace {

TEST(HtmlEscape, EachEscaperKeepsItsSet) {
  const std::string text = "a<b>&\"c'";
  EXPECT_EQ(html_escape(text), "a&lt;b&gt;&amp;&quot;c&#39;");
  EXPECT_EQ(escape_html(text), "a&lt;b&gt;&amp;\"c'");
  EXPECT_EQ(escape_html_with_quotes(text), "a&lt;b&gt;&amp;&quot;c'");
  // Existing entities are escaped once more.
  EXPECT_EQ(html_escape("&amp; åäö"), "&amp;amp; åäö");
  EXPECT_EQ(html_escape(""), "");
}

}  // namespace
}  // namespace zx
