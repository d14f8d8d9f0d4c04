#pragma once
// What the program knows about the X32 mixer: one shared record, and the handle that every user
// of it (the mixer endpoints, the start-up, the client thread) holds.
//
//   X32Client mixer = share_mixer_state(new_mixer_state());   // mode Off
//   MixerStatus status = mixer_status(mixer);                  // one row per channel 1..count
//
// Locking: the state and the client thread slot each have a mutex of their own and are never held
// together. The client thread holds the state only while it applies one reply or one command.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/shared.h"
#include "core/worker.h"
#include "mixer/mixer_names.h"

namespace zx::mixer {

using MixerClock = std::chrono::steady_clock;
using MixerInstant = MixerClock::time_point;

enum class MixerMode : std::uint8_t { Off, Demo, Live };

// The gain input of the selected channel: a head amplifier or the channel's own trim.
struct GainTarget {
  std::string address;  // OSC address of the gain parameter
  std::string routing;  // shown to the operator: the input and its range
  float min_db = 0;
  float max_db = 0;
  float step = 0;
  bool trim = false;  // true: channel trim; false: head amplifier
  friend bool operator==(const GainTarget&, const GainTarget&) = default;
};

// One channel as held (n, name, on, fader) and as reported (console and label filled in).
struct MixerChannel {
  std::uint8_t n = 0;
  std::string name;
  std::optional<std::string> console;
  std::optional<std::string> label;
  bool on = false;
  std::optional<float> fader;  // 0..1 as the console reports it, never turned into dB
  friend bool operator==(const MixerChannel&, const MixerChannel&) = default;
};

// Jobs for the client thread, queued by the gain panel.
struct SelectChannel {
  std::uint8_t channel = 0;
  friend bool operator==(const SelectChannel&, const SelectChannel&) = default;
};
// A gain belongs to the channel it was asked for, whichever channel is chosen before it is sent.
struct SetGain {
  std::uint8_t channel = 0;
  float db = 0;
  friend bool operator==(const SetGain&, const SetGain&) = default;
};
struct ApplyVoice {
  std::optional<std::uint8_t> mixbus;
  friend bool operator==(const ApplyVoice&, const ApplyVoice&) = default;
};
using MixerCommand = std::variant<SelectChannel, SetGain, ApplyVoice>;

// A gain sent to the live console and not yet read back from it: the panel goes on showing the
// desk's own value, and the client thread sends it again until the desk reports it. It stays with
// its channel when another channel is chosen meanwhile, beside the gains of other channels; the input of a channel that is not the
// selected one is read for it alone (`source`, then `target`), again after every break.
struct PendingGain {
  std::uint8_t channel = 0;
  std::string address;  // where it was sent; empty until its input is confirmed (again)
  float db = 0;         // the stepped value asked for
  float sent = 0;       // its 0..1 value on the wire
  MixerInstant sent_at{};
  int other_answers = 0;               // sends whose read-back showed another value
  std::optional<std::int32_t> source;  // a channel not selected: its source, read since the last break
  std::optional<GainTarget> target;    // ... and the input that follows from it
  bool contradicted = false;           // a read-back since the last send showed another value
  friend bool operator==(const PendingGain&, const PendingGain&) = default;
};

// How long a live console may stay silent before it counts as gone.
inline constexpr std::chrono::milliseconds kMixerSilence{12000};

struct MixerState {
  std::vector<MixerChannel> channels;  // at most one per number, ascending
  std::optional<std::string> host;     // "demo" for the demo console
  std::optional<std::string> model;
  std::optional<std::string> firmware;
  bool connected = false;
  std::deque<MixerCommand> commands;
  std::optional<std::string> gain_query_address;
  std::optional<GainTarget> input;
  std::optional<std::int32_t> source;
  std::array<std::optional<std::int32_t>, 4> routing_blocks;  // inputs 1-8, 9-16, 17-24, 25-32
  std::optional<float> gain_db;  // Live: the value the desk reported
  std::map<std::uint8_t, PendingGain> pending_gains;  // by channel: the newest gain of each
  // The desk came back (after a gap or a restart) and the selected channel's source and routing
  // are being read again: a gain waits for them, so it goes to the input the desk has now.
  bool rereading = false;
  MixerInstant peak_at = MixerClock::now();
  MixerInstant created_at = MixerClock::now();
  std::map<std::uint8_t, std::int32_t> user_routes;
  float vu_db = -90;
  float peak_db = -90;
  float gate_gr_db = 0;
  float comp_gr_db = 0;
  std::optional<std::uint8_t> mixbus;
  std::optional<std::uint8_t> pending_user_route;
  bool voice = false;
  std::optional<MixerInstant> voice_sent_at;  // Live: when the client thread sent the speech preset
  std::uint8_t selected = 3;
  std::optional<MixerInstant> last_reply;
  std::chrono::milliseconds silence = kMixerSilence;  // the client thread's, shorter in tests
  MixerNames names;
  MixerMode mode = MixerMode::Off;
};

struct MixerStatus {
  std::vector<MixerChannel> channels;
  std::optional<std::string> host;
  std::optional<std::string> model;
  std::optional<std::string> firmware;
  bool connected = false;
};

// A copyable handle: every copy shares the state and the client thread now running (none in
// modes Off and Demo), which is asked to stop when it is replaced or the last copy goes.
struct X32Client {
  Shared<MixerState> state;
  Shared<Worker> client_thread;
  // Held by whoever changes the console's address together with its copy in hardware.json (the
  // gain panel's host, the hardware settings), so the two are never left naming different
  // consoles. Never taken by the state's readers.
  std::shared_ptr<std::mutex> address_change{std::make_shared<std::mutex>()};
};

// Mode Off: nothing known, channel 3 selected, levels at -90 dB, no names and 16 channels.
MixerState new_mixer_state();
// The same in mode Live with `host` set.
MixerState new_live_mixer_state(std::string host);
// A handle on `state` without a client thread.
X32Client share_mixer_state(MixerState state);

// One row for each n in 1..count (at least 1, at most 32): the console's name when it is not
// the default "Ch n" (in any ASCII case), the operator's label, and the name shown.
MixerStatus build_mixer_status(const MixerState& state);
// build_mixer_status under the state lock.
MixerStatus mixer_status(const X32Client& client);
// The channels that are switched on, in order.
std::vector<MixerChannel> collect_mixer_channels(const MixerStatus& status);

// The channel table kept in channel order after an entry is appended (stable).
void sort_x32_entries(std::vector<MixerChannel>& channels);

// The operator's names and count, copied or replaced under the state lock (set normalises).
MixerNames get_mixer_names(const X32Client& client);
void set_mixer_names(const X32Client& client, MixerNames names);

}  // namespace zx::mixer
