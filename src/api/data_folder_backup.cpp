#include "api/data_folder_backup.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "api/backup_settings.h"
#include "api/bible_display.h"
#include "api/reply_writing.h"
#include "api/translation_state.h"
#include "bibles/bible_error.h"
#include "bibles/module_file.h"
#include "core/io_error.h"
#include "core/temp_dir.h"
#include "core/write_atomic.h"
#include "mixer/mixer_settings.h"
#include "mixer/mixer_state.h"
#include "presenter/media_owners.h"
#include "presenter/order_package.h"
#include "services/restore_marker.h"
#include "songs/ccli.h"
#include "songs/library.h"
#include "songs/song_error.h"
#include "translation/translate_settings.h"

namespace zx::api {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagingPrefix = "zintrax-restore";
constexpr std::string_view kLibraryName = "library.sqlite";

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

void add_unless_listed(std::vector<fs::path>& list, const fs::path& path) {
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

// Everything a restore swaps in, opened before the gate closes.
struct LoadedStores {
  std::optional<BibleList> bibles;  // none: the folder holds no bible, the list stays
  std::optional<fs::path> first_bible;
  BibleDisplaySettings display;
  std::optional<fs::path> media_dir;
  std::optional<zx::translation::TranslateSettings> translate;  // none: no file, or it does not read
  mixer::MixerNames mixer_names;                     // the defaults when mixer.json does not read
};

Result<LoadedStores, std::string> load_stores(const fs::path& data_dir) {
  LoadedStores loaded;
  const auto files = services::find_bible_module_files(data_dir);
  if (!files.empty()) {
    BibleList list;
    for (const auto& file : files) {
      auto module = bibles::load_bible_module(file);
      if (!module) return fail(bibles::format_bible_error(module.error()));
      list.push_back(std::make_shared<const bibles::BibleModule>(std::move(*module)));
    }
    loaded.bibles = std::move(list);
    loaded.first_bible = files.front();
  }
  loaded.display = load_bible_display(data_dir);
  loaded.mixer_names = mixer::load_mixer_names(data_dir);
  std::error_code ec;
  if (fs::is_directory(data_dir / "media", ec)) loaded.media_dir = data_dir / "media";
  if (is_file(data_dir / "translate.json")) {
    if (auto settings = zx::translation::read_translate_settings(data_dir / "translate.json")) loaded.translate = std::move(*settings);
  }
  return loaded;
}

// With the gate closed: the library (when given), then every other part. The replaced library
// is closed after its lock is released.
void install_stores(const BroadcastContext& context, const fs::path& data_dir, std::optional<songs::SongLibrary> library,
                    LoadedStores loaded) {
  const bool new_library = library.has_value();
  if (new_library) context.songs.replace(std::move(library));
  if (loaded.bibles) context.bibles.replace(std::move(*loaded.bibles));
  context.bible_selection.replace(std::move(loaded.display.ids));
  context.bible_selection_from_imports.replace(false);
  context.bible_display.replace(BibleDisplayOptions{loaded.display.layout, loaded.display.verse_numbers});
  {
    auto paths = context.paths.lock();
    if (new_library) paths->library_path = data_dir / kLibraryName;
    if (loaded.first_bible) paths->bible_path = loaded.first_bible;
    if (loaded.media_dir) paths->media_dir = loaded.media_dir;
  }
  {
    auto ccli = context.ccli.lock();
    if (*ccli) {
      (void)songs::reload_ccli_store(**ccli);  // a log that does not read keeps the one in memory
    } else if (is_file(data_dir / "ccli.json") || is_file(data_dir / "ccli-usage.json")) {
      if (auto store = songs::open_ccli_store(data_dir)) *ccli = std::make_shared<songs::CcliStore>(std::move(*store));
    }
  }
  if (loaded.translate) {
    auto translate = context.translate.lock();
    if (*translate) {
      install_translation_settings(**translate, std::move(*loaded.translate));
    } else {
      *translate = make_translation_state(data_dir, std::move(*loaded.translate));
    }
  }
  mixer::set_mixer_names(*context.mixer, std::move(loaded.mixer_names));
}

// The archive's song library and bible modules, written into a private folder and opened there,
// so a restore that would leave stores that do not open is refused before it writes anything.
std::optional<std::string> check_stores_of(const services::BackupContents& contents) {
  bool any = false;
  for (const auto& file : contents.files) any = any || file.path == kLibraryName || file.path == "bibel.json" ||
                                                file.path.starts_with("bibles/");
  if (!any) return std::nullopt;
  remove_stale_temp_dirs(kStagingPrefix);
  auto folder = make_owned_temp_dir(kStagingPrefix);
  if (!folder) return display_text(folder.error());
  for (const auto& file : contents.files) {
    const bool library = file.path == kLibraryName;
    const bool bible = file.path == "bibel.json" || file.path.starts_with("bibles/");
    if (!library && !bible) continue;
    const fs::path staged = folder->path() / (library ? std::string(kLibraryName) : "bible.json");
    auto written = file.spooled.empty() ? write_atomic(staged, file.bytes) : write_atomic_copy(staged, file.spooled);
    if (!written) return display_text(written.error());
    if (library) {
      auto opened = songs::open_song_library(staged);
      if (!opened) return songs::display_text(opened.error());
    } else {
      auto module = bibles::load_bible_module(staged);
      if (!module) return bibles::format_bible_error(module.error());
    }
    std::error_code ec;
    fs::remove(staged, ec);
  }
  return std::nullopt;
}

}  // namespace

services::BackupSources data_folder_backup_sources(const StoragePaths& paths,
                                                   const std::shared_ptr<songs::CcliStore>& ccli) {
  services::BackupSources sources;
  if (paths.data_dir) {
    sources = services::backup_sources_of(*paths.data_dir);
  } else {
    sources.library = paths.library_path;
    if (paths.bible_path) sources.bibles.push_back(*paths.bible_path);
    sources.media_dir = paths.media_dir;
  }
  if (paths.bible_path) add_unless_listed(sources.bibles, *paths.bible_path);
  if (!sources.media_dir) sources.media_dir = paths.media_dir;
  if (ccli) {
    for (const auto& file : songs::ccli_file_paths(*ccli)) {
      if (is_file(file)) add_unless_listed(sources.extra_files, file);
    }
  }
  return sources;
}

std::vector<std::string> restored_parts(const std::vector<std::string>& files) {
  static constexpr std::pair<std::string_view, std::string_view> kParts[] = {
      {"library.sqlite", "sångdatabasen"},
      {"bibles/", "biblarna"},
      {"media/", "media"},
      {"ccli.json", "CCLI-licensen"},
      {"ccli-usage.json", "CCLI-användningen"},
      {"translate.json", "översättningsinställningarna"},
      {"bible-display.json", "biblarna som visas"},
      {"mixer.json", "mixerns kanalnamn"},
  };
  std::vector<std::string> parts;
  for (const auto& [path, name] : kParts) {
    const bool folder = path.ends_with('/');
    const bool any = std::any_of(files.begin(), files.end(), [&, path = path](const std::string& file) {
      return folder ? file.starts_with(path) || (path == "bibles/" && file == "bibel.json") : file == path;
    });
    if (any) parts.emplace_back(name);
  }
  return parts;
}

void remove_stale_data_temporaries(const fs::path& data_dir) {
  remove_stale_temporaries(data_dir, false, {services::kRestoreSpoolPrefix});
  remove_stale_temporaries(data_dir / "bibles", false);
  remove_stale_temporaries(data_dir / "bibles" / "backup", false);
  remove_stale_temporaries(data_dir / "media", true, {presenter::kPackageSpoolPrefix});
}

namespace {

// The restore of an archive that `is_backup` says is one, read by `read(spool folder)`.
template <class Read>
Result<services::RestoreReport, std::string> restore_backup(const BroadcastContext& context,
                                                            const SharedPresenter* live, bool is_backup, Read read) {
  if (!is_backup) return fail(std::string("filen är inte en zintrax-säkerhetskopia (.zinxbak)"));
  const auto data_dir = configured_data_folder(context);
  if (!data_dir) return fail(std::string("starta med --data ./voved-data så kan säkerhetskopian återställas"));

  std::lock_guard one_at_a_time(context.gate->backup_mutex());
  auto& gate = *context.gate;
  // From here to the end the saves of every file the restore replaces are refused (the saves
  // already running end first), so none is answered and then replaced.
  const StoreGate::RestoreMark restoring(gate);
  const auto pause = [&gate](RestorePoint point) {
    if (gate.restore_pause) gate.restore_pause(point);
  };
  pause(RestorePoint::Begun);
  // Large files of the archive wait on disk in a private folder beside the data they replace,
  // never in memory; the folder goes with the restore.
  auto spool = services::make_restore_spool_folder(*data_dir);
  if (!spool) return fail(std::move(spool.error()));
  auto contents = read(spool->path());
  if (!contents) return fail(services::backup_error_text(contents.error()));
  if (auto refused = services::check_backup_settings(*contents, backup_settings_readers())) {
    return fail(std::move(*refused));
  }
  if (auto refused = check_stores_of(*contents)) return fail(std::move(*refused));
  // A restored file never takes the place of a file the running order stores or shows (nor of
  // the theme's picture): it goes beside it, the library's from then on.
  {
    auto kept = presenter::recorded_media_files(*data_dir / "media");
    if (live != nullptr) {
      auto p = live->read();
      kept.merge(presenter::media_files_kept_from_restore(*p, theme_media_addresses(context)));
    }
    if (auto apart = presenter::keep_restored_media_apart(*contents, *data_dir, kept); !apart) {
      return fail(std::move(apart.error()));
    }
  }

  // The media while requests go on (the pages may show a new picture before the swap, never a
  // missing one); everything the stores read from, inside the closed gate.
  const auto now = read_unix_seconds();
  const auto is_media = [](std::string_view path) { return path.starts_with("media/"); };
  // The marker of an unfinished restore stands from the first file written until the last one
  // is in place and the stores read from them are in use.
  auto report = services::restore_backup_contents(*contents, *data_dir, now, {is_media, {}, true, false});
  if (!report) return fail(services::backup_error_text(report.error()));
  // From here a failure puts the folder back as it was: the stores in use were never swapped.
  struct RollBackUnlessFinished {
    const fs::path& folder;
    bool finished = false;
    ~RollBackUnlessFinished() {
      if (!finished) (void)services::recover_unfinished_restore(folder);
    }
  } roll_back{*data_dir};
  pause(RestorePoint::MediaWritten);

  {
    auto closed = gate.close();
    pause(RestorePoint::GateClosed);
    // The settings, the bibles and the library file are replaced, and read back, while no
    // request reads or writes them: every reader and writer sees the old stores or the new.
    const auto not_media = [](std::string_view path) { return !path.starts_with("media/"); };
    auto written = services::restore_backup_contents(*contents, *data_dir, now,
                                                     {not_media, report->planned_keep_dir, false, false});
    if (!written) return fail(services::backup_error_text(written.error()));
    if (written->saved_previous) {
      report->saved_previous = true;
      if (report->keep_dir.empty()) report->keep_dir = written->keep_dir;
    }
    auto loaded = load_stores(*data_dir);
    if (!loaded) return fail(std::move(loaded.error()));
    std::optional<songs::SongLibrary> library;
    if (is_file(*data_dir / kLibraryName)) {
      auto opened = songs::open_song_library(*data_dir / kLibraryName);
      if (!opened) return fail(songs::display_text(opened.error()));
      library = std::move(*opened);
    }
    pause(RestorePoint::FilesWritten);
    install_stores(context, *data_dir, std::move(library), std::move(*loaded));
    // Every setting's version moves: a form opened before the restore is refused after it.
    gate.count_restore();
    roll_back.finished = true;  // the restored stores are in use: what they read stays
    pause(RestorePoint::Installed);
  }
  if (auto removed = services::remove_restore_marker(*data_dir); !removed) {
    return fail(services::backup_error_text(removed.error()));
  }
  report->files.clear();
  for (const auto& file : contents->files) {
    if (!services::is_left_out_backup_path(file.path)) report->files.push_back(file.path);
  }
  if (contents->files.empty()) report->files = contents->manifest.files;
  return std::move(*report);
}

}  // namespace

Result<services::RestoreReport, std::string> handle_backup_restore(const BroadcastContext& context,
                                                                   std::string_view archive,
                                                                   const SharedPresenter* live) {
  return restore_backup(context, live, services::is_backup_zip(archive), [&](const fs::path& spool) {
    return services::read_backup(archive, services::kUnpackBudget, spool);
  });
}

Result<services::RestoreReport, std::string> handle_backup_restore_file(const BroadcastContext& context,
                                                                        const fs::path& archive,
                                                                        const SharedPresenter* live) {
  return restore_backup(context, live, services::is_backup_zip_file(archive), [&](const fs::path& spool) {
    return services::read_backup_file(archive, services::kUnpackBudget, spool);
  });
}

}  // namespace zx::api
