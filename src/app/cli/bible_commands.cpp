// `bible`: references, lookups and module imports.
#include "app/cli/definition.h"
#include "app/cli/matches.h"

namespace zx::app::cli {
namespace {

using F = ValueForm;
using P = Presence;

constexpr ArgDef kParseRef[] = {positional("reference", F::Text)};
constexpr ArgDef kLookup[] = {positional("reference", F::Text), option("module", F::Path, P::Required)};
constexpr ArgDef kImport[] = {
    positional("file", F::Path),
    option("out", F::Path, P::Required),
    option("id", F::Text, P::Defaulted, {}, "imported"),
    option("name", F::Text, P::Defaulted, {}, "Importerad bibel"),
    option("lang", F::Text, P::Optional),
    option("copyright", F::Text, P::Optional, "Förlagets copyright-rad (visas på projektorn)"),
    option("permissions", F::Text, P::Optional, "Vad församlingen får göra med texten"),
    flag("certified",
         "Valfritt: spara ett intyg om att församlingen får visa översättningen (behövs inte)"),
};

constexpr CommandDef kSubcommands[] = {
    {"parse-ref", "Visa hur en bibelreferens tolkas (bok, kapitel och verser)", kParseRef},
    {"lookup", "Visa verserna för en bibelreferens ur en bibelmodul (JSON)", kLookup},
    {"import", "Importera OSIS, Zefania, JSON eller Zintra-bibel-sqlite till JSON-modul", kImport},
};

// The empty braces are the arguments of `bible` itself: it takes none, everything belongs to its
// nested commands.
constexpr CommandDef kBible{"bible", "Tolka bibelreferens och slå upp verser i en modul", {},
                            kSubcommands};

using S = BibleSubcommand;
constexpr NestedRow<S> kRows[] = {
    {"parse-ref", [](const Matches& m) -> S { return {S::ParseRef{m.text("reference")}}; }},
    {"lookup", [](const Matches& m) -> S { return {S::Lookup{m.text("reference"), m.path("module")}}; }},
    {"import",
     [](const Matches& m) -> S {
       // Filled by position in the field order of `Import`. `file` and `out` share one type, as do
       // `id` and `name` and the three optional texts, so the compiler will not notice a swap.
       return {S::Import{m.path("file"), m.path("out"), m.text("id"), m.text("name"),
                         m.optional_text("lang"), m.optional_text("copyright"),
                         m.optional_text("permissions"), m.flag("certified")}};
     }},
};

}  // namespace

const CommandDef& bible_command() { return kBible; }

// Used by the `bible` row of the root table in command_line.cpp, which wraps the resulting record
// in `CliCommand::Bible`.
Result<BibleSubcommand, ConversionError> bible_command_from_matches(const Matches& bible) {
  return convert_nested(bible, kRows);
}

}  // namespace zx::app::cli
