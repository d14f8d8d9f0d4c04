// `obs` and `record`: obs-websocket messages and the sermon recording plan.
#include "app/cli/definition.h"
#include "app/cli/matches.h"

namespace zx::app::cli {
namespace {

using F = ValueForm;
using P = Presence;

constexpr ArgDef kScene[] = {positional("name", F::Text)};
// With nothing typed, `record plan` yields the record {predikan.mp3, hw:X32, 128}. The bitrate is
// written as text here because `u32()` parses the default just like a typed value.
constexpr ArgDef kPlan[] = {
    option("out", F::Path, P::Defaulted, {}, "predikan.mp3"),
    option("device", F::Text, P::Defaulted, {}, "hw:X32"),
    option("bitrate", F::U32, P::Defaulted, {}, "128"),
};

// Only `scene` carries arguments; the others leave `args` empty, and their rows ignore the values
// they are handed.
constexpr CommandDef kObsSubcommands[] = {
    {"identify", "Skriv OBS-meddelandet Identify (JSON) som inleder en anslutning"},
    {"scene", "Skriv OBS-begäran som byter till scenen NAME (JSON)", kScene},
    {"start-record", "Skriv OBS-begäran som startar inspelningen (JSON)"},
    {"stop-record", "Skriv OBS-begäran som stoppar inspelningen (JSON)"},
};
// Command names are used exactly as written, hyphen included. The change from `_` to `-` applies
// to option ids only.
constexpr CommandDef kRecordSubcommands[] = {
    {"plan", "Visa ffmpeg-rad för X32 USB → MP3", kPlan},
    {"x32-ping", "Visa X32 OSC /info-paket i hex"},
};

constexpr CommandDef kObs{"obs", "OBS WebSocket 5-kommandon (JSON mot port 4455)", {}, kObsSubcommands};
constexpr CommandDef kRecord{"record", "Predikan: X32 USB → MP3 (ffmpeg-plan)", {}, kRecordSubcommands};

using O = ObsSubcommand;
// Rows are found by name, so their order is free, but a new command needs an entry both here and
// in `kObsSubcommands`.
constexpr NestedRow<O> kObsRows[] = {
    {"identify", [](const Matches&) -> O { return {O::Identify{}}; }},
    {"scene", [](const Matches& m) -> O { return {O::Scene{m.text("name")}}; }},
    {"start-record", [](const Matches&) -> O { return {O::StartRecord{}}; }},
    {"stop-record", [](const Matches&) -> O { return {O::StopRecord{}}; }},
};

using R = RecordSubcommand;
constexpr NestedRow<R> kRecordRows[] = {
    {"plan",
     [](const Matches& m) -> R { return {R::Plan{m.path("out"), m.text("device"), m.u32("bitrate")}}; }},
    {"x32-ping", [](const Matches&) -> R { return {R::X32Ping{}}; }},
};

}  // namespace

// The tables have static storage, so the returned reference and the spans inside it stay valid for
// the whole run.
const CommandDef& obs_command() { return kObs; }
const CommandDef& record_command() { return kRecord; }

Result<ObsSubcommand, ConversionError> obs_command_from_matches(const Matches& obs) {
  return convert_nested(obs, kObsRows);
}

// Expects the values of the `record` level; if no nested command was matched, the result is an
// error rather than a default record.
Result<RecordSubcommand, ConversionError> record_command_from_matches(const Matches& record) {
  return convert_nested(record, kRecordRows);
}

}  // namespace zx::app::cli
