#pragma once
// The client thread of a live X32: OSC over UDP to the console's port (10023 unless the address
// names another). It subscribes to change reports and meters every 8 s, polls the on switch, name
// and fader of channels 1..32 every 2 s together with the selected channel's name, source, the
// routing blocks and the gain of its input, carries out the gain panel's queued commands, and
// writes every reply into the shared state. Whenever the desk returns (heard for the first time,
// after a poll round or more without an answer, or after its meters stopped, which is what a
// restart that forgot its subscribers looks like) it is subscribed to again and its identity and
// the selected input are read anew, so what the panel shows and drives is what the desk has now.
// A desk whose meters stop is judged restarted at once: its input is unconfirmed (`rereading`)
// and read again. A gain waits while the input is read again, or while the desk is not heard (it
// is read again when the desk answers), and then goes to the input the desk names; it is read
// back after it is
// sent, and sent again while the desk answers until it reports it, so a set lost on the way is
// neither lost nor shown as applied. It never reconnects: it ends when its
// stop flag is raised or the network fails in a way it does not expect, and the next mode change
// starts a new one.
//
//   x32_thread_main("192.168.1.10", client.state, flag);   // returns when it ends
//
// The state lock is held only while one reply or one command is applied, never while sending or
// waiting.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "mixer/mixer_state.h"
#include "mixer/osc.h"

namespace zx::mixer {

inline constexpr std::uint16_t kX32Port = 10023;

// The periods of the loop and its clock; tests shorten them or move the clock.
struct X32Timing {
  std::chrono::milliseconds subscribe_every{8000};
  std::chrono::milliseconds poll_every{2000};
  std::chrono::milliseconds window{80};           // receiving between two cycles
  std::chrono::milliseconds receive_timeout{40};  // one wait; keeps the stop noticed
  std::chrono::milliseconds confirm_every{500};   // a gain not yet read back is sent again
  // Meters (every 50 ms) that stop this long while subscribed: the desk restarted and forgot us
  // (or the link broke). Judged as soon as nothing more waits on the socket, so the panel is
  // unconfirmed within a meter period or two of the first one missing, not at the next poll.
  std::chrono::milliseconds meter_gap{150};
  // While the desk sends meters (every 50 ms), nothing from it for three of their periods is a
  // break: what it reported meanwhile may have been lost, so its input is read again before a gain
  // goes out. Without meters a poll round and a half unanswered is one.
  std::chrono::milliseconds break_gap{150};
  // A desk not heard for this long counts as gone (the panel's silence rule).
  std::chrono::milliseconds silence = kMixerSilence;
  std::function<MixerInstant()> clock = [] { return MixerClock::now(); };
};

// A resolved console address.
struct X32Address {
  std::string ip;  // numeric, as the lookup gave it
  std::uint16_t port = 0;
  std::vector<std::uint8_t> socket_address;  // the raw sockaddr for connect
};

// The text trimmed, ":10023" appended when it holds no ":", then looked up; the first address.
// Errors: the lookup's own text, or "kunde inte tolka X32-adress " and the untrimmed input.
Result<X32Address, std::string> parse_x32_address(std::string_view text);

// The requests of one queued command, on a locked state: a selection's six queries, a gain as
// one Float to the input's address and a query of it (the gain is pending until the desk's answer
// shows it), the speech preset. A gain while the input is being read again, or while the desk is
// not heard (`desk_heard` false: it may have moved the channel to another input meanwhile), is
// kept pending without an input and sent once the desk has named its input. A gain for a channel
// that is no longer the selected one keeps its channel: that channel's source is asked for, and
// the gain goes to the input it names. Without the desk's meters (`meters` false), whose steady
// flow shows that no break came since the input was read, the input is read again before every
// gain.
std::vector<OscOut> apply_mixer_command(MixerState& state, const MixerCommand& command,
                                        MixerInstant now = MixerClock::now(), bool desk_heard = true,
                                        bool meters = true);
// On a locked state, while the desk answers (`desk_heard`) and its input is known: the pending
// gain sent again with its query when `every` has passed since it was last sent, and at once to
// the input the desk names now when that is another than the one it was sent to.
std::vector<OscOut> repeat_unconfirmed_gain(MixerState& state, MixerInstant now, std::chrono::milliseconds every,
                                            bool desk_heard = true);
// The speech preset on the selected channel, with the send's tap point when a mixbus 1..16 is set;
// nothing for a channel outside 1..32.
std::vector<OscOut> speech_preset(const MixerState& state);
// A desk that answers this many sends of a gain with another value keeps it: the pending gain is
// dropped. Read-backs between two sends count as one.
inline constexpr int kGainAnswersBeforeGivingUp = 3;

// Whether a reply at `now` is the first from the console, or the first after its silence
// (kMixerSilence) without one: then the console may have missed what was asked before, or changed meanwhile.
bool console_heard_anew(const MixerState& state, MixerInstant now);
// On a locked state, when the desk returns: forgets the selected channel's source, routing, user
// routes and gain address, marks the input as being read again (a gain waits for it) and gives
// the queries that read it, after "/info" (and the source of a pending gain's own channel). `forget_shown` (a desk silent for longer than its
// silence) also forgets the input and gain shown, so the panel says "läser ingång…" until
// the answers are in. A gain not yet confirmed is kept, for the input the answers name, and a
// speech preset sent since the desk was last heard is sent again.
std::vector<OscOut> reread_console(MixerState& state, bool forget_shown = true);

// The desk keeps channel names of at most this many characters.
inline constexpr std::size_t kConsoleNameLength = 12;
// The desk's model and firmware texts keep at most this many characters.
inline constexpr std::size_t kConsoleInfoLength = 32;
// A channel name as the desk reported it, made safe to show: valid UTF-8, without control
// characters or bidirectional overrides, trimmed and cut to kConsoleNameLength characters;
// empty when nothing is left.
std::string console_channel_name(std::string_view text);

// One decoded reply applied to a locked state (the rules in their order); the requests it
// produced (routing and gain queries).
std::vector<OscOut> apply_x32_reply(MixerState& state, const OscMessage& reply, MixerInstant now);

// What every cycle may send, encoded once: the subscription ("/xremote", then "/meters" with
// "/meters/1") and the 96 polls (on switch, name and fader of channels 1..32).
struct X32CycleRequests {
  OscBytes xremote;
  OscBytes meters;
  std::vector<OscBytes> polls;
};
X32CycleRequests encode_cycle_requests();
// Each as one datagram on the connected socket; send errors are ignored.
void send_subscription(int udp_socket, const X32CycleRequests& requests);
void send_polls(int udp_socket, const X32CycleRequests& requests);

// The thread's body. `address` is the operator's text, trimmed; the state's `host` becomes it
// with the first reply.
void x32_thread_main(const std::string& address, const Shared<MixerState>& state, const StopToken& stop,
                     const X32Timing& timing = {});

}  // namespace zx::mixer
