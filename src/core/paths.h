#pragma once
// Names from outside (archives, uploads, requests, file contents, ids) become paths only here.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zx {

// One safe file name: not empty, not "." or "..", no leading dot, no "/", "\", ":" or NUL.
std::optional<std::filesystem::path> safe_component(std::string_view name);

// Characters that never reach a stored name or a text shown on the pages: the control
// characters (U+0000-U+001F, U+007F-U+009F), the bidirectional embeddings, overrides and
// isolates (U+202A-U+202E, U+2066-U+2069), which make a name read as another, and the invisible
// marks that change how a line reads (the direction marks U+200E, U+200F and U+061C, the
// zero-width space U+200B, the zero-width no-break space U+FEFF and the line and paragraph
// separators U+2028, U+2029). The joiners (U+200C, U+200D), which Persian, Indic scripts and
// emoji need, stay.
bool is_hidden_control(char32_t c);

// The most combining marks (accents, vowel signs, cantillation) a text from outside draws on one
// letter: enough for every script's real stacks (Vietnamese takes two, pointed Hebrew with
// cantillation four or five), far below the thousands that paint over the lines around them. It
// counts what is drawn on the letter, not the code points of the text.
inline constexpr std::size_t kMostMarksPerLetter = 8;

// What the one rule of texts from outside finds wrong with a text, the first thing in it.
enum class TextFault {
  None,
  NotUtf8,       // bytes that are no UTF-8 text
  Hidden,        // a hidden control (is_hidden_control), a line feed where none is allowed
  MarksPiledUp,  // more than kMostMarksPerLetter combining marks on one letter
};
TextFault text_fault(std::string_view text, bool line_feeds = false);

// The most bytes a stored file name has: room below the file system's 255 for the "-999" that a
// free name may need, so a name that is kept can always be written.
inline constexpr std::size_t kLongestFileName = 250;

// The one rule for a name from outside that is stored as a file name (an upload's, an archive
// entry's part): valid UTF-8, no hidden control character, at most kMostMarksPerLetter marks on a
// letter, at most kLongestFileName bytes, and safe_component.
std::optional<std::filesystem::path> safe_file_name(std::string_view name);

// Why a stored file name is refused, in Swedish, naming it (quoted in «», its hidden controls
// dropped), with what to do ("…: byt namn på filen och försök igen"); none when safe_file_name
// keeps it.
std::optional<std::string> file_name_refusal(std::string_view name);

// The one rule for a display text from outside that is stored (a title, a notice, a bible's name,
// a CCLI field): valid UTF-8, no hidden control character (line feeds only where `line_feeds`),
// at most kMostMarksPerLetter marks on a letter, at most `longest` characters. None when the text
// keeps; else the Swedish refusal, which names the field (`what`, such as "titeln"), what is
// wrong and what to do:
//   "<what> får inte innehålla styrtecken, riktningstecken eller osynliga tecken: ta bort dem och försök igen"
//   "<what> har fler än 8 tecken ovanpå en bokstav: ta bort dem och försök igen"
//   "<what> är ingen giltig UTF-8-text: spara den som UTF-8 och försök igen"
std::optional<std::string> stored_text_refusal(std::string_view text, std::string_view what, std::size_t longest,
                                               bool line_feeds = false);
// The refusal of a fault text_fault found, for the field `what`; none for TextFault::None.
std::optional<std::string> text_fault_refusal(TextFault fault, std::string_view what);

// The same rule with everything a field has: its name in the refusals, its cap in characters,
// whether it may hold line feeds, and the refusal of a text past the cap when the field has a
// text of its own for it (else "<what> får vara högst N tecken").
struct StoredTextRule {
  std::string_view what;
  std::size_t longest = 0;
  bool line_feeds = false;
  std::string_view too_long = {};
};
std::optional<std::string> stored_text_refusal(std::string_view text, const StoredTextRule& rule);

// A text from a peer (a device, a file from another program) kept under the same rule without
// refusing it, where a refusal would lose the device or the file: invalid UTF-8 as U+FFFD, hidden
// controls and the marks past kMostMarksPerLetter on a letter dropped (line feeds kept where
// allowed), cut after `longest` characters.
std::string cleaned_stored_text(std::string_view text, std::size_t longest, bool line_feeds = false);

// `text` without its hidden control characters (line feeds kept when asked) and without the marks
// past kMostMarksPerLetter on a letter, invalid UTF-8 as U+FFFD: names and texts from outside that
// the pages show.
std::string without_hidden_controls(std::string_view text, bool keep_line_feeds = false);

// A relative path that stays below its folder: refuses an empty name, a leading "/", any "\",
// a drive prefix ("C:"), NUL and any ".." component; "." and empty components are dropped.
std::optional<std::filesystem::path> safe_relative_path(std::string_view name);

// True when `path`, with every link resolved, lies inside `folder` (resolved too); the folder
// itself does not count. Parts that do not exist yet are taken as written.
bool is_within(const std::filesystem::path& folder, const std::filesystem::path& path);

// The names of a folder's entries that are valid UTF-8, in directory order; none when the folder
// cannot be read.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

}  // namespace zx
