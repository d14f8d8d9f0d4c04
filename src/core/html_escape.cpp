/*
 * Copies text in a single pass, so the ampersand of an inserted entity is not escaped again. Two
 * template flags choose whether each kind of quote is replaced, and the public functions differ
 * only in those flags.
 */
#include "core/html_escape.h"

namespace zx {
namespace {

template <bool kDoubleQuote, bool kApostrophe>
std::string escape(std::string_view text) {
  std::string out;
  // Leaves an eighth extra for entities: 80 characters reserve 90.
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (kDoubleQuote) out += "&quot;";
        else out += c;
        break;
      case '\'':
        if (kApostrophe) out += "&#39;";
        else out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string html_escape(std::string_view text) { return escape<true, true>(text); }
std::string escape_html(std::string_view text) { return escape<false, false>(text); }
std::string escape_html_with_quotes(std::string_view text) { return escape<true, false>(text); }

}  // namespace zx
