#pragma once
// Caption lines and their HTML: the paragraph every caption viewer shows, its text direction and
// the caption fonts of a language. Pure functions, no state.
//
//   auto line = new_segment_caption(7, "sv", "Joh 3:16");
//   std::string html = render_fragment(line);
//   // <p class="live-text" lang="sv" dir="ltr" data-segment="7" style="font-family:…">Joh 3:16</p>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zx::translation {

// One caption of one segment in one language.
struct CaptionLine {
  std::string lang;                         // target language, or the segment's own language
  std::string text;                         // what is shown
  std::vector<std::string> unresolved_refs;  // scripture references left unresolved
  std::optional<std::string> source_lang;   // only on an untranslated line: the source language
  std::uint64_t segment_id = 0;
  bool rtl = false;           // the shown text runs right to left
  bool untranslated = false;  // the translation failed; text is the source text

  friend bool operator==(const CaptionLine&, const CaptionLine&) = default;
};

// True when the primary subtag (before the first "-" or "_", ASCII lower-cased) is one of ar,
// fa, he, ur, ps, ku, sd, yi, dv, ckb.
bool is_rtl_language(std::string_view tag);

// The CSS font-family list of a language: Vazirmatn first for fa, Noto Naskh Arabic first for
// ar, the system list for everything else.
std::string_view font_family_for(std::string_view tag);

// The two @font-face rules (Vazirmatn, Noto Naskh Arabic), each ending with a line feed, with
// their files under `base_url` (trailing solidi removed).
std::string font_face_css(std::string_view base_url);

// The caption of a recognised segment: lang and text copied, rtl from the language.
CaptionLine new_segment_caption(std::uint64_t segment_id, std::string_view lang, std::string_view text);

// One <p> element: class, lang, dir, data-segment and style attributes in this order, then the
// text with its opposite-direction runs isolated. A language that is empty or holds anything
// but ASCII letters, digits and "-" (after "_" became "-") is written "und".
std::string render_fragment(const CaptionLine& line);

// The HTML-escaped text with every run of opposite-direction characters (for the line's
// direction) wrapped in <bdi>…</bdi>. Joiners (space % ' + , - . / : _ ’ –) between two such
// characters belong to the run.
std::string isolate_bidi_runs(std::string_view text, bool rtl);

}  // namespace zx::translation
