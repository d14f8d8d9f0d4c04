// `present` and `captions`: a service's slides as text, caption files and caption translation.
#include "app/cli/definition.h"
#include "app/cli/matches.h"

namespace zx::app::cli {
namespace {

using F = ValueForm;
using P = Presence;

// `slide` has no default, so leaving it out stays distinct from any number that can be typed.
constexpr ArgDef kPresent[] = {
    positional("file", F::Path),
    option("slide", F::U64, P::Optional, "Visa bara slide nummer N (1-baserat)"),
};

// Shared by `srt` and `vtt`, whose rows read the same three ids: renaming one here means changing
// both rows. "8" is parsed to 8.0, and `f64()` refuses infinities and NaN.
constexpr ArgDef kCaptionFile[] = {
    positional("file", F::Path),
    option("out", F::Path, P::Optional),
    option("seconds", F::F64, P::Defaulted, {}, "8"),
};
// `target` and `source` take their defaults from the same constants as `live`, so the two commands
// change together.
constexpr ArgDef kTranslate[] = {
    positional("file", F::Path),
    option("target", F::Text, P::Defaulted, {}, kDefaultTarget),
    option("source", F::Text, P::Defaulted, {}, kDefaultSource),
    option("api", F::Text, P::Defaulted, {}, kPlaceholderTranslateApi),
    flag("dry_run", "Skriv bara POST-body, anropa inte nätet"),
    option("out", F::Path, P::Optional),
};

constexpr CommandDef kCaptionsSubcommands[] = {
    {"srt", "Skriv SRT från en gudstjänstfil", kCaptionFile},
    {"vtt", "Skriv WebVTT", kCaptionFile},
    {"translate", "Visa LibreTranslate-JSON för varje rad, eller översätt med inbyggd mini-ordlista",
     kTranslate},
};

// The trailing underscore keeps the command apart from its argument table `kPresent`, which is
// passed as `args`.
constexpr CommandDef kPresent_{
    "present", "Visa alla slides i en tjänst som text (projektor kommer i senare milstolpe)", kPresent};
constexpr CommandDef kCaptions{"captions", "Undertexter (SRT/WebVTT) och översättning via REST", {},
                               kCaptionsSubcommands};

using S = CaptionsSubcommand;
constexpr NestedRow<S> kRows[] = {
    {"srt",
     [](const Matches& m) -> S {
       return {S::Srt{m.path("file"), m.optional_path("out"), m.f64("seconds")}};
     }},
    {"vtt",
     [](const Matches& m) -> S {
       return {S::Vtt{m.path("file"), m.optional_path("out"), m.f64("seconds")}};
     }},
    {"translate",
     [](const Matches& m) -> S {
       // Three text values follow each other here. The compiler would not notice if `target`,
       // `source` and `api` changed places, so keep them in the record's field order.
       return {S::Translate{m.path("file"), m.text("target"), m.text("source"), m.text("api"),
                            m.flag("dry_run"), m.optional_path("out")}};
     }},
};

}  // namespace

const CommandDef& present_command() { return kPresent_; }
const CommandDef& captions_command() { return kCaptions; }

// Covers the nested commands of `captions` only; `present` has none and therefore no row in
// `kRows`.
Result<CaptionsSubcommand, ConversionError> captions_command_from_matches(const Matches& captions) {
  return convert_nested(captions, kRows);
}

}  // namespace zx::app::cli
