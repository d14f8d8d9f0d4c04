#include "app/runner/command_table.h"

#include <tuple>

#include "app/commands/backup.h"
#include "app/commands/bible.h"
#include "app/commands/captions.h"
#include "app/commands/captions_translate.h"
#include "app/commands/ccli.h"
#include "app/commands/glossary.h"
#include "app/commands/import_zintra.h"
#include "app/commands/obs.h"
#include "app/commands/record.h"
#include "app/commands/service.h"
#include "app/commands/song.h"
#include "app/runner/live.h"

namespace zx::app::runner {
namespace {

using namespace zx::app::cli;
using C = CliCommand;
using namespace zx::app::commands;

// `live`: the live side with the console loop.
Result<void, AppError> live_console(const LiveOptions& options) { return run_live(options, /*window=*/nullptr); }

// One row per command record, in the order of the root command's help.
const auto kCommandTable = std::tuple{
    CommandRow<SongSubcommand::Parse>{"song parse", song_parse},
    CommandRow<SongSubcommand::Slides>{"song slides", song_slides},
    CommandRow<SongSubcommand::ImportZintra>{"song import-zintra", song_import_zintra},
    CommandRow<SongSubcommand::Search>{"song search", song_search},
    CommandRow<SongSubcommand::Show>{"song show", song_show},
    CommandRow<ServiceSubcommand::New>{"service new", service_new},
    CommandRow<ServiceSubcommand::AddSong>{"service add-song", service_add_song},
    CommandRow<ServiceSubcommand::AddLibrarySong>{"service add-library-song", service_add_library_song},
    CommandRow<ServiceSubcommand::AddBible>{"service add-bible", service_add_bible},
    CommandRow<ServiceSubcommand::List>{"service list", service_list},
    CommandRow<ServiceSubcommand::ImportZintra>{"service import-zintra", service_import_zintra},
    CommandRow<ServiceSubcommand::Pack>{"service pack", service_pack},
    CommandRow<ServiceSubcommand::Unpack>{"service unpack", service_unpack},
    CommandRow<BibleSubcommand::ParseRef>{"bible parse-ref", bible_parse_ref},
    CommandRow<BibleSubcommand::Lookup>{"bible lookup", bible_lookup},
    CommandRow<BibleSubcommand::Import>{"bible import", bible_import},
    CommandRow<C::Present>{"present", present},
    CommandRow<CaptionsSubcommand::Srt>{"captions srt", captions_srt},
    CommandRow<CaptionsSubcommand::Vtt>{"captions vtt", captions_vtt},
    CommandRow<CaptionsSubcommand::Translate>{"captions translate", captions_translate},
    CommandRow<ObsSubcommand::Identify>{"obs identify", obs_identify},
    CommandRow<ObsSubcommand::Scene>{"obs scene", obs_scene},
    CommandRow<ObsSubcommand::StartRecord>{"obs start-record", obs_start_record},
    CommandRow<ObsSubcommand::StopRecord>{"obs stop-record", obs_stop_record},
    CommandRow<RecordSubcommand::Plan>{"record plan", record_plan},
    CommandRow<RecordSubcommand::X32Ping>{"record x32-ping", record_x32_ping},
    CommandRow<LiveOptions>{"live", live_console},
    CommandRow<GlossarySubcommand::ExportReview>{"glossary export-review", glossary_export_review},
    CommandRow<GlossarySubcommand::ImportReview>{"glossary import-review", glossary_import_review},
    CommandRow<CcliSubcommand::Status>{"ccli status", ccli_status},
    CommandRow<CcliSubcommand::Report>{"ccli report", ccli_report},
    CommandRow<CcliSubcommand::Submit>{"ccli submit", ccli_submit},
    CommandRow<CcliSubcommand::SetLicense>{"ccli set-license", ccli_set_license},
    CommandRow<BackupSubcommand::Create>{"backup create", backup_create},
    CommandRow<BackupSubcommand::Restore>{"backup restore", backup_restore},
    CommandRow<C::ImportZintra>{"import-zintra", import_zintra},
};

template <class T>
concept HoldsNestedCommand = requires(const T& record) { record.subcommand.value; };

// A record's row is found by its type, so a record without a row does not compile.
template <class Record>
Result<void, AppError> dispatch_record(const Record& record) {
  if constexpr (HoldsNestedCommand<Record>) {
    return std::visit([](const auto& nested) { return dispatch_record(nested); }, record.subcommand.value);
  } else {
    const auto& row = std::get<CommandRow<Record>>(kCommandTable);
    if (row.handler == nullptr) return fail(command_not_available(row.name));
    return row.handler(record);
  }
}

}  // namespace

Result<void, AppError> dispatch(const CliCommand& command) {
  return std::visit([](const auto& record) { return dispatch_record(record); }, command.value);
}

std::vector<std::string_view> commands_not_available() {
  std::vector<std::string_view> names;
  std::apply(
      [&](const auto&... row) { ((row.handler == nullptr ? names.push_back(row.name) : void()), ...); },
      kCommandTable);
  return names;
}

}  // namespace zx::app::runner
