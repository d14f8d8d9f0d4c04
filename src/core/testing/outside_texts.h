#pragma once
// The texts every door for text from outside is tried with: each character the one rule of texts
// from outside (core/paths.h) keeps out, a letter under thousands of marks, and the real texts it
// must keep whole. Header-only: the tables are small.
#include <string>
#include <vector>

namespace zx::testing {

struct OutsideText {
  std::string name;
  std::string text;     // as UTF-8
  std::string json;     // the same inside a JSON string, escaped where JSON needs it
  std::string visible;  // what of it a page may show: the text with what the rule keeps out taken away
};

// A text of `count` combining acute accents (U+0301) on an "a".
inline std::string piled_marks(std::size_t count) {
  std::string text = "a";
  for (std::size_t i = 0; i < count; ++i) text += "\u0301";
  return text;
}

// What the rule keeps out: "x" + the character + "y", and a pile of marks.
inline const std::vector<OutsideText>& hostile_outside_texts() {
  static const std::vector<OutsideText> texts = [] {
    std::vector<OutsideText> list;
    const struct {
      const char* name;
      const char* utf8;
      const char* json;
    } characters[] = {
        {"left-to-right embedding U+202A", "\u202A", "\\u202A"},
        {"right-to-left override U+202E", "\u202E", "\\u202E"},
        {"left-to-right isolate U+2066", "\u2066", "\\u2066"},
        {"right-to-left isolate U+2067", "\u2067", "\\u2067"},
        {"pop directional isolate U+2069", "\u2069", "\\u2069"},
        {"left-to-right mark U+200E", "\u200E", "\\u200E"},
        {"right-to-left mark U+200F", "\u200F", "\\u200F"},
        {"Arabic letter mark U+061C", "\u061C", "\\u061C"},
        {"zero-width space U+200B", "\u200B", "\\u200B"},
        {"zero-width no-break space U+FEFF", "\uFEFF", "\\uFEFF"},
        {"line separator U+2028", "\u2028", "\\u2028"},
        {"paragraph separator U+2029", "\u2029", "\\u2029"},
    };
    for (const auto& c : characters) {
      list.push_back({c.name, std::string("x") + c.utf8 + "y", std::string("x") + c.json + "y", "xy"});
    }
    list.push_back({"NUL", std::string("x\0y", 3), "x\\u0000y", "xy"});
    const std::string pile = piled_marks(3998);
    list.push_back({"3,998 marks on one letter", pile, pile, piled_marks(8)});
    return list;
  }();
  return texts;
}

// What the rule keeps whole: scripts whose marks or joiners are part of the text.
inline const std::vector<OutsideText>& kept_outside_texts() {
  static const std::vector<OutsideText> texts = {
      {"Swedish", "Så skall jag sjunga", "Så skall jag sjunga", "Så skall jag sjunga"},
      {"Vietnamese", "Chúa ơi, Ngài thật tốt lành", "Chúa ơi, Ngài thật tốt lành", "Chúa ơi, Ngài thật tốt lành"},
      // Pointed Hebrew with cantillation: up to four marks on a letter (Genesis 1:1).
      {"pointed Hebrew", "בְּרֵאשִׁ֖ית בָּרָ֣א", "בְּרֵאשִׁ֖ית בָּרָ֣א", "בְּרֵאשִׁ֖ית בָּרָ֣א"},
      {"Persian with a non-joiner", "می‌خواهم", "می‌خواهم", "می‌خواهم"},
      {"a family emoji", "👨‍👩‍👧", "👨‍👩‍👧", "👨‍👩‍👧"},
      {"eight marks on a letter", piled_marks(8), piled_marks(8), piled_marks(8)},
  };
  return texts;
}

}  // namespace zx::testing
