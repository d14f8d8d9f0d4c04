#include "api/context.h"

#include "captions/live_control.h"
#include "core/environment.h"

namespace zx::api {
BroadcastContext build_http_state(std::optional<songs::SongLibrary> library, std::vector<bibles::BibleModule> modules,
                                  StoragePaths paths, std::optional<songs::CcliStore> ccli) {
  const auto data_dir = paths.data_dir;
  auto display = load_bible_display(data_dir);
  auto theme = data_dir ? presenter::load_theme(*data_dir) : presenter::make_default_theme();

  BibleList bibles;
  bibles.reserve(modules.size());
  for (auto& module : modules) bibles.push_back(std::make_shared<const bibles::BibleModule>(std::move(module)));

  BroadcastContext context{
      .songs = Shared<std::optional<songs::SongLibrary>>(std::move(library)),
      .known_credits = Shared<KnownSongCredits>(),
      .bibles = Shared<BibleList>(std::move(bibles)),
      .bible_selection = Shared<std::vector<std::string>>(std::move(display.ids)),
      .bible_display = Shared<BibleDisplayOptions>(BibleDisplayOptions{display.layout, display.verse_numbers}),
      .paths = Shared<StoragePaths>(std::move(paths)),
      .ccli = Shared<std::shared_ptr<songs::CcliStore>>(ccli ? std::make_shared<songs::CcliStore>(std::move(*ccli))
                                                             : nullptr),
      .translate = TranslationPart(nullptr),
      .mixer = mixer::share_mixer_state(mixer::new_mixer_state()),
      .recorder = video::create_sermon_recorder(data_dir, std::nullopt, std::nullopt),
      .microphone = Shared<MicrophoneCapture>(),
      .ndi = video::start_ndi(std::nullopt, Environment::from_process()),
      .program = video::new_program_encoder_state(data_dir),
      .stream = video::create_stream_hub(data_dir),
      .rooms = Shared<std::vector<RoomNotice>>(),
      .obs = std::make_shared<obs::ObsHandle>(),
      .theme = Shared<presenter::SlideTheme>(std::move(theme)),
      .alert = Shared<std::string>(),
      .transpose = Shared<std::int32_t>(0),
      .live = captions::new_default_live_control(),
  };
  return context;
}

BroadcastContext with_translate_settings(BroadcastContext context, std::optional<zx::translation::TranslateSettings> settings) {
  const auto folder = configured_data_folder(context);
  context.translate.replace(settings && folder ? make_translation_state(*folder, std::move(*settings)) : nullptr);
  return context;
}

BroadcastContext with_mixer(BroadcastContext context, mixer::X32Client mixer) {
  context.mixer = std::move(mixer);
  return context;
}

BroadcastContext with_sermon_recorder(BroadcastContext context, video::SermonRecorder recorder) {
  context.recorder = std::move(recorder);
  return context;
}

BroadcastContext with_ndi(BroadcastContext context, std::shared_ptr<video::NdiState> ndi) {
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
  return context.paths.lock()->data_dir;
}

StoragePaths clone_storage_paths(const BroadcastContext& context) { return context.paths.copy(); }

}  // namespace zx::api
