// `glossary` and `ccli`: glossary review sheets and the CCLI usage report.
#include "app/cli/definition.h"
#include "app/cli/matches.h"

namespace zx::app::cli {
namespace {

using F = ValueForm;
using P = Presence;

// `dir` is read with `path()`, which records a failure when it finds neither a value nor a
// default, so it cannot simply become optional. `out` is read with `optional_path()` and stays
// empty when left out.
constexpr ArgDef kExportReview[] = {
    option("dir", F::Path, P::Defaulted, "Mappen med fa.toml, ar.toml och es.toml", "glossary"),
    option("out", F::Path, P::Optional, "CSV-fil att skriva. Utan den skrivs CSV:n till terminalen"),
};
// `csv` is required because `positional` falls back to `Presence::Required`. `dir` has the same
// default folder as the export, so both commands work on one place when it is left out.
constexpr ArgDef kImportReview[] = {
    positional("csv", F::Path),
    option("dir", F::Path, P::Defaulted, {}, "glossary"),
};

// Shared by `status` and `submit`, so a change here alters both commands.
constexpr ArgDef kData[] = {option("data", F::Path, P::Optional)};
constexpr ArgDef kReport[] = {option("data", F::Path, P::Optional), option("out", F::Path, P::Optional)};
// The id `report_url` is typed as `--report-url` on the command line, while the conversion row
// still reads it with the underscore.
constexpr ArgDef kSetLicense[] = {
    positional("number", F::Text),
    option("data", F::Path, P::Optional),
    option("church", F::Text, P::Optional),
    option("report_url", F::Text, P::Optional),
};

// Each name must equal one in `kGlossaryRows` byte for byte. A command listed only here would
// parse and then end in the unknown-command error of `convert_nested`.
constexpr CommandDef kGlossarySubcommands[] = {
    {"export-review", "Skriv en CSV med alla poster som inte är granskade (verified = false)",
     kExportReview},
    {"import-review", "Läs tillbaka granskad CSV och sätt verified = true för rader som är bekräftade",
     kImportReview},
};
constexpr CommandDef kCcliSubcommands[] = {
    {"status", "Visa licens, antal loggade sånger och saknade CCLI-nummer", kData},
    {"report", "Skriv CSV för CCLI Online Reporting / SongSelect", kReport},
    {"submit", "POST:a rapporten till ZINTRA_CCLI_REPORT_URL", kData},
    {"set-license", "Spara licensnummer (och valfri församling / rapport-URL)", kSetLicense},
};

constexpr CommandDef kGlossary{"glossary", "Ordlistor för live-översättningen (granskning av modersmålstalare)",
                               {}, kGlossarySubcommands};
constexpr CommandDef kCcli{"ccli", "CCLI-rapport för sånger som gått live", {}, kCcliSubcommands};

using G = GlossarySubcommand;
constexpr NestedRow<G> kGlossaryRows[] = {
    {"export-review",
     [](const Matches& m) -> G { return {G::ExportReview{m.path("dir"), m.optional_path("out")}}; }},
    {"import-review", [](const Matches& m) -> G { return {G::ImportReview{m.path("csv"), m.path("dir")}}; }},
};

using C = CcliSubcommand;
constexpr NestedRow<C> kCcliRows[] = {
    {"status", [](const Matches& m) -> C { return {C::Status{m.optional_path("data")}}; }},
    {"report",
     [](const Matches& m) -> C { return {C::Report{m.optional_path("data"), m.optional_path("out")}}; }},
    {"submit", [](const Matches& m) -> C { return {C::Submit{m.optional_path("data")}}; }},
    {"set-license",
     [](const Matches& m) -> C {
       // The record is filled by position. `church` and `report_url` are both optional text, so
       // swapping them would still compile and put each value in the other's field.
       return {C::SetLicense{m.text("number"), m.optional_path("data"), m.optional_text("church"),
                             m.optional_text("report_url")}};
     }},
};

}  // namespace

const CommandDef& glossary_command() { return kGlossary; }
const CommandDef& ccli_command() { return kCcli; }

// Takes the values of the `glossary` level, not the root's, because `convert_nested` steps down
// one level itself.
Result<GlossarySubcommand, ConversionError> glossary_command_from_matches(const Matches& glossary) {
  return convert_nested(glossary, kGlossaryRows);
}

Result<CcliSubcommand, ConversionError> ccli_command_from_matches(const Matches& ccli) {
  return convert_nested(ccli, kCcliRows);
}

}  // namespace zx::app::cli
