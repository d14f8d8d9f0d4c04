// `service`: service files, Zintra services and mailable service packages.
#include "app/cli/definition.h"
#include "app/cli/matches.h"

namespace zx::app::cli {
namespace {

using F = ValueForm;
using P = Presence;

// Both values are options, so they must be named: `--title` and `--out`, in either order.
constexpr ArgDef kNew[] = {option("title", F::Text, P::Required), option("out", F::Path, P::Required)};
// Two positionals are told apart only by their order: the service file comes first, then the song.
// Both are paths, so a reversed pair is not caught while parsing.
constexpr ArgDef kAddSong[] = {positional("service", F::Path), positional("song", F::Path)};
constexpr ArgDef kAddLibrarySong[] = {positional("service", F::Path),
                                      option("library", F::Path, P::Required),
                                      option("id", F::I64, P::Required)};
// A reference such as "Joh 3:16-17" contains a space and must be quoted in the shell to arrive as
// one value. `module` may be repeated, and its order is kept in the list.
constexpr ArgDef kAddBible[] = {
    positional("service", F::Path),
    positional("reference", F::Text, P::Required, "Till exempel: \"Joh 3:16-17\""),
    option("module", F::Path, P::RepeatableOne, "JSON-modul. Flera `--module` blir parallella kolumner"),
};
constexpr ArgDef kList[] = {positional("file", F::Path)};
constexpr ArgDef kImportZintra[] = {positional("file", F::Path), option("out", F::Path, P::Required)};
// `out` may be left out here, unlike in `import-zintra`, so the row for `pack` reads it with
// `optional_path()`.
constexpr ArgDef kPack[] = {positional("file", F::Path), option("out", F::Path, P::Optional)};
constexpr ArgDef kUnpack[] = {positional("file", F::Path), option("dir", F::Path, P::Required)};

// Every name here has a row of the same name in `kRows`; keep the two tables in step when adding
// or renaming a command.
constexpr CommandDef kSubcommands[] = {
    {"new", "Skapa en tom gudstjänstfil (JSON) med en titel", kNew},
    {"add-song", "Lägg till en sång ur en OpenLyrics-fil (XML) sist i gudstjänstfilen", kAddSong},
    {"add-library-song", "Lägg till en sång från det lokala biblioteket", kAddLibrarySong},
    {"add-bible", "Lägg till ett bibelställe ur en eller flera bibelmoduler sist i gudstjänstfilen", kAddBible},
    {"list", "Visa gudstjänstens ordning: punkterna och deras slides", kList},
    {"import-zintra", "Importera Zintra `.zpk` / `.zpj` till zintrax JSON", kImportZintra},
    {"pack", "Packa ordning + media + filmklipp till en mejlbar `.zinxz`", kPack},
    {"unpack", "Packa upp `.zinxz` till en mapp (gudstjanst.json + media/)", kUnpack},
};

// Notices are not added here: what the pages and the window offer instead.
constexpr std::string_view kNotes =
    "Meddelanden (en .txt-fil; en tom rad eller [---] börjar en ny slide) läggs till på operatörssidan eller i\n"
    "kontrollfönstret medan live-sidan körs. Gudstjänst → Filer och paket → Lägg till och visa lägger filen sist\n"
    "och visar den live direkt: en fil kan inte läggas in i ordningen utan att visas. Förbered därför meddelandet i\n"
    "förväg: Bibliotek → Lägg in fil lägger filen i biblioteket utan att visa något, och när det är dags lägger\n"
    "Bibliotek → Media (Slag: Text) → Sök media → Lägg till och visa in den. Visades den för tidigt: gå tillbaka\n"
    "med vänsterpil eller Gå till.";

// The service command takes no arguments of its own: the empty braces hold the `args` place, and
// each nested command brings its own table.
constexpr CommandDef kService{"service",
                              "Hantera gudstjänstordning (JSON v1, Zintra .zpk/.zpj eller mejlbart .zinxz-paket)",
                              {},
                              kSubcommands,
                              kNotes};

using S = ServiceSubcommand;
constexpr NestedRow<S> kRows[] = {
    {"new", [](const Matches& m) -> S { return {S::New{m.text("title"), m.path("out")}}; }},
    {"add-song", [](const Matches& m) -> S { return {S::AddSong{m.path("service"), m.path("song")}}; }},
    {"add-library-song",
     [](const Matches& m) -> S {
       // `id` is read as a signed 64-bit number. Text that does not parse gives 0 together with a
       // recorded error, and `convert_nested` then drops the record.
       return {S::AddLibrarySong{m.path("service"), m.path("library"), m.i64("id")}};
     }},
    {"add-bible",
     [](const Matches& m) -> S {
       // This row names its record before returning it because the module list has to be inspected
       // first.
       S::AddBible record{m.path("service"), m.text("reference"), m.paths("module")};
       // `paths()` accepts an empty list, so the rule of at least one module is enforced here. It
       // also returns an empty list after an earlier failed read, for example of `reference`; the
       // `error()` test keeps that case from being taken for a missing module.
       if (!m.error() && record.module.empty()) {
         m.fail_with("The following required argument was not provided: module");
       }
       // The record is returned even after the failure above. `convert_nested` checks `error()`
       // right after the row has run and returns the error instead.
       return {record};
     }},
    {"list", [](const Matches& m) -> S { return {S::List{m.path("file")}}; }},
    {"import-zintra",
     [](const Matches& m) -> S { return {S::ImportZintra{m.path("file"), m.path("out")}}; }},
    {"pack", [](const Matches& m) -> S { return {S::Pack{m.path("file"), m.optional_path("out")}}; }},
    {"unpack", [](const Matches& m) -> S { return {S::Unpack{m.path("file"), m.path("dir")}}; }},
};

}  // namespace

const CommandDef& service_command() { return kService; }

Result<ServiceSubcommand, ConversionError> service_command_from_matches(const Matches& service) {
  return convert_nested(service, kRows);
}

}  // namespace zx::app::cli
