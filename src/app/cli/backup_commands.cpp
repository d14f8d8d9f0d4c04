// `backup` and the top-level `import-zintra`: backup archives and Zintra data.
#include "app/cli/definition.h"
#include "app/cli/matches.h"

namespace zx::app::cli {
namespace {

using F = ValueForm;
using P = Presence;

// These ids are read back as plain strings in the `create` row of `kRows`, and nothing at compile
// time ties the two together, so an id must be renamed in both places.
constexpr ArgDef kCreate[] = {
    option("data", F::Path, P::Optional),  option("library", F::Path, P::Optional),
    option("bible", F::Path, P::Optional), option("media", F::Path, P::Optional),
    option("out", F::Path, P::Optional),
};
// Unlike `create`, where `--out` may be left out, a restore has to name its folder, which is why
// `Restore::dir` is a plain path.
constexpr ArgDef kRestore[] = {positional("file", F::Path), option("dir", F::Path, P::Required)};
constexpr ArgDef kImportZintra[] = {positional("file", F::Path), option("data", F::Path, P::Required)};

constexpr CommandDef kBackupSubcommands[] = {
    {"create", "Skapa .zinxbak (sångdatabas + bibel + media)", kCreate},
    {"restore", "Återställ en tidigare .zinxbak till en mapp", kRestore},
};

// The commands here read the folders themselves; a download from a running server is guarded.
constexpr std::string_view kNotes =
    "Här behövs ingen operatörstoken. Att ladda ner en backup från en körande server (operatörssidan:\n"
    "Backup → Spara backup, GET /api/backup) kräver däremot alltid operatörstoken, även utan --require-token.";

constexpr CommandDef kBackup{
    "backup", "Säkerhetskopiera eller återställ sångdatabas, bibel och media", {}, kBackupSubcommands, kNotes};
constexpr CommandDef kImportZintraCommand{
    "import-zintra", "Importera hela Zintra-backupen (sånger, bibel, media, text) till kyrkans mapp",
    kImportZintra};

using B = BackupSubcommand;
// The names must match those in `kBackupSubcommands`. In each row the inner braces pick the
// variant's alternative and the outer ones wrap it in `BackupSubcommand`.
constexpr NestedRow<B> kRows[] = {
    {"create",
     [](const Matches& m) -> B {
       // The values fill `Create` by position. All five fields have the same type, so two swapped
       // lines would still compile and send, say, the media folder to the library field.
       return {B::Create{m.optional_path("data"), m.optional_path("library"), m.optional_path("bible"),
                         m.optional_path("media"), m.optional_path("out")}};
     }},
    {"restore", [](const Matches& m) -> B { return {B::Restore{m.path("file"), m.path("dir")}}; }},
};

}  // namespace

const CommandDef& backup_command() { return kBackup; }
const CommandDef& import_zintra_command() { return kImportZintraCommand; }

Result<BackupSubcommand, ConversionError> backup_command_from_matches(const Matches& backup) {
  return convert_nested(backup, kRows);
}

}  // namespace zx::app::cli
