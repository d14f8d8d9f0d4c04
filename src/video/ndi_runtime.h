#pragma once
// The NDI runtime, found and loaded at run time: its entry points and the three instances made
// with it (one finder, one sender, one receiver), kept in one record with the texts handed to it.
//
//   auto found = find_ndi_runtime(env);              // ZINTRA_NDI_LIB, then the system's places
//   if (found) runtime = std::move(found->runtime);  // found->path: where it came from
//   reconfigure_ndi_network(*runtime, groups, extra_ips, NdiWanQuality::Lan, NdiHdrMode::Sdr, false, "", {});
//   create_ndi_sender(*runtime, "Voved (zintrax)", true, groups);
//   connect_ndi_receiver(*runtime, "OBS Program");
//
// Every call runs under the NDI state's lock, so the runtime is used from one thread at a time.
// Destroying the record destroys the sender, the receiver and the finder, in that order, then
// unloads the library; the runtime's own shutdown is never called.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.h"
#include "core/platform_library.h"
#include "core/result.h"
#include "video/ndi_modes.h"
#include "video/ndi_sdk.h"

namespace zx::video {

// The metadata sent with every video frame, per picture mode.
std::string_view ndi_colour_info(NdiHdrMode hdr);

struct NdiRuntime {
  LoadedLibrary library;

  ndi_sdk::InitializeFn initialize = nullptr;
  ndi_sdk::FindCreateFn find_create = nullptr;
  ndi_sdk::FindDestroyFn find_destroy = nullptr;
  ndi_sdk::FindGetCurrentSourcesFn find_get_current_sources = nullptr;
  ndi_sdk::SendCreateFn send_create = nullptr;
  ndi_sdk::SendDestroyFn send_destroy = nullptr;
  ndi_sdk::SendVideoFn send_video = nullptr;
  ndi_sdk::SendAudioFn send_audio = nullptr;
  ndi_sdk::ReceiveCreateFn recv_create = nullptr;
  ndi_sdk::ReceiveDestroyFn recv_destroy = nullptr;
  ndi_sdk::ReceiveConnectFn recv_connect = nullptr;
  ndi_sdk::ReceiveCaptureFn recv_capture = nullptr;
  ndi_sdk::ReceiveFreeVideoFn recv_free_video = nullptr;
  ndi_sdk::ReceiveFreeAudioFn recv_free_audio = nullptr;
  // Optional: absent in older runtimes.
  ndi_sdk::VersionFn version = nullptr;
  ndi_sdk::SendGetConnectionsFn send_get_connections = nullptr;
  ndi_sdk::ReceivePerformanceFn recv_get_performance = nullptr;
  ndi_sdk::ReceiveQueueFn recv_get_queue = nullptr;

  ndi_sdk::Instance finder = nullptr;
  ndi_sdk::Instance sender = nullptr;
  ndi_sdk::Instance receiver = nullptr;

  // Texts handed to the runtime, alive as long as the instance that was given them.
  std::string receiver_name = "zintrax";
  std::optional<std::string> sender_name;
  std::optional<std::string> sender_groups;
  std::optional<std::string> source_name;
  std::optional<std::string> groups;  // the finder's
  std::optional<std::string> extra_ips;
  std::optional<std::string> colour_info;

  explicit NdiRuntime(LoadedLibrary loaded) : library(std::move(loaded)) {}
  NdiRuntime(const NdiRuntime&) = delete;
  NdiRuntime& operator=(const NdiRuntime&) = delete;
  ~NdiRuntime();
};

struct FoundNdiRuntime {
  std::unique_ptr<NdiRuntime> runtime;
  std::string path;
};

// The usual places of the runtime on this system, in the order tried. The Windows library names
// and folders are never tried here.
inline constexpr std::string_view kNdiRuntimePlaces[] = {
    "libndi.so.6",
    "libndi.so",
    "libndi.dylib",
    "/usr/lib/libndi.so.6",
    "/usr/lib/x86_64-linux-gnu/libndi.so.6",
    "/usr/lib/aarch64-linux-gnu/libndi.so.6",
    "/usr/local/lib/libndi.so.6",
    "/usr/local/lib/libndi.dylib",
    "/opt/ndi/lib/libndi.so.6",
    "/usr/lib/libndi.so",
};

// The library names looked for in the program's own folder.
inline constexpr std::string_view kNdiRuntimeNamesBesideProgram[] = {"libndi.so.6", "libndi.so", "libndi.dylib"};

// The places tried, in order: ZINTRA_NDI_LIB when set, then the names of
// kNdiRuntimeNamesBesideProgram in `program_folder` (the running program's folder, an absolute
// path; none when it is not known), then kNdiRuntimePlaces. A bare name is looked up on the
// system's library path only, never in the working or data folder.
std::vector<std::string> ndi_runtime_candidates(const Environment& env,
                                                const std::optional<std::filesystem::path>& program_folder);
// The same with the folder of the running program.
std::vector<std::string> ndi_runtime_candidates(const Environment& env);

// The first candidate that loads with every required entry point, else the bare name "ndi";
// failing that, the last candidate's error text ("hittade inte libndi" when none was tried).
// A ZINTRA_NDI_LIB that is a relative path is refused without being loaded.
Result<FoundNdiRuntime, std::string> find_ndi_runtime(const Environment& env,
                                                      const std::optional<std::filesystem::path>& program_folder);
Result<FoundNdiRuntime, std::string> find_ndi_runtime(const Environment& env);

// Loads one file and looks up the 14 required entry points (the first missing one is the error:
// its name, ": " and the loader's message) and the 4 optional ones.
Result<std::unique_ptr<NdiRuntime>, std::string> load_ndi_symbols(const std::string& path);

// Replaces the finder and the receiver (and the sender when `create_sender`) with ones made for
// the given groups, extra addresses, quality and picture mode, then reconnects `source`.
void reconfigure_ndi_network(NdiRuntime& runtime, std::string_view groups, std::string_view extra_ips,
                             NdiWanQuality wan_quality, NdiHdrMode hdr, bool create_sender,
                             std::string_view sender_name, const std::optional<std::string>& source);

// Destroys the sender; when `send`, makes a new one named `sender_name` in `groups`.
void create_ndi_sender(NdiRuntime& runtime, std::string_view sender_name, bool send, std::string_view groups);

// Destroys the receiver and makes a new one in the colour format and bandwidth the picture mode
// and quality ask for (not connected to anything).
void create_ndi_receiver(NdiRuntime& runtime, NdiHdrMode hdr, NdiWanQuality wan_quality);

// Connects the receiver to the named source, or disconnects it; without a receiver, nothing.
void connect_ndi_receiver(NdiRuntime& runtime, const std::optional<std::string>& source);

}  // namespace zx::video
