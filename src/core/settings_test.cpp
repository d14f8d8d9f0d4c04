/*
 * Checks where a setting's value comes from, which addresses count as placeholders, and when an
 * error box or a display is available. Each Environment is built from a literal list, so the
 * variables of the machine running the tests do not decide the results.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include "core/message_box.h"

namespace zx {
namespace {

TEST(OptionOrEnv, OptionThenValidVariable) {
  const Environment env({{"ZINTRA_CCLI_LICENSE", "12345"},
                         {"ZINTRA_CCLI_CHURCH", ""},
                         {"ZINTRA_TRANSLATE_URL", "http://x/\xFF"}});
  const struct {
    std::optional<std::string> option;
    const char* variable;
    std::optional<std::string> expected;
  } cases[] = {
      {"999", "ZINTRA_CCLI_LICENSE", "999"},
      {"", "ZINTRA_CCLI_LICENSE", ""},  // a given option wins even when empty
      {std::nullopt, "ZINTRA_CCLI_LICENSE", "12345"},
      {std::nullopt, "ZINTRA_CCLI_CHURCH", ""},  // an empty value counts as set
      {std::nullopt, "ZINTRA_TRANSLATE_URL", std::nullopt},  // not valid UTF-8
      {std::nullopt, "ZINTRA_CCLI_REPORT_URL", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    EXPECT_EQ(option_or_env(c.option, c.variable, env), c.expected);
  }
}

TEST(PlaceholderUrl, ExampleHostsCountAsUnset) {
  const struct {
    const char* text;
    bool placeholder;
  } cases[] = {
      {"https://example.com/translate", true},
      {"http://translate.example.invalid:5000", true},
      {"example.com", true},
      {"https://EXAMPLE.COM/translate", false},  // case-sensitive
      {"https://example.org/translate", false},
      {"http://127.0.0.1:5000/translate", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_placeholder_url(c.text), c.placeholder);
    // Both functions must agree on every text: the empty one is no placeholder, so it comes back
    // as a present, empty value and not as none.
    EXPECT_EQ(unless_placeholder(std::string(c.text)).has_value(), !c.placeholder);
  }
  EXPECT_EQ(unless_placeholder(std::nullopt), std::nullopt);
}

TEST(MessageBox, ShownThroughTheHookOnly) {
  // No hook is set yet, so this call must simply return.
  show_error_box("zintrax", "utan krok händer inget");
  std::string seen;
  set_message_box_hook([&](const std::string& caption, const std::string& text) { seen = caption + "|" + text; });
  show_error_box("zintrax", "fel");
  // The hook holds a reference to the local text, so it is taken away before that goes out of
  // scope.
  set_message_box_hook(nullptr);
  EXPECT_EQ(seen, "zintrax|fel");

  // Either variable is enough for a display, but an empty DISPLAY counts as none, unlike an empty
  // setting in option_or_env.
  EXPECT_FALSE(display_available(Environment{}));
  EXPECT_FALSE(display_available(Environment({{"DISPLAY", ""}})));
  EXPECT_TRUE(display_available(Environment({{"DISPLAY", ":0"}})));
  EXPECT_TRUE(display_available(Environment({{"WAYLAND_DISPLAY", "wayland-0"}})));
}

}  // namespace
}  // namespace zx
