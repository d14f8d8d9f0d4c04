#pragma once
// How mixer control comes up and changes mode: off, the demo console, or a live console at an
// address with its client thread. Every change replaces the whole state; the operator's channel
// names and count always survive, the selected channel and the mixbus survive a change to Live
// or Demo.
//
//   X32Client mixer = start_mixer(address);             // at start-up, "off" already turned into none
//   auto panel = connect_mixer(mixer, "192.168.1.10");  // from the gain panel or the hardware settings
//
// The state mutex and the client thread slot's mutex are never held together.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "mixer/gain_panel.h"
#include "mixer/mixer_names.h"
#include "mixer/mixer_state.h"
#include "mixer/x32_client.h"

namespace zx::mixer {

// None or blank: Off. Exactly "demo" or "mock" after trimming: the demo console. Anything else:
// Live at the trimmed text with its client thread (an unusable address stays Live, never connected).
X32Client start_mixer(const std::optional<std::string>& address);

// Raises the running thread's flag and puts a fresh one in the slot; nothing waits.
void stop_x32_thread(const X32Client& client);

// A fresh Live state for `address` (keeping names, count, selection and mixbus), the selection
// queued again, and a new client thread "mixer" with the slot's flag.
void start_x32_thread(const X32Client& client, const std::string& address, const X32Timing& timing = {});

// Whether connect_mixer would take `text`, without changing anything: blank, "off", "demo" and
// "mock" always; else the checks below, with the same texts.
Result<void, std::string> check_x32_address(std::string_view text);

// Blank or "off" in any ASCII case: Off. Exactly "demo" or "mock": the demo console. Else the
// trimmed text must be at most 80 bytes without control characters, white space or "/"
// ("ogiltig X32-adress") and resolve (parse_x32_address's text); then a new client thread.
// A refusal leaves the state as it was.
Result<MixerGainStatus, std::string> connect_mixer(const X32Client& client, std::string_view text);

// Normalises, writes "mixer.json" in `folder` (created when missing) through write_atomic under
// the file's update lock, and only then installs the names in the client. The error is the file
// system's own text; the names in memory and the file then stay as they were.
Result<void, std::string> save_mixer_settings(const X32Client& client, const std::filesystem::path& folder,
                                              MixerNames names);

// The body of the client thread: x32_thread_main, nothing added.
void run_x32_thread(std::string address, Shared<MixerState> state, StopToken stop, X32Timing timing);

}  // namespace zx::mixer
