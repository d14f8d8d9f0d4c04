#pragma once
// The shared handler state of the live side: one part per feature, each shared by reference
// counting and guarded by its own mutex (core/shared.h), so handlers on different threads and the
// devices' own threads use different parts at the same time.
//
//   auto context = build_http_state(std::move(library), std::move(modules), paths, std::move(ccli));
//   context = with_translate_settings(std::move(context), settings);
//   ... with_mixer, with_sermon_recorder, with_ndi, with_obs, with_live_translation
//
// Lock order: the presenter first, then one part at a time; no handler holds two parts at once
// unless its route says so (every thread and the locks it takes: "Threads and locks" in
// src/core/README.md). Copies of a context share every part (clone for another thread).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/microphone.h"
#include "api/store_gate.h"
#include "core/shared.h"

// Each feature's state is declared ahead here and defined in its own library's header, which only
// the code of that feature includes: a change of one feature's state recompiles its own handlers,
// not every handler of the API.
namespace zx::bibles {
struct BibleModule;
}
namespace zx::captions {
class LiveTranslationControl;
}
namespace zx::mixer {
struct X32Client;
}
namespace zx::obs {
struct ObsHandle;
}
namespace zx::presenter {
struct Presenter;
struct SlideTheme;
}  // namespace zx::presenter
namespace zx::songs {
struct CcliStore;
struct SongLibrary;
}  // namespace zx::songs
namespace zx::translation {
struct TranslateSettings;
}
namespace zx::video {
struct NdiState;
class ProgramEncoder;
struct SermonRecorder;
class StreamHub;
}  // namespace zx::video

namespace zx::api {

struct BibleDisplayOptions;  // bible_display.h
struct KnownSongCredits;     // known_credits.h
struct RoomNotice;           // records.h
struct TranslationState;     // translation_state.h

// The state view last built and serialised (state_view.h), kept for the polls.
class PublishedStateCell;
std::shared_ptr<PublishedStateCell> new_published_state_cell();

// The one presenter of the process, shared by the dispatcher, the console loop and the outputs.
using SharedPresenter = Shared<presenter::Presenter>;

// Where the program's stores lie. The fields are only ever set, never cleared.
struct StoragePaths {
  std::optional<std::filesystem::path> library_path;  // the song library file in use
  std::optional<std::filesystem::path> bible_path;    // the first bible file loaded
  std::optional<std::filesystem::path> media_dir;     // the data folder's media folder
  std::optional<std::filesystem::path> data_dir;
  bool operator==(const StoragePaths&) const = default;
};

// The loaded bibles in load order. Modules are shared, never copied per request (a copy would
// rebuild its lookup tables); a change builds a new module and swaps its handle.
using BibleList = std::vector<std::shared_ptr<const bibles::BibleModule>>;

struct BroadcastContext {
  // Every part with its default (the device handles without a device); build_http_state gives the
  // parts the program starts with. Defined beside the parts' own headers.
  BroadcastContext();
  BroadcastContext(const BroadcastContext&);
  BroadcastContext(BroadcastContext&&) noexcept;
  BroadcastContext& operator=(const BroadcastContext&);
  BroadcastContext& operator=(BroadcastContext&&) noexcept;
  ~BroadcastContext();

  Shared<std::optional<songs::SongLibrary>> songs;
  // Filled by every credits lookup that reads the library; its own lock, never held with another.
  Shared<KnownSongCredits> known_credits;
  Shared<BibleList> bibles;
  Shared<std::vector<std::string>> bible_selection;
  // The selection was stored by imports alone (no operator has chosen since the program started):
  // each import adds its bible while fewer than the most are shown, as before any was stored.
  Shared<bool> bible_selection_from_imports{false};
  Shared<BibleDisplayOptions> bible_display;
  Shared<StoragePaths> paths;
  // The store has a lock of its own: a handler copies the handle under this part's lock and may
  // use the store after releasing it (a slow report submission never holds the part).
  Shared<std::shared_ptr<songs::CcliStore>> ccli;
  // TranslationPart (translation_state.h): empty without a data folder.
  Shared<std::shared_ptr<TranslationState>> translate;
  // The device handles below are shared by every copy of the context and replaced whole (the
  // `with_…` setters), never changed in place.
  std::shared_ptr<const mixer::X32Client> mixer;  // the mixer's state and its stop slot, two shared parts
  std::shared_ptr<const video::SermonRecorder> recorder;
  Shared<MicrophoneCapture> microphone;  // empty until a capture is installed
  std::shared_ptr<video::NdiState> ndi;  // releasing the last handle, or `with_ndi`, stops its worker
  std::shared_ptr<const video::ProgramEncoder> program;
  std::shared_ptr<const video::StreamHub> stream;  // one counted copy, shared by the context's copies
  Shared<std::vector<RoomNotice>> rooms;
  // OBS control's handle: releasing the last copy, or `with_obs`, stops its workers.
  std::shared_ptr<obs::ObsHandle> obs;
  Shared<presenter::SlideTheme> theme;
  Shared<std::string> alert;
  Shared<std::int32_t> transpose;
  // The live translation controller; it also holds the operator token store of the live routes.
  std::shared_ptr<captions::LiveTranslationControl> live;
  // Every request passes it; a restore closes it while it swaps the stores above.
  std::shared_ptr<StoreGate> gate;
  // The bible store's own lock: held from an import's duplicate check (or a delete's, restore's or
  // update's lookup) to the change of the loaded list, with no other part held around it.
  std::shared_ptr<std::mutex> bible_store;
  // The state view last published (state_view.h); copies of the context share it.
  std::shared_ptr<PublishedStateCell> published_state;
};

// Every part with a working default, then the four given stores (all taken over): the bible
// display settings and the theme come from the data folder when there is one.
BroadcastContext build_http_state(std::optional<songs::SongLibrary> library, std::vector<bibles::BibleModule> modules,
                                  StoragePaths paths, std::optional<songs::CcliStore> ccli);

// The setters of the live start-up, called in this order. Each replaces one part.
// Settings with a data folder in the paths part become a new translation state; else none.
BroadcastContext with_translate_settings(BroadcastContext context, std::optional<zx::translation::TranslateSettings> settings);
BroadcastContext with_mixer(BroadcastContext context, mixer::X32Client mixer);
BroadcastContext with_sermon_recorder(BroadcastContext context, video::SermonRecorder recorder);
// The replaced handle is told to stop.
BroadcastContext with_ndi(BroadcastContext context, std::shared_ptr<video::NdiState> ndi);
// The replaced handle is told to stop.
BroadcastContext with_obs(BroadcastContext context, std::shared_ptr<obs::ObsHandle> obs);
BroadcastContext with_live_translation(BroadcastContext context, std::shared_ptr<captions::LiveTranslationControl> live);

// A copy of the data folder, taken under the paths part's lock.
std::optional<std::filesystem::path> configured_data_folder(const BroadcastContext& context);

// The addresses besides the running order's that name files of the media folder: the theme's
// picture, when it has one.
std::vector<std::string> theme_media_addresses(const BroadcastContext& context);
// A copy of the whole record, taken under its lock.
StoragePaths clone_storage_paths(const BroadcastContext& context);

// Everything the server shares between all requests: the presenter, the front-end folder found
// at start-up, and the context.
struct ServerState {
  SharedPresenter presenter;
  std::optional<std::filesystem::path> ui_dir;
  BroadcastContext context;
};

}  // namespace zx::api
