/*
 * Turns a caption line into an HTML paragraph whose language, fonts and text direction suit the
 * words shown. render_fragment checks the language tag, picks fonts by it and passes the text
 * through isolate_bidi_runs, which escapes it piece by piece while wrapping runs of the other
 * direction. The direction itself is taken from the line's rtl flag, which new_segment_caption
 * sets from the language; a caller filling a CaptionLine by hand must set it too.
 */
#include "translation/caption.h"

#include <fmt/format.h>

#include "core/ascii.h"
#include "core/html_escape.h"
#include "core/unicode.h"
#include "core/utf8.h"

namespace zx::translation {
namespace {

// Names are in single quotes because render_fragment puts the list inside a double-quoted style
// attribute.
constexpr std::string_view kVazirmatnFonts = "'Vazirmatn','Noto Naskh Arabic','Segoe UI',Tahoma,sans-serif";
constexpr std::string_view kNaskhFonts =
    "'Noto Naskh Arabic','Vazirmatn','Traditional Arabic','Segoe UI',Tahoma,serif";
constexpr std::string_view kDefaultFonts = "system-ui,'Segoe UI',Roboto,'Helvetica Neue',Arial,sans-serif";

// The text before the first "-" or "_", ASCII letters lower-cased.
std::string primary_subtag(std::string_view tag) {
  const auto end = tag.find_first_of("-_");
  // Without a separator, end is npos and the whole tag is kept.
  return ascii_lower(tag.substr(0, end));
}

bool is_rtl_script(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

bool is_run_joiner(char32_t c) {
  switch (c) {
    case ' ': case '%': case '\'': case '+': case ',': case '-': case '.': case '/': case ':': case '_':
    case 0x2019: case 0x2013:
      return true;
    default:
      return false;
  }
}

// The two directions differ on digits: in a right-to-left line ASCII digits count as opposite, so
// "3:16" becomes a run, while a left-to-right line isolates only letters of right-to-left scripts.
bool is_opposite(char32_t c, bool rtl) {
  if (!rtl) return is_rtl_script(c) && is_alphabetic(c);
  if (is_ascii_digit(c)) return true;
  if (is_ascii_letter(c)) return true;
  return c >= 0x80 && is_alphabetic(c) && !is_rtl_script(c);
}

// The attribute language: the tag trimmed, "_" as "-", or "und" when anything else than ASCII
// letters, digits and "-" is left or nothing is.
std::string attribute_language(const CaptionLine& line) {
  // A source_lang that is set wins even when empty, which then gives "und" and not line.lang.
  std::string lang(trim_white_space(line.source_lang ? *line.source_lang : line.lang));
  for (char& c : lang) {
    if (c == '_') c = '-';
  }
  if (lang.empty()) return "und";
  // render_fragment writes the result into the lang attribute unescaped, so no quote or angle
  // bracket may pass here.
  for (const char c : lang) {
    const bool ok = is_ascii_alnum(c) || c == '-';
    if (!ok) return "und";
  }
  return lang;
}

void push_escaped(std::string& out, std::string_view text) { out += html_escape(text); }

}  // namespace

bool is_rtl_language(std::string_view tag) {
  const auto primary = primary_subtag(tag);
  for (const std::string_view rtl : {"ar", "fa", "he", "ur", "ps", "ku", "sd", "yi", "dv", "ckb"}) {
    // The whole subtag must match: "ar-EG" is right-to-left, "arz" is not.
    if (primary == rtl) return true;
  }
  return false;
}

std::string_view font_family_for(std::string_view tag) {
  const auto primary = primary_subtag(tag);
  if (primary == "fa") return kVazirmatnFonts;
  if (primary == "ar") return kNaskhFonts;
  return kDefaultFonts;
}

std::string font_face_css(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  // Doubled braces are literal braces to fmt; {0} is the base URL, used in both rules.
  return fmt::format(
      "@font-face{{font-family:'Vazirmatn';src:url('{0}/Vazirmatn-Regular.ttf') format('truetype');"
      "font-weight:400;font-display:swap}}\n"
      "@font-face{{font-family:'Noto Naskh Arabic';src:url('{0}/NotoNaskhArabic-Regular.ttf') "
      "format('truetype');font-weight:400;font-display:swap}}\n",
      base_url);
}

CaptionLine new_segment_caption(std::uint64_t segment_id, std::string_view lang, std::string_view text) {
  CaptionLine line;
  line.lang = std::string(lang);
  line.text = std::string(text);
  line.segment_id = segment_id;
  line.rtl = is_rtl_language(lang);
  return line;
}

std::string render_fragment(const CaptionLine& line) {
  const auto lang = attribute_language(line);
  std::string classes = "live-text";
  if (line.untranslated) classes += " untranslated";
  if (!line.unresolved_refs.empty()) classes += " unresolved-ref";
  return fmt::format("<p class=\"{}\" lang=\"{}\" dir=\"{}\" data-segment=\"{}\" style=\"font-family:{}\">{}</p>",
                     classes, lang, line.rtl ? "rtl" : "ltr", line.segment_id, font_family_for(lang),
                     isolate_bidi_runs(line.text, line.rtl));
}

std::string isolate_bidi_runs(std::string_view text, bool rtl) {
  // Each character with its byte span, so runs are cut from the text as it is.
  struct Char {
    char32_t scalar;
    std::size_t begin;
    std::size_t end;
  };
  std::vector<Char> chars;
  chars.reserve(text.size());
  // Advancing relies on next_utf8 reporting a length of at least 1.
  for (std::size_t pos = 0; pos < text.size();) {
    const auto step = next_utf8(text, pos);
    chars.push_back({step.scalar, pos, pos + step.length});
    pos += step.length;
  }

  std::string out;
  out.reserve(text.size() + 16);
  std::size_t plain_from = 0;  // byte where the text not yet written starts
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (!is_opposite(chars[i].scalar, rtl)) continue;
    std::size_t j = i;
    for (std::size_t k = j + 1; k < chars.size(); ++k) {
      if (is_run_joiner(chars[k].scalar)) continue;
      if (!is_opposite(chars[k].scalar, rtl)) break;
      // Only an opposite character extends the run, so trailing joiners stay outside:
      // right-to-left "Joh 3:16." gives "<bdi>Joh 3:16</bdi>.".
      j = k;
    }
    // Escaping happens after cutting, since the spans are byte offsets into the unescaped text.
    push_escaped(out, text.substr(plain_from, chars[i].begin - plain_from));
    out += "<bdi>";
    push_escaped(out, text.substr(chars[i].begin, chars[j].end - chars[i].begin));
    out += "</bdi>";
    plain_from = chars[j].end;
    i = j;
  }
  push_escaped(out, text.substr(plain_from));
  return out;
}

}  // namespace zx::translation
