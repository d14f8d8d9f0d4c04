/*
 * Runs a parsed command by the type of its record. dispatch unpacks the record, through a nested
 * subcommand if it has one, and finds the row of that type in kCommandTable. The row's `writes`
 * function turns the command's options into targets, hold_written_folders takes the holds for
 * them, and only then does the handler run, with the holds kept until it has returned. A refused
 * hold ends the command before its handler starts. command_write_targets takes the same path but
 * stops at the targets, and commands_not_available reads the table alone.
 */
#include "app/runner/command_table.h"

#include <optional>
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
#include "core/data_dir.h"
#include "core/environment.h"
#include "services/backup.h"

namespace zx::app::runner {
namespace {

using namespace zx::app::cli;
using C = CliCommand;
using namespace zx::app::commands;
namespace fs = std::filesystem;

// `live`: the live side with the console loop.
Result<void, AppError> live_console(const LiveOptions& options) { return run_live(options, /*window=*/nullptr); }

// What each command writes, for the hold of the data folders around it.
using Targets = std::vector<WriteTarget>;
// Marks a path that may lie in a data folder without being one: hold_written_folders looks for the
// folders around it and creates nothing.
WriteTarget inside(const fs::path& path) { return WriteTarget{path, false}; }
// Marks the data folder itself, which hold_written_folders creates if it is not there yet.
WriteTarget data_folder(const fs::path& path) { return WriteTarget{path, true}; }
// The option wins over ZINTRA_DATA, and the environment is read only when the option is absent.
// With neither set the result is nullopt, which data_of turns into an empty list.
std::optional<fs::path> named_data(const std::optional<fs::path>& option) {
  if (option) return option;
  if (auto value = Environment::from_process({"ZINTRA_DATA"}).get("ZINTRA_DATA")) return fs::path(*value);
  return std::nullopt;
}
Targets data_of(const std::optional<fs::path>& option) {
  const auto folder = named_data(option);
  return folder ? Targets{data_folder(*folder)} : Targets{};
}
Targets out_of(const std::optional<fs::path>& out) { return out ? Targets{inside(*out)} : Targets{}; }

Targets song_import_writes(const SongSubcommand::ImportZintra& c) { return {inside(c.into)}; }
Targets service_new_writes(const ServiceSubcommand::New& c) { return {inside(c.out)}; }
Targets service_add_song_writes(const ServiceSubcommand::AddSong& c) { return {inside(c.service)}; }
Targets service_add_library_song_writes(const ServiceSubcommand::AddLibrarySong& c) { return {inside(c.service)}; }
Targets service_add_bible_writes(const ServiceSubcommand::AddBible& c) { return {inside(c.service)}; }
Targets service_import_writes(const ServiceSubcommand::ImportZintra& c) { return {inside(c.out)}; }
// Without `out` the input file itself is the target: packing `a/s` with no `out` gives `a/s`, so
// the hold is looked for around that file. The srt and vtt functions below follow the same rule.
Targets service_pack_writes(const ServiceSubcommand::Pack& c) { return {inside(c.out.value_or(c.file))}; }
Targets service_unpack_writes(const ServiceSubcommand::Unpack& c) { return {inside(c.dir)}; }
Targets bible_import_writes(const BibleSubcommand::Import& c) { return {inside(c.out)}; }
Targets srt_writes(const CaptionsSubcommand::Srt& c) { return {inside(c.out.value_or(c.file))}; }
Targets vtt_writes(const CaptionsSubcommand::Vtt& c) { return {inside(c.out.value_or(c.file))}; }
// Without `out` the list is empty, so the handler runs with no hold around it.
Targets translate_writes(const CaptionsSubcommand::Translate& c) { return out_of(c.out); }
Targets glossary_export_writes(const GlossarySubcommand::ExportReview& c) { return out_of(c.out); }
Targets glossary_import_writes(const GlossarySubcommand::ImportReview& c) { return {inside(c.dir)}; }
Targets ccli_report_writes(const CcliSubcommand::Report& c) { return out_of(c.out); }
Targets ccli_submit_writes(const CcliSubcommand::Submit& c) { return data_of(c.data); }
Targets ccli_set_license_writes(const CcliSubcommand::SetLicense& c) { return data_of(c.data); }
Targets backup_create_writes(const BackupSubcommand::Create& c) {
  // Without `out` the target is the generated file name as it stands, with no folder put in front
  // of it.
  return {inside(c.out.value_or(fs::path(services::make_backup_file_name())))};
}
Targets backup_restore_writes(const BackupSubcommand::Restore& c) { return {data_folder(c.dir)}; }
Targets import_zintra_writes(const C::ImportZintra& c) { return {data_folder(c.data)}; }

// One row per command record, in the order of the root command's help. `live` holds its folder
// itself, for its whole run.
const auto kCommandTable = std::tuple{
    CommandRow<SongSubcommand::Parse>{"song parse", song_parse, nullptr},
    CommandRow<SongSubcommand::Slides>{"song slides", song_slides, nullptr},
    CommandRow<SongSubcommand::ImportZintra>{"song import-zintra", song_import_zintra, song_import_writes},
    CommandRow<SongSubcommand::Search>{"song search", song_search, nullptr},
    CommandRow<SongSubcommand::Show>{"song show", song_show, nullptr},
    CommandRow<ServiceSubcommand::New>{"service new", service_new, service_new_writes},
    CommandRow<ServiceSubcommand::AddSong>{"service add-song", service_add_song, service_add_song_writes},
    CommandRow<ServiceSubcommand::AddLibrarySong>{"service add-library-song", service_add_library_song,
                                                  service_add_library_song_writes},
    CommandRow<ServiceSubcommand::AddBible>{"service add-bible", service_add_bible, service_add_bible_writes},
    CommandRow<ServiceSubcommand::List>{"service list", service_list, nullptr},
    CommandRow<ServiceSubcommand::ImportZintra>{"service import-zintra", service_import_zintra, service_import_writes},
    CommandRow<ServiceSubcommand::Pack>{"service pack", service_pack, service_pack_writes},
    CommandRow<ServiceSubcommand::Unpack>{"service unpack", service_unpack, service_unpack_writes},
    CommandRow<BibleSubcommand::ParseRef>{"bible parse-ref", bible_parse_ref, nullptr},
    CommandRow<BibleSubcommand::Lookup>{"bible lookup", bible_lookup, nullptr},
    CommandRow<BibleSubcommand::Import>{"bible import", bible_import, bible_import_writes},
    CommandRow<C::Present>{"present", present, nullptr},
    CommandRow<CaptionsSubcommand::Srt>{"captions srt", captions_srt, srt_writes},
    CommandRow<CaptionsSubcommand::Vtt>{"captions vtt", captions_vtt, vtt_writes},
    CommandRow<CaptionsSubcommand::Translate>{"captions translate", captions_translate, translate_writes},
    CommandRow<ObsSubcommand::Identify>{"obs identify", obs_identify, nullptr},
    CommandRow<ObsSubcommand::Scene>{"obs scene", obs_scene, nullptr},
    CommandRow<ObsSubcommand::StartRecord>{"obs start-record", obs_start_record, nullptr},
    CommandRow<ObsSubcommand::StopRecord>{"obs stop-record", obs_stop_record, nullptr},
    CommandRow<RecordSubcommand::Plan>{"record plan", record_plan, nullptr},
    CommandRow<RecordSubcommand::X32Ping>{"record x32-ping", record_x32_ping, nullptr},
    CommandRow<LiveOptions>{"live", live_console, nullptr},
    CommandRow<GlossarySubcommand::ExportReview>{"glossary export-review", glossary_export_review,
                                                 glossary_export_writes},
    CommandRow<GlossarySubcommand::ImportReview>{"glossary import-review", glossary_import_review,
                                                 glossary_import_writes},
    CommandRow<CcliSubcommand::Status>{"ccli status", ccli_status, nullptr},
    CommandRow<CcliSubcommand::Report>{"ccli report", ccli_report, ccli_report_writes},
    CommandRow<CcliSubcommand::Submit>{"ccli submit", ccli_submit, ccli_submit_writes},
    CommandRow<CcliSubcommand::SetLicense>{"ccli set-license", ccli_set_license, ccli_set_license_writes},
    CommandRow<BackupSubcommand::Create>{"backup create", backup_create, backup_create_writes},
    CommandRow<BackupSubcommand::Restore>{"backup restore", backup_restore, backup_restore_writes},
    CommandRow<C::ImportZintra>{"import-zintra", import_zintra, import_zintra_writes},
};

// The holds a command keeps while it runs, and the folders made for them.
struct WrittenFolders {
  // The holds live as long as this struct, so dispatch_record keeps it in a local until the
  // handler is done.
  std::vector<DataFolderHold> holds;
  // Lists the target folders only. Parents that create_directories made on the way to one are not
  // recorded, so the cleanup leaves them.
  std::vector<fs::path> made;
  // A command that failed leaves no folder it did not fill: one made for its hold that holds
  // nothing but the lock file goes again.
  void remove_unused_made() {
    // The holds go before the folders are examined, because the lock files they rest on are
    // deleted below. After this call nothing is held any more, so it belongs after the command's
    // last write.
    holds.clear();
    for (const auto& folder : made) {
      std::error_code ec;
      auto entries = fs::directory_iterator(folder, ec);
      // A folder that cannot be opened, for example because it is already gone, is skipped without
      // an error, so the command's own error is the one returned.
      if (ec) continue;
      bool only_lock = true;
      // One other entry is enough to keep the folder. An empty folder leaves the flag true and is
      // removed too.
      for (const auto& entry : entries) only_lock = only_lock && entry.path() == data_folder_lock_path(folder);
      if (!only_lock) continue;
      fs::remove(data_folder_lock_path(folder), ec);
      // fs::remove deletes a directory only when it is empty, so a file that has appeared since
      // the check keeps the folder in place. The error code is ignored for that reason.
      fs::remove(folder, ec);
    }
  }
};

// Holds every data folder the command writes into, or the refusal of the first that is held. A
// data folder that does not exist yet is made first, so a program starting on it at the same
// moment finds it held.
Result<WrittenFolders, AppError> hold_written_folders(std::string_view name, const Targets& targets) {
  WrittenFolders written;
  const DataFolderHolder holder{name};
  for (const auto& target : targets) {
    std::error_code ec;
    if (target.data_folder) {
      // With an error code, a path that cannot be examined counts as no directory and goes on to
      // the attempt to create it.
      if (!fs::is_directory(target.path, ec)) {
        // create_directories also returns false when the directory is already there, so only false
        // together with an error is a failure. The target then gets no hold, and the loop goes on
        // to the next one.
        if (!fs::create_directories(target.path, ec) && ec) continue;  // the command says why
        // Recorded before the hold is tried, so that a refusal just below can remove the new
        // folder again.
        written.made.push_back(target.path);
      }
      auto hold = hold_data_folder(target.path, holder);
      if (!hold) {
        // Gives back the holds of earlier targets and removes folders made for them: with two
        // targets, a refusal of the second also releases the first.
        written.remove_unused_made();
        return fail(app_error(std::move(hold.error())));
      }
      written.holds.push_back(std::move(*hold));
      continue;
    }
    // Yields a collection of holds for one path, and an empty one adds nothing to the list.
    auto hold = hold_data_folder_around(target.path, holder);
    if (!hold) {
      written.remove_unused_made();
      return fail(app_error(std::move(hold.error())));
    }
    for (auto& held : *hold) written.holds.push_back(std::move(held));
  }
  return written;
}

// Tells a group record, which carries its real command in `subcommand.value`, from a leaf record
// that has a row of its own.
template <class T>
concept HoldsNestedCommand = requires(const T& record) { record.subcommand.value; };

// A record's row is found by its type, so a record without a row does not compile.
template <class Record>
Result<void, AppError> dispatch_record(const Record& record) {
  // Must be `if constexpr`: a group record has no row, so the lookup in the other branch would not
  // compile for it.
  if constexpr (HoldsNestedCommand<Record>) {
    // For "song parse" the outer visit in dispatch passes the song record, and this one passes
    // SongSubcommand::Parse, which ends the recursion.
    return std::visit([](const auto& nested) { return dispatch_record(nested); }, record.subcommand.value);
  } else {
    // std::get by type needs the type exactly once in the tuple, so a second row for the same
    // record fails to compile as well.
    const auto& row = std::get<CommandRow<Record>>(kCommandTable);
    // Comes before the holds, so a command without a handler creates no folder and locks nothing.
    if (row.handler == nullptr) return fail(command_not_available(row.name));
    // Held until the command has finished writing.
    auto written = hold_written_folders(row.name, row.writes ? row.writes(record) : Targets{});
    // A refusal returns here, before the handler has touched a file.
    if (!written) return fail(std::move(written.error()));
    auto done = row.handler(record);
    // After a success the new folders stay and the holds end when `written` goes out of scope.
    // After a failure they end here, since the cleanup has to come after them.
    if (!done) written->remove_unused_made();
    return done;
  }
}

}  // namespace

Result<void, AppError> dispatch(const CliCommand& command) {
  return std::visit([](const auto& record) { return dispatch_record(record); }, command.value);
}

// Follows the same steps as dispatch_record up to the targets, without creating or holding a
// folder and without looking at the handler.
template <class Record>
Targets write_targets_of(const Record& record) {
  if constexpr (HoldsNestedCommand<Record>) {
    return std::visit([](const auto& nested) { return write_targets_of(nested); }, record.subcommand.value);
  } else {
    const auto& row = std::get<CommandRow<Record>>(kCommandTable);
    return row.writes ? row.writes(record) : Targets{};
  }
}

// Returns the paths as the options name them, before any search for a surrounding folder. "live"
// gives an empty list although it holds a folder, because it takes that hold itself.
std::vector<WriteTarget> command_write_targets(const CliCommand& command) {
  return std::visit([](const auto& record) { return write_targets_of(record); }, command.value);
}

// The fold over the comma operator runs from left to right, which gives the names in table order.
// The views point at the string literals of the rows, so they stay valid after the call.
std::vector<std::string_view> commands_not_available() {
  std::vector<std::string_view> names;
  std::apply(
      [&](const auto&... row) { ((row.handler == nullptr ? names.push_back(row.name) : void()), ...); },
      kCommandTable);
  return names;
}

}  // namespace zx::app::runner
