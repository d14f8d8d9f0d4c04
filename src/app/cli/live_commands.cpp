// `live`: the live side with the console operator loop.
#include "app/cli/definition.h"
#include "app/cli/matches.h"

namespace zx::app::cli {
namespace {

using F = ValueForm;
using P = Presence;

// The entries stand in the same order as the reads in `live_options_from_matches`. Defaults are
// text and go through the same parsing as typed values: "4316" becomes the number 4316 in `u16()`.
// The environment variables and the `<data>/predikan` folder appear here as help text only; an
// option without a default simply stays empty in the record when it is not given.
constexpr ArgDef kLive[] = {
    positional("file", F::Path, P::Optional, "Gudstjänstfil (.json / .zinxz / .zpk). Utelämna för tom tjänst"),
    option("port", F::U16, P::Defaulted, {}, "4316"),
    option("bind", F::Text, P::Defaulted, {}, kDefaultBind),
    option("library", F::Path, P::Optional, "Sångbibliotek (zintrax sqlite). Miljö: ZINTRA_LIBRARY"),
    option("bible", F::Path, P::Repeatable, "Bibelmodul (JSON). Flera `--bible` visas parallellt. Miljö: ZINTRA_BIBLE"),
    option("translate_url", F::Text, P::Optional, "LibreTranslate-kompatibel URL. Miljö: ZINTRA_TRANSLATE_URL"),
    option("target", F::Text, P::Defaulted, {}, kDefaultTarget),
    option("source", F::Text, P::Defaulted, {}, kDefaultSource),
    option("data", F::Path, P::Optional, "Kyrkans datamapp (library.sqlite, bibel, media/). Miljö: ZINTRA_DATA"),
    option("ccli_license", F::Text, P::Optional, "CCLI Church Copyright License-nummer. Miljö: ZINTRA_CCLI_LICENSE"),
    option("ccli_church", F::Text, P::Optional, "Församlingens namn på CCLI-rapporten. Miljö: ZINTRA_CCLI_CHURCH"),
    option("ccli_report_url", F::Text, P::Optional,
           "Valfri webhook som tar emot CSV/JSON. Miljö: ZINTRA_CCLI_REPORT_URL"),
    option("x32", F::Text, P::Optional, "X32 på LAN (`192.168.1.10`) eller `demo` utan mixer. Miljö: ZINTRA_X32"),
    option("record", F::Text, P::Optional,
           "Predikan-inspelning: `demo` (tyst MP3) eller ALSA-enhet `hw:X32`. Miljö: ZINTRA_RECORD"),
    option("ndi", F::Text, P::Optional,
           "NDI: `demo` utan Runtime, `send` för att sända live, `on` för att bara lista källor. "
           "Miljö: ZINTRA_NDI"),
    option("obs", F::Text, P::Optional,
           "OBS: `demo` utan OBS, eller `127.0.0.1[:4455]`. Miljö: ZINTRA_OBS, ZINTRA_OBS_PASSWORD"),
    flag("require_token",
         "Kräv operatörstoken även för befintliga skrivande anrop (POST/PUT/DELETE). Standard av. "
         "Att ladda ner en backup (Backup → Spara backup) kräver alltid token"),
    option("archive_dir", F::Path, P::Optional,
           "Där predikan-ÅÅÅÅ-MM-DD.{sv,fa,ar,es}.srt och .json hamnar. Standard: <data>/predikan"),
};

// When the operator key is asked for, as the first hour needs it.
constexpr std::string_view kNotes =
    "Operatörstoken (operatörsnyckeln) skrivs ut när live startar. Att ladda ner en backup (Backup → Spara backup,\n"
    "GET /api/backup) kräver den alltid. Med --require-token kräver även alla ändringar den (sidan frågar en gång\n"
    "och minns inloggningen); utan den ändrar alla på nätet utan token.";

// The empty braces fill the `subcommands` slot so that `kNotes` lands in `notes`. With no
// subcommands, the parser has no nested command to demand.
constexpr CommandDef kLiveCommand{
    "live", "Live-overlay för OBS Browser Source + operatör (n/p/b/l/q)", kLive, {}, kNotes};

}  // namespace

const CommandDef& live_command() { return kLiveCommand; }

// `live` has no nested command, so its own values are read directly instead of through
// `convert_nested`. A failed read does not show in the returned record, where the field is just
// empty, zero or false; the caller must check `m.error()` before using it.
LiveOptions live_options_from_matches(const Matches& m) {
  // The values are matched to the fields by position, and many neighbours share a type: swapping
  // `target` and `source`, or two of the `ccli_` fields, would compile and mix them up. Braces
  // evaluate from left to right, so the error that is kept belongs to the first failing field in
  // this order.
  return LiveOptions{
      m.optional_path("file"),
      m.u16("port"),
      m.text("bind"),
      m.optional_path("library"),
      m.paths("bible"),
      m.optional_text("translate_url"),
      m.text("target"),
      m.text("source"),
      m.optional_path("data"),
      m.optional_text("ccli_license"),
      m.optional_text("ccli_church"),
      m.optional_text("ccli_report_url"),
      m.optional_text("x32"),
      m.optional_text("record"),
      m.optional_text("ndi"),
      m.optional_text("obs"),
      m.flag("require_token"),
      m.optional_path("archive_dir"),
  };
}

}  // namespace zx::app::cli
