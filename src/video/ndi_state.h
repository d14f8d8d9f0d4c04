#pragma once
// The NDI feature's one shared record: mode, what is sent and under which name, which source is
// received, the network settings, the loaded runtime, the last pictures, counters and link values.
//
//   auto ndi = start_ndi("send", env);             // Runtime when found, else Demo, sending on
//   attach_ndi_presenter(ndi, presenter);          // starts the worker (mode not Off)
//   NdiStatus status = set_ndi_layout(*ndi, NdiLayout::LowerThird);
//   auto refused = set_ndi_receive(*ndi, "okänd");  // "hittade inte NDI-källan «okänd»"
//
// One mutex guards the whole record; every operation holds it for its whole length, runtime calls
// included, and builds the returned status after releasing it. The worker holds it for a tick.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.h"
#include "core/result.h"
#include "core/shared.h"
#include "core/worker.h"
#include "presenter/presenter.h"
#include "video/frame_drawing.h"
#include "video/ndi_modes.h"
#include "video/ndi_runtime.h"
#include "video/ndi_status.h"

namespace zx::video {

inline constexpr std::string_view kNdiDefaultSendName = "Voved (zintrax)";
inline constexpr std::string_view kNdiLowerThirdSendName = "Voved Lower Thirds";

using NdiClock = std::function<std::chrono::steady_clock::time_point()>;
// Sets a variable of the process's environment (under core's environment lock).
using SetProcessVariable = std::function<bool(const std::string& name, const std::string& value)>;

struct NdiState {
  std::mutex mutex;

  // Settings.
  NdiMode mode = NdiMode::Off;
  bool send = false;
  std::string send_name = std::string(kNdiDefaultSendName);
  bool send_audio = true;
  std::optional<std::string> receive_name;
  bool program = false;  // show the received picture behind the overlay page
  NdiLayout layout = NdiLayout::Full;
  NdiHdrMode hdr = NdiHdrMode::Sdr;
  bool wan = false;
  NdiWanQuality wan_quality = NdiWanQuality::Lan;
  std::string extra_ips;
  std::string groups;
  std::string discovery_server;

  // The runtime, once found; it stays for the life of the state.
  std::unique_ptr<NdiRuntime> runtime;
  std::optional<std::filesystem::path> runtime_path;
  std::optional<std::string> sdk_version;

  std::vector<NdiSource> sources;
  std::optional<BgraFrame> last_sent;
  std::optional<BgraFrame> last_received;
  // What `last_sent` was drawn from, and its P216 form once one was sent: a tick draws and
  // converts again only when the slide, the layout or the picture mode changed.
  struct SentPicture {
    presenter::PresenterSnapshot snapshot;
    bool lower_third = false;
    std::optional<NdiHdrMode> p216_form;
    std::vector<std::uint8_t> p216;
  };
  std::optional<SentPicture> sent_picture;

  // Counters and link values.
  std::uint64_t frames_sent = 0;
  std::uint64_t frames_recv = 0;
  std::uint64_t audio_sent = 0;
  std::uint64_t audio_recv = 0;
  std::uint64_t dropped_video = 0;
  std::uint64_t dropped_audio = 0;
  float peak_send = 0;
  float peak_recv = 0;
  float tone_phase = 0;
  float fps_actual = 0;
  float packet_loss_pct = 0;
  float jitter_ms = 0;
  std::uint32_t connections = 0;
  std::uint32_t queue_video = 0;
  std::deque<std::chrono::steady_clock::time_point> frame_times;  // at most 60
  std::deque<float> frame_intervals;                              // at most 30, milliseconds
  std::optional<std::chrono::steady_clock::time_point> last_frame_time;

  // The worker. It holds the state weakly: when the last owner lets go, the state's end requests
  // the stop and the worker ends at once (its wait between ticks is interruptible).
  StopToken stop;
  Worker thread;
  std::optional<Shared<presenter::Presenter>> presenter;

  // Where the runtime is searched for on request, how the process variable is set, the clock of
  // the frame times and the worker's period: replaceable by tests.
  Environment environment;
  SetProcessVariable set_variable;
  NdiClock clock = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds tick_period{33};

  NdiState();
  NdiState(const NdiState&) = delete;
  NdiState& operator=(const NdiState&) = delete;
  ~NdiState();
};

// "Kamera predikan", "OBS Program" and "Kör" with their ndi://demo/ addresses.
std::vector<NdiSource> demo_ndi_sources();

// Each trims, lower-cases ASCII letters only and looks the word up; anything else is none.
std::optional<NdiHdrMode> parse_ndi_hdr_mode(std::string_view text);
std::optional<NdiLayout> parse_ndi_layout(std::string_view text);
std::optional<NdiWanQuality> parse_ndi_wan_quality(std::string_view text);

// Trimmed, comma-separated, empty pieces dropped, joined by "," (no spaces); or the refusal.
Result<std::string, std::string> normalize_wan_addresses(std::string_view text);
// extra_ips and discovery_server, trimmed, the non-empty ones joined by ",". Lock held by caller.
std::string ndi_extra_ips(const NdiState& state);

// The status record, a copy taken under the state's lock, with the mode's hint and the link
// monitor's alert and hint.
NdiStatus ndi_status(NdiState& state);

// The last received (or sent) picture as a BMP; before the first one a 1280x720 frame, black in
// the full layout and transparent (a checkerboard) in the lower third.
std::vector<std::uint8_t> encode_ndi_preview(NdiState& state, bool received);

// Calls NDIlib_initialize and, when it succeeds, sets the runtime up for the state's network
// settings (no sender, no source). The state's lock is held.
bool initialize_runtime(NdiState& state, NdiRuntime& runtime);
// The runtime's version text, when it tells one.
std::optional<std::string> runtime_version(const NdiRuntime& runtime);

// The state of the start-up (mode text: the option, else ZINTRA_NDI, else the hardware's ndi) or
// of the default context (none). `env` gives the ZINTRA_NDI_* settings and the runtime's place.
std::shared_ptr<NdiState> start_ndi(std::optional<std::string> mode_text, const Environment& env,
                                    SetProcessVariable set_variable = set_process_variable);

// The worker ends after its current tick.
void signal_ndi_stop(NdiState& state);
// Sending on or off (none keeps it as it is) under the trimmed name, when one is given and not
// blank; the sender is made again either way.
NdiStatus set_ndi_send(NdiState& state, std::optional<bool> send, const std::optional<std::string>& name);
NdiStatus set_ndi_layout(NdiState& state, NdiLayout layout);
Result<NdiStatus, std::string> set_ndi_receive(NdiState& state, const std::optional<std::string>& name);
NdiStatus set_ndi_hdr(NdiState& state, NdiHdrMode hdr);
Result<NdiStatus, std::string> set_ndi_network(NdiState& state, std::optional<bool> wan,
                                               const std::optional<std::string>& extra_ips,
                                               const std::optional<std::string>& groups,
                                               const std::optional<std::string>& discovery_server,
                                               std::optional<NdiWanQuality> wan_quality);

}  // namespace zx::video
