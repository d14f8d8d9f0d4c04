/*
 * Builds the state that request handlers share and swaps single parts of it during start-up.
 * build_http_state begins with a default context, reads the display settings and theme, wraps the
 * given stores and creates the device handles. The with_ functions take a context by value and
 * return it with one part changed, so a caller moves one context through the chain.
 * with_translate_settings reads the data folder back from the paths part, which must therefore be
 * filled before it runs.
 */
#include "api/context.h"

#include "api/bible_display.h"
#include "api/known_credits.h"
#include "api/records.h"
#include "api/translation_state.h"
#include "bibles/module.h"
#include "captions/live_control.h"
#include "core/environment.h"
#include "mixer/mixer_state.h"
#include "obs/obs_state.h"
#include "presenter/presenter.h"
#include "presenter/theme.h"
#include "songs/ccli.h"
#include "songs/library.h"
#include "translation/translate_settings.h"
#include "video/ndi_state.h"
#include "video/program_encoder.h"
#include "video/sermon_recorder.h"
#include "video/stream_hub.h"

namespace zx::api {

// The mixer, recorder, program and stream handles point to default objects from the start, while
// ndi, obs and live stay null until build_http_state sets them.
BroadcastContext::BroadcastContext()
    : mixer(std::make_shared<const mixer::X32Client>()),
      recorder(std::make_shared<const video::SermonRecorder>()),
      program(std::make_shared<const video::ProgramEncoder>()),
      stream(std::make_shared<const video::StreamHub>()),
      gate(std::make_shared<StoreGate>()),
      bible_store(std::make_shared<std::mutex>()),
      published_state(new_published_state_cell()) {}
BroadcastContext::BroadcastContext(const BroadcastContext&) = default;
BroadcastContext::BroadcastContext(BroadcastContext&&) noexcept = default;
BroadcastContext& BroadcastContext::operator=(const BroadcastContext&) = default;
BroadcastContext& BroadcastContext::operator=(BroadcastContext&&) noexcept = default;
BroadcastContext::~BroadcastContext() = default;

BroadcastContext build_http_state(std::optional<songs::SongLibrary> library, std::vector<bibles::BibleModule> modules,
                                  StoragePaths paths, std::optional<songs::CcliStore> ccli) {
  // Copied before paths is moved into its part below; the recorder, encoder and stream hub still
  // need it after that.
  const auto data_dir = paths.data_dir;
  auto display = load_bible_display(data_dir);
  auto theme = data_dir ? presenter::load_theme(*data_dir) : presenter::make_default_theme();

  BibleList bibles;
  bibles.reserve(modules.size());
  for (auto& module : modules) bibles.push_back(std::make_shared<const bibles::BibleModule>(std::move(module)));

  BroadcastContext context;
  context.songs = Shared<std::optional<songs::SongLibrary>>(std::move(library));
  context.bibles = Shared<BibleList>(std::move(bibles));
  context.bible_selection = Shared<std::vector<std::string>>(std::move(display.ids));
  // Only ids was moved out of display on the line above, so layout and verse_numbers still hold
  // what was loaded.
  context.bible_display = Shared<BibleDisplayOptions>(BibleDisplayOptions{display.layout, display.verse_numbers});
  context.paths = Shared<StoragePaths>(std::move(paths));
  // Without a store the part holds a null handle, which users of the part must test for.
  context.ccli =
      Shared<std::shared_ptr<songs::CcliStore>>(ccli ? std::make_shared<songs::CcliStore>(std::move(*ccli)) : nullptr);
  context.mixer = std::make_shared<const mixer::X32Client>(mixer::share_mixer_state(mixer::new_mixer_state()));
  context.recorder = std::make_shared<const video::SermonRecorder>(
      video::create_sermon_recorder(data_dir, std::nullopt, std::nullopt));
  context.ndi = video::start_ndi(std::nullopt, Environment::from_process());
  context.program = std::make_shared<const video::ProgramEncoder>(video::new_program_encoder_state(data_dir));
  context.stream = std::make_shared<const video::StreamHub>(video::create_stream_hub(data_dir));
  context.obs = std::make_shared<obs::ObsHandle>();
  context.theme = Shared<presenter::SlideTheme>(std::move(theme));
  context.live = captions::new_default_live_control();
  return context;
}

BroadcastContext with_translate_settings(BroadcastContext context, std::optional<zx::translation::TranslateSettings> settings) {
  const auto folder = configured_data_folder(context);
  // If either the settings or the folder is missing, a null state is stored, which also drops one
  // set earlier.
  context.translate.replace(settings && folder ? make_translation_state(*folder, std::move(*settings)) : nullptr);
  return context;
}

// Only this context gets the new client; copies made earlier keep the handle they have.
BroadcastContext with_mixer(BroadcastContext context, mixer::X32Client mixer) {
  context.mixer = std::make_shared<const mixer::X32Client>(std::move(mixer));
  return context;
}

BroadcastContext with_sermon_recorder(BroadcastContext context, video::SermonRecorder recorder) {
  context.recorder = std::make_shared<const video::SermonRecorder>(std::move(recorder));
  return context;
}

BroadcastContext with_ndi(BroadcastContext context, std::shared_ptr<video::NdiState> ndi) {
  // Earlier copies of the context may still own the old handle, so dropping this one need not end
  // its worker; hence the explicit signal. Passing the handle already in place must not stop it,
  // and the comparison has to come before the move empties ndi.
  if (context.ndi && context.ndi != ndi) signal_ndi_stop(*context.ndi);
  context.ndi = std::move(ndi);
  return context;
}

BroadcastContext with_obs(BroadcastContext context, std::shared_ptr<obs::ObsHandle> obs) {
  if (context.obs && context.obs != obs) signal_obs_stop(*context.obs);
  context.obs = std::move(obs);
  return context;
}

BroadcastContext with_live_translation(BroadcastContext context, std::shared_ptr<captions::LiveTranslationControl> live) {
  context.live = std::move(live);
  return context;
}

std::optional<std::filesystem::path> configured_data_folder(const BroadcastContext& context) {
  // The temporary lock lives until the return value has been built, so the path is copied before
  // another thread can change it.
  return context.paths.lock()->data_dir;
}

StoragePaths clone_storage_paths(const BroadcastContext& context) { return context.paths.copy(); }

std::vector<std::string> theme_media_addresses(const BroadcastContext& context) {
  std::string url = context.theme.lock()->background_image_url;
  // No picture gives an empty list, not a list holding one empty address.
  if (url.empty()) return {};
  return {std::move(url)};
}

}  // namespace zx::api
