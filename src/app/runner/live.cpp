#include "app/runner/live.h"

#include <unistd.h>

#include <atomic>
#include <iostream>
#include <istream>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "api/context.h"
#include "api/credits.h"
#include "api/data_folder_backup.h"
#include "api/dispatcher.h"
#include "api/saved_hardware.h"
#include "api/sermon_captions.h"
#include "api/translation_state.h"
#include "app/commands/output.h"
#include "app/commands/service_files.h"
#include "app/commands/translations.h"
#include "app/runner/console.h"
#include "app/runner/live_status.h"
#include "app/runner/song_auto_import.h"
#include "bibles/module_file.h"
#include "captions/caption_routes.h"
#include "captions/live_api.h"
#include "captions/live_control.h"
#include "captions/live_router.h"
#include "captions/live_stream.h"
#include "core/ascii.h"
#include "core/data_dir.h"
#include "core/environment.h"
#include "core/interrupt.h"
#include "core/io_error.h"
#include "core/message_box.h"
#include "core/panic.h"
#include "core/platform.h"
#include "core/process_end.h"
#include "core/settings.h"
#include "core/temp_dir.h"
#include "core/unicode.h"
#include "http/operator_token.h"
#include "http/server.h"
#include "http/ui_assets.h"
#include "mixer/mixer_control.h"
#include "obs/obs_session.h"
#include "presenter/media_owners.h"
#include "presenter/order_package.h"
#include "presenter/presenter.h"
#include "presenter/theme.h"
#include "services/backup.h"
#include "services/restore_marker.h"
#include "songs/ccli.h"
#include "songs/library.h"
#include "translation/translate_settings.h"
#include "video/hardware.h"
#include "video/microphone.h"
#include "video/ndi_sender.h"
#include "video/ndi_state.h"
#include "video/program_encoder.h"
#include "video/sermon_recorder.h"
#include "video/stream_hub.h"
#include "video/stream_run.h"
#include "video/stream_status.h"

namespace zx::app::runner {
namespace {

namespace fs = std::filesystem;
using commands::display_path;
using commands::print_err;

constexpr std::string_view kNewServiceTitle = "Ny gudstjänst";

// Step 3: the options' modules, else ZINTRA_BIBLE; then the data folder's, each path once.
std::vector<fs::path> bible_module_paths(const cli::LiveOptions& options, const std::optional<fs::path>& data_dir,
                                         const Environment& env) {
  std::vector<fs::path> paths = options.bible;
  if (paths.empty()) {
    if (auto value = env.get("ZINTRA_BIBLE")) paths.emplace_back(std::move(*value));
  }
  if (data_dir) {
    for (auto& found : services::find_bible_module_files(*data_dir)) {
      if (std::find(paths.begin(), paths.end(), found) == paths.end()) paths.push_back(std::move(found));
    }
  }
  return paths;
}

// Where a package given at start waits to be built when there is no media folder.
constexpr std::string_view kStartSpoolPrefix = "zintrax-start-paket";

// The addresses the stored theme names files by. A picture stored by media id, as earlier versions
// kept it, becomes the name of the file the last run's running order held under that id (none when
// the record does not know it), saved so it never comes to mean another running order's file.
std::vector<std::string> stored_theme_addresses(const fs::path& data_dir,
                                                const std::vector<presenter::RecordedMediaFile>& recorded) {
  presenter::SlideTheme theme = presenter::load_theme(data_dir);
  if (presenter::media_id_from_url(theme.background_image_url)) {
    const std::string was = theme.background_image_url;
    theme.background_image_url = presenter::picture_by_recorded_file(was, recorded);
    theme = presenter::normalize_slide_theme(std::move(theme));
    if (auto saved = presenter::save_theme(theme, data_dir); !saved) {
      print_err("obs: temat kunde inte sparas: " + saved.error() + "\n");
    } else if (theme.background_image_url.empty()) {
      print_err("obs: temats bakgrundsbild " + was + " fanns inte längre och togs bort\n");
    }
  }
  if (theme.background_image_url.empty()) return {};
  return {theme.background_image_url};
}

// Step 5. What the last run's running order stored (its record in the media folder) stays its
// own: a start without a service keeps it as earlier media, a start with one takes over the
// files whose bytes the package carries again and removes the rest that nothing names.
Result<presenter::Presenter, AppError> build_live_presenter(const cli::LiveOptions& options,
                                                            const std::optional<fs::path>& media_dir,
                                                            const std::optional<fs::path>& data_dir) {
  std::vector<presenter::RecordedMediaFile> recorded;
  if (media_dir) recorded = presenter::read_order_media_record(*media_dir);
  const std::vector<std::string> theme_named =
      data_dir ? stored_theme_addresses(*data_dir, recorded) : std::vector<std::string>{};
  if (!options.file) {
    auto empty = media_dir ? presenter::new_presenter_in(std::string(kNewServiceTitle), *media_dir)
                           : presenter::new_presenter(std::string(kNewServiceTitle));
    presenter::take_up_recorded_media(empty, recorded);
    (void)presenter::save_order_media_record(empty);
    return empty;
  }
  // The package's media files are inflated into a private folder beside where they go (the media
  // folder, else a temporary folder), from where the build moves them into place: nothing of them
  // is held in memory. The folder goes once the build is done.
  Result<TempDir, IoError> spool = fail(IoError{});
  if (media_dir) {
    std::error_code ignored;
    fs::create_directories(*media_dir, ignored);
    spool = make_owned_dir_in(*media_dir, presenter::kPackageSpoolPrefix);
  } else {
    spool = make_owned_temp_dir(kStartSpoolPrefix);
  }
  if (!spool) return fail(app_error(display_text(spool.error())));
  auto package = commands::read_service_package_file(*options.file, spool->path());
  if (!package) return fail(app_error(package.error()));
  if (!media_dir) {
    auto built = presenter::build_presenter_in_temp(std::move(*package));
    if (!built) return fail(app_error(std::move(built.error())));
    return std::move(*built);
  }
  auto built = presenter::build_presenter(std::move(*package), *media_dir, /*owns_media_dir=*/false,
                                          presenter::recorded_media_paths(*media_dir, recorded));
  if (!built) return fail(app_error(std::move(built.error())));
  presenter::take_up_recorded_media(*built, recorded);
  presenter::release_unnamed_media(*built, theme_named);
  return std::move(*built);
}

std::string joined_module_names(const std::vector<bibles::BibleModule>& modules) {
  std::string names;
  for (const auto& module : modules) {
    if (!names.empty()) names += " · ";
    names += module.name;
  }
  return names;
}

// Step 14, CCLI half: the store with the options' settings applied, and its status line.
Result<songs::CcliStore, AppError> open_live_ccli_store(const cli::LiveOptions& options, const fs::path& data_dir,
                                                        const Environment& env) {
  auto store = songs::open_ccli_store(data_dir);
  if (!store) return fail(app_error(store.error()));
  auto updated = songs::update_ccli_settings(*store, option_or_env(options.ccli_license, "ZINTRA_CCLI_LICENSE", env),
                                             option_or_env(options.ccli_church, "ZINTRA_CCLI_CHURCH", env),
                                             option_or_env(options.ccli_report_url, "ZINTRA_CCLI_REPORT_URL", env));
  if (!updated) return fail(app_error(updated.error()));
  const auto settings = songs::snapshot_ccli_settings(*store);
  if (const auto license = trimmed_nonempty(settings.license)) {
    print_err(status_line("CCLI-licens:", *settings.license));
  } else {
    print_err(status_line("CCLI-licens:", "(ingen — --ccli-license eller ZINTRA_CCLI_LICENSE)"));
  }
  return std::move(*store);
}

// Step 14, translation half: translate.json as stored, and the line of the address in use (the
// start-up's own address when it gives one). The start-up's values are saved into the file once the
// translation state exists (save_live_translate_overrides).
Result<translation::TranslateSettings, AppError> load_live_translate_settings(const cli::LiveOptions& options,
                                                                      const fs::path& data_dir, const Environment& env) {
  auto settings = load_translate_settings(data_dir);
  if (!settings) return fail(app_error(std::move(settings.error())));
  auto endpoint = unless_placeholder(option_or_env(options.translate_url, "ZINTRA_TRANSLATE_URL", env));
  if (!endpoint) endpoint = settings->endpoint;
  if (endpoint) {
    print_err(status_line("översättning:", *endpoint));
  } else {
    print_err(status_line("översättning:", "(fyll API-nyckel i operatören)"));
  }
  return std::move(*settings);
}

// The address of the start-up (--translate-url, else ZINTRA_TRANSLATE_URL), ZINTRA_TRANSLATE_KEY and
// ZINTRA_TRANSLATE_BASE, each when not blank, saved into translate.json. Nothing without a data folder.
Result<void, AppError> save_live_translate_overrides(const cli::LiveOptions& options, const api::TranslationPart& part,
                                                     const Environment& env) {
  const auto state = api::current_translation_state(part);
  if (!state) return {};
  auto saved = api::apply_translation_overrides(
      *state, unless_placeholder(option_or_env(options.translate_url, "ZINTRA_TRANSLATE_URL", env)),
      env.get_text("ZINTRA_TRANSLATE_KEY"), env.get_text("ZINTRA_TRANSLATE_BASE"));
  if (!saved) return fail(app_error(std::move(saved.error())));
  return {};
}

// Step 16: the mixer's address is the option, else ZINTRA_X32 (even empty), else hardware.json's;
// "off" in any case is none. The sermon recorder takes the same address.
std::optional<std::string> live_mixer_address(const cli::LiveOptions& options,
                                              const std::optional<video::ChurchHardware>& hardware,
                                              const Environment& env) {
  std::optional<std::string> address = options.x32;
  if (!address) address = env.get("ZINTRA_X32");
  if (!address && hardware) address = video::resolve_x32_address(*hardware);
  if (address && equal_ignoring_ascii_case(trim_white_space(*address), "off")) address.reset();
  return address;
}

// With a data folder the mixer's channel names are installed; then the mixer's line.
mixer::X32Client start_live_mixer(const std::optional<std::string>& address, const std::optional<fs::path>& data_dir) {
  auto mixer = mixer::start_mixer(address);
  if (data_dir) {
    mixer::set_mixer_names(mixer, mixer::load_mixer_names(*data_dir));
    const auto names = mixer::get_mixer_names(mixer);
    if (!names.names.empty()) {
      print_err(status_line("mixer-namn:", std::to_string(names.names.size()) + " kanaler i mixer.json"));
    }
  }
  const auto status = mixer::mixer_status(mixer);
  if (status.connected) {
    std::string list;
    for (const auto& channel : mixer::collect_mixer_channels(status)) {
      list += list.empty() ? "" : " · ";
      list += std::to_string(channel.n);
      if (!channel.name.empty()) list += " " + channel.name;
    }
    const auto channels = list.empty() ? std::string(" (inga kanaler på)") : " · " + list;
    print_err(status_line("mixer:", status.model.value_or("X32") + channels));
  } else if (status.host) {
    print_err(status_line("mixer:", "ansluter till " + *status.host + " …"));
  } else {
    print_err(status_line("mixer:", "(ingen — --x32 demo eller --x32 192.168.1.10)"));
  }
  return mixer;
}

// However the program ends (the console's quit or the end of its input, an ending signal, the
// window closed, a failure after the start-up), the broadcast, the program encoder and the sermon
// recording stop as their own stops do, so their MP4 and MP3 files are whole and the recording's
// captions are written beside it.
void stop_broadcast_parts_at_end(const api::BroadcastContext& context, const api::SharedPresenter& presenter) {
  api::attach_sermon_captions(presenter, *context.recorder);  // also for a recording whose ffmpeg dies
  at_process_end([stream = video::clone_stream_hub(*context.stream)] { (void)video::stop_stream(stream); });
  at_process_end([program = *context.program] { (void)video::stop_encoder(program); });
  at_process_end([presenter, recorder = *context.recorder] {
    (void)api::stop_sermon_recording_with_captions(presenter, recorder);
  });
}

void report_server_failure(std::string_view message) {
  print_err("fel i servern: " + std::string(message) + "\n");
}

// What the start-up loads before anything runs (steps 1-14).
struct LiveStores {
  std::optional<fs::path> data_dir;
  std::optional<fs::path> library_path;
  std::vector<fs::path> bible_paths;
  std::optional<fs::path> media_dir;
  std::optional<presenter::Presenter> presenter;
  std::optional<songs::SongLibrary> library;
  std::vector<bibles::BibleModule> modules;
  std::optional<songs::CcliStore> ccli;
  std::optional<translation::TranslateSettings> translate;
  // The hold on the data folder, from before anything reads it until the program ends.
  std::shared_ptr<DataFolderHold> hold;
};

// The hold on the data folder is let go by the kernel when the process ends, never before: the
// end's steps still write into the folder.
void keep_until_process_end(std::shared_ptr<DataFolderHold> hold) {
  static std::shared_ptr<DataFolderHold> kept;
  kept = std::move(hold);
}

// Step 6: slide translation at start-up.
Result<void, AppError> translate_slides_at_start(const cli::LiveOptions& options, presenter::Presenter& live,
                                                 const Environment& env) {
  if (!options.translate_url) return {};
  if (is_placeholder_url(*options.translate_url)) {
    print_err("hoppar över översättning (placeholder-URL)\n");
    return {};
  }
  const translation::TranslationService service{*options.translate_url, env.get_text("ZINTRA_TRANSLATE_KEY")};
  auto translated = commands::translate_service_slides(live, service, options.source, options.target);
  if (!translated) return fail(app_error(translated.error()));
  print_err("översatte slides " + options.source + " → " + options.target + " via " + *options.translate_url + "\n");
  return {};
}

// Steps 7-9: the song library, filled once from the Zintra program when it is empty, and the bibles.
Result<void, AppError> open_live_library_and_bibles(LiveStores& stores, const Environment& env) {
  if (!stores.library_path) {
    if (auto value = env.get("ZINTRA_LIBRARY")) stores.library_path = fs::path(std::move(*value));
  }
  if (stores.library_path) {
    auto opened = songs::open_song_library(*stores.library_path);
    if (!opened) return fail(app_error(opened.error()));
    stores.library = std::move(*opened);
    if (stores.data_dir) auto_import_songs(*stores.library, *stores.data_dir, env);
  }
  for (const auto& path : stores.bible_paths) {
    auto module = bibles::load_bible_module(path);
    if (!module) return fail(app_error(module.error()));
    stores.modules.push_back(std::move(*module));
  }
  return {};
}

// Steps 10-13: what was found.
Result<void, AppError> print_found_stores(LiveStores& stores) {
  if (stores.data_dir) print_err(status_line("data:", display_path(*stores.data_dir)));
  if (stores.library) {
    auto count = songs::count_songs(*stores.library);
    if (!count) return fail(app_error(count.error()));
    print_err(status_line("sångbibliotek:", std::to_string(*count) + " sånger"));
  } else {
    print_err(status_line("sångbibliotek:", "(ingen — --library sanger.sqlite eller --data)"));
  }
  if (stores.modules.empty()) {
    print_err(status_line("bibel:", "(ingen — --bible modul.json eller --data)"));
  } else {
    print_err(status_line("bibel:", joined_module_names(stores.modules)));
  }
  if (stores.media_dir) print_err(status_line("media:", display_path(*stores.media_dir)));
  return {};
}

// Step 14: CCLI and translation settings.
Result<void, AppError> open_live_settings(const cli::LiveOptions& options, LiveStores& stores,
                                          const Environment& env) {
  if (!stores.data_dir) {
    print_err(status_line("CCLI:", "(ingen — starta med --data för automatisk rapportering)"));
    print_err(status_line("översättning:", "(ingen — starta med --data för QR och API-nycklar)"));
    return {};
  }
  auto store = open_live_ccli_store(options, *stores.data_dir, env);
  if (!store) return fail(std::move(store.error()));
  stores.ccli = std::move(*store);
  auto settings = load_live_translate_settings(options, *stores.data_dir, env);
  if (!settings) return fail(std::move(settings.error()));
  stores.translate = std::move(*settings);
  return {};
}

// Steps 1-14: the data folder, the store paths, the media folder, the running order, the song
// library, the bibles and the settings.
Result<LiveStores, AppError> load_live_stores(const cli::LiveOptions& options, const Environment& env,
                                              bool window_mode) {
  LiveStores stores;
  // One program on a data folder: a second would overwrite the first's changes unseen (and roll
  // back a restore it is running). The hold comes before anything is written there: only the
  // folder itself is made first (it holds the lock file), so a program that is refused leaves
  // the folder as it found it.
  std::optional<fs::path> named = options.data;
  if (!named) {
    if (auto value = env.get("ZINTRA_DATA")) named = fs::path(std::move(*value));
  }
  if (named) {
    std::error_code made;
    fs::create_directories(*named, made);
    if (made) return fail(app_error(IoError{made}));
    auto hold = hold_data_folder(*named);
    if (!hold) return fail(app_error(std::move(hold.error())));
    stores.hold = std::make_shared<DataFolderHold>(std::move(*hold));
    keep_until_process_end(stores.hold);
  }
  auto data_dir = resolve_data_dir(named, env);
  if (!data_dir) return fail(app_error(data_dir.error()));
  stores.data_dir = *data_dir;
  stores.library_path = options.library;
  if (!stores.library_path && stores.data_dir) stores.library_path = *stores.data_dir / "library.sqlite";
  stores.bible_paths = bible_module_paths(options, stores.data_dir, env);
  if (stores.data_dir) stores.media_dir = *stores.data_dir / "media";
  // What writes that were killed left there goes before anything reads the folder, and so does
  // a restore that did not finish: the folder goes back to how it was before it.
  if (stores.data_dir) {
    api::remove_stale_data_temporaries(*stores.data_dir);
    if (auto recovered = services::recover_unfinished_restore(*stores.data_dir)) print_err("obs: " + *recovered + "\n");
    // Window mode: the folder's hardware.json exists (the defaults written when it is missing)
    // before the start-up reads it; the values themselves are read there.
    if (window_mode) (void)video::load_hardware(*stores.data_dir);
  }

  auto live = build_live_presenter(options, stores.media_dir, stores.data_dir);
  if (!live) return fail(std::move(live.error()));
  stores.presenter = std::move(*live);
  if (auto translated = translate_slides_at_start(options, *stores.presenter, env); !translated) {
    return fail(std::move(translated.error()));
  }
  if (auto opened = open_live_library_and_bibles(stores, env); !opened) return fail(std::move(opened.error()));
  if (auto printed = print_found_stores(stores); !printed) return fail(std::move(printed.error()));
  if (auto settings = open_live_settings(options, stores, env); !settings) return fail(std::move(settings.error()));
  return stores;
}

// The devices and services the live side runs (steps 15-21).
struct LiveDevices {
  mixer::X32Client mixer;
  std::shared_ptr<video::NdiState> ndi;
  std::shared_ptr<obs::ObsHandle> obs;
  video::SermonRecorder recorder;
  std::shared_ptr<http::OperatorAuth> auth;
  std::shared_ptr<captions::LiveTranslationControl> live_control;
};

// Steps 15-21: the hardware settings, the mixer, NDI, OBS, the sermon recorder, the operator token
// and live translation.
Result<LiveDevices, AppError> start_live_devices(const cli::LiveOptions& options,
                                                 const std::optional<fs::path>& data_dir, const Environment& env) {
  // 15: the hardware settings, when the data folder has them.
  const auto hardware = data_dir ? video::read_hardware(*data_dir) : std::nullopt;

  // 16: the mixer.
  const auto mixer_address = live_mixer_address(options, hardware, env);
  auto mixer = start_live_mixer(mixer_address, data_dir);

  // 17: NDI, its mode from the option, else ZINTRA_NDI, else the hardware settings.
  std::optional<std::string> ndi_mode = options.ndi;
  if (!ndi_mode) ndi_mode = env.get("ZINTRA_NDI");
  if (!ndi_mode && hardware) ndi_mode = video::resolve_ndi_mode(*hardware);
  auto ndi = video::start_ndi(std::move(ndi_mode), env);
  print_err(status_line("ndi:", video::ndi_start_line(video::ndi_status(*ndi))));

  // 18: OBS (live mode starts its client thread now).
  auto obs = obs::start_obs(option_or_env(options.obs, "ZINTRA_OBS", env), env);
  print_err(obs_status_line(obs::obs_status(*obs->state)));

  // 19: the sermon recorder.
  std::optional<std::string> record_source = options.record;
  if (!record_source) record_source = env.get("ZINTRA_RECORD");
  auto recorder = video::create_sermon_recorder(data_dir, record_source, mixer_address);
  if (data_dir) {
    print_err(status_line("inspelning:", recorder.device.value_or("demo") + " \u2192 " + display_path(*data_dir) +
                                             "/predikan  (flik Inspelning)"));
  } else {
    print_err(status_line("inspelning:", "(ingen — starta med --data för predikan-MP3)"));
  }

  // 20: the operator token.
  auto auth = http::setup_operator_token(data_dir, env.get("ZINTRA_OPERATOR_TOKEN"), options.require_token);
  if (!auth) return fail(app_error(std::move(auth.error())));
  http::remember_operator_token((*auth)->token);

  // 21: live translation.
  auto engine_factory = std::make_shared<captions::DefaultEngineFactory>(
      option_or_env(options.translate_url, "ZINTRA_TRANSLATE_URL", env), glossary_dirs(data_dir));
  auto live_control = captions::new_live_control(*auth, std::move(engine_factory), data_dir, options.archive_dir);
  // An open translation session is ended with its final archive however the program ends.
  at_process_end([live_control] { captions::end_open_session(*live_control); });
  return LiveDevices{std::move(mixer), std::move(ndi), std::move(obs), std::move(recorder), std::move(*auth),
                     std::move(live_control)};
}

// Step 22: the shared state, with the stores and the devices in it, the running order shared, and
// what the server's routes need beside them.
struct LiveState {
  api::BroadcastContext context;
  api::SharedPresenter presenter;
  std::shared_ptr<http::OperatorAuth> auth;
  std::shared_ptr<captions::LiveTranslationControl> live_control;
};

Result<LiveState, AppError> assemble_live_state(const cli::LiveOptions& options, LiveStores stores,
                                                LiveDevices devices, const Environment& env) {
  api::StoragePaths paths;
  paths.library_path = stores.library_path;
  if (!stores.bible_paths.empty()) paths.bible_path = stores.bible_paths.front();
  paths.media_dir = stores.media_dir;
  paths.data_dir = stores.data_dir;
  auto context = api::build_http_state(std::move(stores.library), std::move(stores.modules), std::move(paths),
                                       std::move(stores.ccli));
  context = api::with_translate_settings(std::move(context), std::move(stores.translate));
  if (auto saved = save_live_translate_overrides(options, context.translate, env); !saved) {
    return fail(std::move(saved.error()));
  }
  context = api::with_mixer(std::move(context), std::move(devices.mixer));
  context = api::with_sermon_recorder(std::move(context), std::move(devices.recorder));
  context = api::with_ndi(std::move(context), std::move(devices.ndi));
  context = api::with_obs(std::move(context), std::move(devices.obs));
  context = api::with_live_translation(std::move(context), devices.live_control);
  if (auto line = api::apply_saved_hardware(context)) print_err(status_line("decklink:", *line));
  context.microphone.replace([](const api::ListenSource& source, std::uint32_t seconds) {
    using video::CaptureSource;
    return video::capture_microphone(
        source.silent ? CaptureSource{video::Silent{}} : CaptureSource{video::Device{source.device}},
        seconds);
  });
  const api::SharedPresenter shared_presenter(std::move(*stores.presenter));
  stop_broadcast_parts_at_end(context, shared_presenter);
  return LiveState{std::move(context), shared_presenter, std::move(devices.auth), std::move(devices.live_control)};
}

// What serves the live side: the server, the state its handlers share, and its port.
struct LiveServer {
  http::HttpServerHandle server;
  std::shared_ptr<api::ServerState> state;
  std::uint16_t port = 0;
};

// Step 23: the server. The stream hub, the program encoder and NDI draw from the presenter from
// the start.
Result<LiveServer, AppError> serve_live(const cli::LiveOptions& options, const LiveState& live,
                                        const std::optional<fs::path>& data_dir, const Environment& env) {
  const auto& context = live.context;
  video::attach_stream_presenter(*context.stream, live.presenter);
  video::attach_encoder_presenter(*context.program, live.presenter);
  video::attach_ndi_presenter(context.ndi, live.presenter);
  platform::raise_descriptor_limit();
  auto state = std::make_shared<api::ServerState>(api::ServerState{live.presenter, http::find_ui_dir(env), context});
  http::HttpServerConfig config;
  config.address = format_listen_address(options.bind, options.port);
  config.auth = live.auth;
  config.report = report_server_failure;
  // Large uploads wait on the disk of the media folder, so a film moves into it without a copy.
  std::error_code temp_error;
  const auto temp_dir = fs::temp_directory_path(temp_error);
  if (data_dir) {
    config.spool_dir = *data_dir;
  } else if (!temp_error) {
    config.spool_dir = temp_dir;
  }
  captions::LiveRoutes live_routes;
  live_routes.auth = live.live_control->auth;
  live_routes.live_api = captions::live_api_handler(live.live_control);
  captions::plug_caption_routes(live_routes, live.live_control->bus, std::make_shared<captions::CaptionStreams>());
  config.routers.push_back(captions::live_router(std::move(live_routes)));
  api::attach_to_server(config, state);
  auto server = http::start_http_server(std::move(config));
  if (!server) return fail(app_error(std::move(server.error())));
  const auto port = server->ports().front();
  obs::start_obs_threads(*context.obs, live.presenter);
  return LiveServer{std::move(*server), std::move(state), port};
}

// Step 24: the program encoder's and the stream's lines. Nothing at the start waits for ffmpeg:
// until its probe has answered the lines say "kontrollerar ffmpeg …", and they are printed again
// when the answer comes (the server serves meanwhile).
// The broadcast lines printed again when ffmpeg's answer comes; closed when the operator's part
// ends, so nothing is printed after the program's last words.
struct LateBroadcastLines {
  std::mutex mutex;
  std::string last;  // the lines as printed
  bool open = true;
};

std::shared_ptr<LateBroadcastLines> print_broadcast_lines(const api::BroadcastContext& context) {
  // The states only, not counted handles: this may be kept for the probe's answer.
  const auto lines = [program_state = context.program->state, stream_state = context.stream->state] {
    const auto [checking, slow, hung, usable, encoder] = [&] {
      auto s = program_state.read();
      return std::tuple{s->ffmpeg_checking, s->ffmpeg_slow, s->ffmpeg_hung, s->ffmpeg, s->encoder};
    }();
    const std::string hung_text(video::kFfmpegHungText);
    std::string text =
        status_line("sändning:", checking && slow ? std::string(video::kFfmpegSlowText)
                                 : checking       ? std::string(video::kFfmpegCheckingText)
                                 : hung           ? "(" + hung_text + " — ingen MP4/RTMP utan OBS)"
                                 : usable ? "ffmpeg " + encoder + " \u2192 sandning/  (flik Sändning, valfri RTMP)"
                                          : std::string("(ffmpeg saknas — ingen MP4/RTMP utan OBS)"));
    if (checking) return text;
    const auto stream = [&] {
      auto s = stream_state.read();
      return std::pair{s->ffmpeg, s->encoder};
    }();
    const auto env = Environment::from_process();
    text += status_line("youtube/sdi:",
                        std::string(stream.first ? "ffmpeg "
                                    : hung       ? hung_text + " "
                                                 : "ffmpeg saknas ") +
                            stream.second +
                            (video::read_stream_key(env) ? ", ZINTRA_STREAM_KEY satt" : ", sätt ZINTRA_STREAM_KEY") +
                            " \u2192 " + video::read_stream_url(env));
    return text;
  };
  auto printed = std::make_shared<LateBroadcastLines>();
  printed->last = lines();
  print_err(printed->last);
  if (video::ffmpeg_probe_answer()) {
    printed->open = false;
    return printed;
  }
  // Again with every answer that changes what the lines say (on the probe's thread: slow, then
  // the answer and every renewed one), until the operator's part has ended.
  video::when_ffmpeg_probed([lines, printed](const video::FfmpegProbe&) {
    std::lock_guard lock(printed->mutex);
    if (!printed->open) return;
    std::string now = lines();
    if (now != printed->last) print_err(printed->last = std::move(now));
  });
  return printed;
}

// Step 26: the control window on the bound port (its loop ends the program), or the console loop.
Result<void, AppError> run_operator(const WindowModule* window, std::uint16_t port, const LiveState& live,
                                    const Environment& env) {
  if (window) {
    auto closed = window->run(port, http::remembered_operator_token(), env);
    if (closed && *closed == WindowEnd::InternalError) {
      // Reported where it happened, in the window; the program ends as on any internal failure.
      throw InternalError("internt fel i kontrollfönstret", "okänd");
    }
    if (!closed) return fail(app_error(std::move(closed.error())));
    return {};
  }
  ConsoleHooks hooks;
  hooks.record_usage = [context = live.context](presenter::Presenter& p) { api::record_ccli_usage(context, p); };
  hooks.attach_credits = [context = live.context](presenter::PresenterSnapshot& s) {
    s = api::attach_song_credits(context, std::move(s));
  };
  const WithPresenter with_presenter = [shared_presenter = live.presenter](
                                           const std::function<void(presenter::Presenter&)>& work) {
    auto locked = shared_presenter.lock();
    work(*locked);
  };
  // A standard input that is no terminal (a pipe, a file, a service manager's null device) is not
  // read: the loop shows the live slide and parks, and the program serves until an ending signal.
  // From a terminal, the loop's end (quit, end of input, a read error) ends the program through
  // end_process as well.
  if (!platform::stdin_is_terminal()) return run_console_loop(with_presenter, hooks, {std::cin, std::cout, std::cerr}, false);
  // A program started in the background of a terminal keeps serving and reads once it is brought
  // to the foreground.
  ForegroundTerminalBuffer terminal(STDIN_FILENO);
  std::istream in(&terminal);
  return run_console_loop(with_presenter, hooks, {in, std::cout, std::cerr}, true);
}

}  // namespace

Result<translation::TranslateSettings, std::string> load_translate_settings(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail(swedish_reason(IoError{ec}));
  return translation::read_translate_settings(data_dir / "translate.json");
}

Result<void, AppError> run_live(const cli::LiveOptions& options, const WindowModule* window) {
  // The ending signals (a closed terminal, Ctrl-C, a service manager's stop) end the program the
  // way the console's quit does, through end_process and its steps. The guard is made before any
  // thread starts, so that no other thread takes those signals.
  const InterruptCleanup end_on_signals([] {});
  const auto env = Environment::from_process();
  // The program encoder and the stream hub read ffmpeg's list of encoders. Asking ffmpeg takes a
  // few hundred milliseconds (seconds on a loaded machine), so it is asked now, on a thread of its
  // own: the server binds and serves meanwhile, the streaming status says "kontrollerar ffmpeg …"
  // until the answer is in, and the broadcast lines below wait for it.
  video::begin_ffmpeg_probe();

  auto stores = load_live_stores(options, env, window != nullptr);
  if (!stores) return fail(std::move(stores.error()));
  const std::optional<fs::path> data_dir = stores->data_dir;
  const auto hold = stores->hold;
  auto devices = start_live_devices(options, data_dir, env);
  if (!devices) return fail(std::move(devices.error()));
  auto live = assemble_live_state(options, std::move(*stores), std::move(*devices), env);
  if (!live) return fail(std::move(live.error()));
  auto served = serve_live(options, *live, data_dir, env);
  if (!served) return fail(std::move(served.error()));
  const auto late_lines = print_broadcast_lines(live->context);
  // A second program on the same folder names this page.
  if (hold) {
    const std::string host = display_host(options.bind);
    const std::string page = "http://" + (host.find(':') == std::string::npos ? host : "[" + host + "]") + ":" +
                             std::to_string(served->port) + "/";
    if (auto named = hold->name_address(page); !named) {
      print_err("obs: kunde inte skriva adressen i «" + display_path(data_folder_lock_path(*data_dir)) +
                "»: " + display_text(named.error()) + "\n");
    }
  }

  // 25: the page addresses.
  AddressBlock block;
  block.bind = options.bind;
  block.port = served->port;
  block.token = live->auth->token;
  block.require_token = options.require_token;
  block.console = !window;
  block.window_operator = window;
  block.ui_dir = served->state->ui_dir;
  print_err(address_block_text(block));

  auto ended = run_operator(window, served->port, *live, env);
  {
    std::lock_guard lock(late_lines->mutex);
    late_lines->open = false;
  }
  return ended;
}

}  // namespace zx::app::runner
