/*
 * Runs the gain panel: selects a channel, sets its gain or mixbus, and reports the result. Each
 * setter checks its arguments, changes the state under the client's lock, and in Live mode queues
 * a command for the client thread; in Demo mode the state itself is the console. The lock is
 * released before the status is built under a new one. Building a status also moves the meters on,
 * so it writes to the state.
 */
#include "mixer/gain_panel.h"

#include <algorithm>
#include <cmath>

#include "mixer/demo_mixer.h"
#include "mixer/gain_routing.h"

namespace zx::mixer {
namespace {

constexpr std::string_view kBadChannel = "kanalen ska vara 1–32";

float seconds_between(MixerInstant from, MixerInstant to) {
  return std::chrono::duration<float>(to - from).count();
}

// The floor keeps log10 away from 0, where it would give minus infinity. A level of 1 is 0 dB,
// 0.126 about -18 dB.
float level_to_db(float level) { return level <= 0.00001f ? -90.0f : 20.0f * std::log10(level); }

}  // namespace

void forget_selected_input(MixerState& state) {
  state.source.reset();
  state.pending_user_route.reset();
  state.gain_query_address.reset();
  state.user_routes.clear();
  state.input.reset();
  state.gain_db.reset();
}

// Also resets when the channel is the one already selected; callers that want to keep its input
// must return earlier.
void clear_channel_selection(MixerState& state, std::uint8_t channel) {
  // A gain on its way stays with its channel: the input confirmed for it goes with it.
  if (const auto pending = state.pending_gains.find(state.selected);
      pending != state.pending_gains.end() && state.selected != channel && state.input && !state.rereading) {
    // Has to happen before the selection changes and the input is forgotten below. An input being
    // reread is not handed over.
    pending->second.target = state.input;
  }
  state.selected = channel;
  forget_selected_input(state);
  state.voice = false;
}

MixerGainStatus gain_status_at(MixerState& state, MixerInstant now) {
  if (state.mode == MixerMode::Demo) {
    // The sine moves the level between 0.086 and 0.166, about -21.3 to -15.6 dB, so compression
    // shows 3 dB only near the top of the swing.
    const float t = seconds_between(state.created_at, now);
    const float level = std::clamp(std::sin(1.7f * t) * 0.04f + 0.126f, 0.02f, 1.0f);
    state.vu_db = level_to_db(level);
    state.gate_gr_db = state.vu_db < -28 ? 6.0f : 0.0f;
    state.comp_gr_db = state.vu_db > -16 ? 3.0f : 0.5f;
  }
  // The peak falls 24 dB per second, at most 36 dB per call. From -16 dB, half a second later with
  // a level of -40, it shows -28. peak_at must move with each call, or the same time would be
  // counted twice.
  const float d = std::clamp(seconds_between(state.peak_at, now), 0.0f, 1.5f);
  state.peak_db = std::max(state.vu_db, state.peak_db - 24.0f * d);
  state.peak_at = now;
  // Only asking for a status notices the silence here, and it changes the shared state, not just
  // the reply.
  if (state.mode == MixerMode::Live && state.last_reply && now - *state.last_reply > state.silence) {
    state.connected = false;
  }

  MixerGainStatus status;
  const auto mixer = build_mixer_status(state);
  const auto row = std::find_if(mixer.channels.begin(), mixer.channels.end(),
                                [&](const MixerChannel& c) { return c.n == state.selected; });
  if (row != mixer.channels.end()) {
    status.name = row->name;
    status.console = row->console;
  } else {
    status.name = "Ch " + std::to_string(state.selected);
  }
  if (state.input) {
    status.routing = state.input->routing;
    status.kind = state.input->trim ? "trim" : "headamp";
    status.address = state.input->address;
    status.min_db = state.input->min_db;
    status.max_db = state.input->max_db;
    status.step = state.input->step;
  } else {
    // Until an input is known the panel still gets a usable range, that of a trim, and no address.
    status.routing = state.mode == MixerMode::Live ? "läser ingång…" : "ingen ingång";
    status.kind = "trim";
    status.min_db = -18;
    status.max_db = 18;
    status.step = 0.25f;
  }
  status.channel = state.selected;
  status.db = state.gain_db;
  // The meter shows the slowly falling peak, not the momentary level.
  status.vu_db = state.peak_db;
  status.gate_gr_db = state.gate_gr_db;
  status.comp_gr_db = state.comp_gr_db;
  status.mixbus = state.mixbus;
  status.voice = state.voice;
  status.connected = state.connected;
  status.host = state.host;
  status.model = state.model;
  status.firmware = state.firmware;
  status.target_db = -18;
  // The last gain on its way: still queued for the client thread, or sent and not yet read back.
  for (auto command = state.commands.rbegin(); command != state.commands.rend(); ++command) {
    // Searched from the newest, so the last of several gains wins; gains queued for other channels
    // are passed over.
    if (const auto* gain = std::get_if<SetGain>(&*command); gain && gain->channel == state.selected) {
      status.pending_db = gain->db;
      break;
    }
  }
  // A gain already sent counts only when none is queued, since the queued one is newer.
  if (const auto pending = state.pending_gains.find(state.selected); !status.pending_db && pending != state.pending_gains.end()) {
    status.pending_db = pending->second.db;
  }
  return status;
}

// Unlike the check in gain_status_at, a Live console that has not replied yet counts as silent
// too.
bool live_console_silent(const MixerState& state, MixerInstant now) {
  if (state.mode != MixerMode::Live) return false;
  return !state.connected || !state.last_reply || now - *state.last_reply > state.silence;
}

MixerGainStatus mixer_gain_status(const X32Client& client) {
  // The temporary lock lasts to the end of the full expression, so the whole status is built under
  // it.
  return gain_status_at(*client.state.lock(), MixerClock::now());
}

Result<MixerGainStatus, std::string> select_mixer_channel(const X32Client& client, int channel) {
  if (channel < 1 || channel > 32) return fail(std::string(kBadChannel));
  {
    auto state = client.state.lock();
    // Choosing the channel already chosen changes nothing: its input stays what the desk said
    // (the client thread reads it with every poll).
    if (state->selected == channel) return gain_status_at(*state, MixerClock::now());
    // Clearing comes first, because resolve_demo_input fills the fields it empties. In Live mode
    // they stay empty for now, and the panel says the input is being read.
    clear_channel_selection(*state, static_cast<std::uint8_t>(channel));
    if (state->mode == MixerMode::Live) {
      state->commands.push_back(SelectChannel{static_cast<std::uint8_t>(channel)});
    } else if (state->mode == MixerMode::Demo) {
      resolve_demo_input(*state);
    }
  }
  return mixer_gain_status(client);
}

Result<MixerGainStatus, std::string> set_mixer_gain(const X32Client& client, float db) {
  // NaN and infinity are stopped here, before any rounding or comparison with the range.
  if (!std::isfinite(db)) return fail(std::string("ogiltig gain"));
  {
    auto state = client.state.lock();
    if (live_console_silent(*state, MixerClock::now())) return fail(std::string(kConsoleSilentText));
    if (!state->input) return fail(std::string(kInputNotReadyText));
    const auto send = gain_to_console(*state->input, db);
    if (state->mode == MixerMode::Live) {
      // Shown once the desk reports it (the client thread reads it back).
      state->commands.push_back(SetGain{state->selected, send.stored_db});
    } else {
      // No desk will report back in Demo mode, so the rounded value is stored directly.
      state->gain_db = send.stored_db;
    }
  }
  return mixer_gain_status(client);
}

Result<MixerGainStatus, std::string> set_mixer_mixbus(const X32Client& client, std::optional<int> mixbus) {
  // No mixbus is a valid choice: it skips the range check and goes to the desk as an empty bus.
  if (mixbus && (*mixbus < 1 || *mixbus > 16)) return fail(std::string("mixbus ska vara 1–16"));
  {
    auto state = client.state.lock();
    if (state->selected < 1 || state->selected > 32) return fail(std::string(kBadChannel));
    if (live_console_silent(*state, MixerClock::now())) return fail(std::string(kConsoleSilentText));
    std::optional<std::uint8_t> bus;
    if (mixbus) bus = static_cast<std::uint8_t>(*mixbus);
    // Shown at once even in Live mode, unlike a gain, which waits for the desk.
    state->mixbus = bus;
    state->voice = true;
    if (state->mode == MixerMode::Live) state->commands.push_back(ApplyVoice{bus});
  }
  return mixer_gain_status(client);
}

}  // namespace zx::mixer
