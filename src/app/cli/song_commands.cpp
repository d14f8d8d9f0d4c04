// `song`: OpenLyrics files, Zintra song databases and the local song library.
#include "app/cli/definition.h"
#include "app/cli/matches.h"

namespace zx::app::cli {
namespace {

using F = ValueForm;
using P = Presence;

// Shared by `parse` and `slides`, which take the same single file.
constexpr ArgDef kFile[] = {positional("file", F::Path)};
constexpr ArgDef kImportZintra[] = {positional("file", F::Path), option("into", F::Path, P::Required)};
// The search text is positional, but the library must be named with `--library`; there is no
// default library for `search` or `show`.
constexpr ArgDef kSearch[] = {positional("query", F::Text), option("library", F::Path, P::Required)};
constexpr ArgDef kShow[] = {positional("id", F::I64), option("library", F::Path, P::Required)};

constexpr CommandDef kSubcommands[] = {
    {"parse", "Parsa en OpenLyrics-fil", kFile},
    {"slides", "Visa slides för en OpenLyrics-fil", kFile},
    {"import-zintra", "Importera Zintra songs.sqlite eller en Zintra-backup (zip/mapp) till biblioteket",
     kImportZintra},
    {"search", "Sök i det lokala biblioteket", kSearch},
    {"show", "Visa en sång från biblioteket", kShow},
};

constexpr CommandDef kSong{"song", "Sånger: OpenLyrics, Zintra-sqlite och lokalt bibliotek", {},
                           kSubcommands};

using S = SongSubcommand;
// The lambdas capture nothing, so they convert to the plain function pointers that `NestedRow`
// holds and the table can be `constexpr`. Anything a row needs must come from the values it is
// given.
constexpr NestedRow<S> kRows[] = {
    {"parse", [](const Matches& m) -> S { return {S::Parse{m.path("file")}}; }},
    {"slides", [](const Matches& m) -> S { return {S::Slides{m.path("file")}}; }},
    {"import-zintra",
     [](const Matches& m) -> S { return {S::ImportZintra{m.path("file"), m.path("into")}}; }},
    {"search", [](const Matches& m) -> S { return {S::Search{m.text("query"), m.path("library")}}; }},
    {"show", [](const Matches& m) -> S { return {S::Show{m.i64("id"), m.path("library")}}; }},
};

}  // namespace

const CommandDef& song_command() { return kSong; }

// Finds the nested command under `song` and runs its row. A missing command, an unknown name and a
// failed read all come back as a `ConversionError`.
Result<SongSubcommand, ConversionError> song_command_from_matches(const Matches& song) {
  return convert_nested(song, kRows);
}

}  // namespace zx::app::cli
