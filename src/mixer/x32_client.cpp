#include "mixer/x32_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/ascii.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "mixer/gain_panel.h"
#include "mixer/gain_routing.h"

namespace zx::mixer {
namespace {

constexpr std::size_t kReceiveBuffer = 4096;
constexpr std::size_t kMeterValues = 96;
constexpr std::size_t kMeterBlobBytes = 4 + kMeterValues * 4;  // 388

std::string two_digits(unsigned n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u", n);
  return text;
}

OscOut query(std::string address) { return OscOut{std::move(address), std::nullopt, std::nullopt}; }
OscOut with_int(std::string address, std::int32_t value) { return OscOut{std::move(address), value, std::nullopt}; }
OscOut with_float(std::string address, float value) { return OscOut{std::move(address), std::nullopt, value}; }

// A decimal number 0..255 filling the whole text (leading zeros allowed).
std::optional<unsigned> small_number(std::string_view text) { return parse_digits<unsigned>(text, 255); }

struct ChannelAddress {
  std::uint8_t channel = 0;
  std::string_view rest;
};

// "/ch/" + a decimal channel 1..32 + "/" + rest.
std::optional<ChannelAddress> channel_address(std::string_view address) {
  constexpr std::string_view kPrefix = "/ch/";
  if (!address.starts_with(kPrefix)) return std::nullopt;
  address.remove_prefix(kPrefix.size());
  const auto slash = address.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto number = small_number(address.substr(0, slash));
  if (!number || *number < 1 || *number > 32) return std::nullopt;
  return ChannelAddress{static_cast<std::uint8_t>(*number), address.substr(slash + 1)};
}

MixerChannel& channel_entry(MixerState& state, std::uint8_t n) {
  auto found = std::find_if(state.channels.begin(), state.channels.end(),
                            [&](const MixerChannel& c) { return c.n == n; });
  if (found != state.channels.end()) return *found;
  state.channels.push_back(MixerChannel{n, "Ch " + std::to_string(n), std::nullopt, std::nullopt, false, std::nullopt});
  sort_x32_entries(state.channels);
  return *std::find_if(state.channels.begin(), state.channels.end(), [&](const MixerChannel& c) { return c.n == n; });
}

const std::string* string_arg(const OscMessage& m, std::size_t i) {
  return i < m.args.size() ? std::get_if<std::string>(&m.args[i]) : nullptr;
}
const std::int32_t* int_arg(const OscMessage& m, std::size_t i) {
  return i < m.args.size() ? std::get_if<std::int32_t>(&m.args[i]) : nullptr;
}
const float* float_arg(const OscMessage& m, std::size_t i) {
  return i < m.args.size() ? std::get_if<float>(&m.args[i]) : nullptr;
}

// A non-blank String argument.
const std::string* text_arg(const OscMessage& m, std::size_t i) {
  const auto* text = string_arg(m, i);
  return text && !is_blank(*text) ? text : nullptr;
}

// The highest channel source the desk has (0 off, 1..32 inputs, then aux, USB, effects returns
// and buses up to 64); a larger or negative number is not a source of this desk.
constexpr std::int32_t kLastChannelSource = 64;

// The desk's model or firmware as the panel shows it: what a desk sends is kept under the rule of
// stored texts, cleaned rather than refused (refusing would lose the desk).
std::string console_info_text(std::string_view text) { return cleaned_stored_text(text, kConsoleInfoLength); }

// "/info" answers the OSC server's version, the console's name, its model and its firmware.
void apply_info(MixerState& state, const OscMessage& m) {
  state.connected = true;
  if (const auto* firmware = text_arg(m, 3)) {
    state.firmware = std::string(trim_white_space(console_info_text(trim_white_space(*firmware))));
  }
  const auto take_second = [&] {
    if (const auto* model = text_arg(m, 1)) state.model = console_info_text(*model);
  };
  if (m.args.size() >= 3) {
    if (const auto* third = string_arg(m, 2)) {
      if (!is_blank(*third)) state.model = console_info_text(*third);
    } else {
      take_second();
    }
  } else if (m.args.size() == 2) {
    take_second();
  }
}

float little_endian_float(const OscBytes& blob, std::size_t offset) {
  const std::uint32_t word = std::uint32_t{blob[offset]} | (std::uint32_t{blob[offset + 1]} << 8) |
                             (std::uint32_t{blob[offset + 2]} << 16) | (std::uint32_t{blob[offset + 3]} << 24);
  return std::bit_cast<float>(word);
}

float reduction_db(float g) {
  if (g >= 0.999f) return 0;
  if (g <= 0.00001f) return 90;
  return std::fabs(20.0f * std::log10(g));
}

void apply_meters(MixerState& state, const OscMessage& m, MixerInstant now) {
  const auto* blob = m.args.empty() ? nullptr : std::get_if<OscBytes>(&m.args[0]);
  if (blob == nullptr || blob->size() < kMeterBlobBytes) return;
  const std::uint32_t count = std::uint32_t{(*blob)[0]} | (std::uint32_t{(*blob)[1]} << 8) |
                              (std::uint32_t{(*blob)[2]} << 16) | (std::uint32_t{(*blob)[3]} << 24);
  if (count != kMeterValues) return;
  const std::size_t i = state.selected == 0 ? 0 : std::min<std::size_t>(state.selected - 1u, 31);
  const float level = little_endian_float(*blob, 4 + 4 * i);
  state.vu_db = level <= 0.00001f ? -90.0f : 20.0f * std::log10(level);
  state.gate_gr_db = reduction_db(little_endian_float(*blob, 4 + 4 * (32 + i)));
  state.comp_gr_db = reduction_db(little_endian_float(*blob, 4 + 4 * (64 + i)));
  if (state.vu_db > state.peak_db) {
    state.peak_db = state.vu_db;
    state.peak_at = now;
  }
}

constexpr std::array<std::string_view, 4> kRoutingAddresses = {
    "/config/routing/IN/1-8", "/config/routing/IN/9-16", "/config/routing/IN/17-24", "/config/routing/IN/25-32"};

// The selected channel's name and source and the four routing blocks, from which its gain input
// follows; nothing for a channel outside 1..32.
void append_selection_queries(std::vector<OscOut>& out, std::uint8_t channel) {
  if (channel < 1 || channel > 32) return;
  const auto nn = "/ch/" + two_digits(channel);
  out.push_back(query(nn + "/config/name"));
  out.push_back(query(nn + "/config/source"));
  for (const auto routing : kRoutingAddresses) out.push_back(query(std::string(routing)));
}

int open_console_socket(const X32Address& address, std::chrono::milliseconds receive_timeout) {
  const auto* target = reinterpret_cast<const sockaddr*>(address.socket_address.data());
  const int fd = ::socket(target->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Any local address and port of the console's family.
  sockaddr_storage local{};
  socklen_t local_length = 0;
  if (target->sa_family == AF_INET6) {
    auto* any = reinterpret_cast<sockaddr_in6*>(&local);
    any->sin6_family = AF_INET6;
    any->sin6_addr = in6addr_any;
    local_length = sizeof(sockaddr_in6);
  } else {
    auto* any = reinterpret_cast<sockaddr_in*>(&local);
    any->sin_family = AF_INET;
    any->sin_addr.s_addr = htonl(INADDR_ANY);
    local_length = sizeof(sockaddr_in);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), local_length) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(receive_timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((receive_timeout.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);  // without it the waits are longer
  if (::connect(fd, target, static_cast<socklen_t>(address.socket_address.size())) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_bytes(int fd, const OscBytes& bytes) {
  // Ignored on purpose, like every send of this client: the next poll repairs a loss.
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void send_all(int fd, const std::vector<OscOut>& requests) {
  for (const auto& request : requests) send_osc_out(fd, request);
}

bool ignorable_receive_error(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT || error == ECONNREFUSED ||
         error == ECONNRESET || error == EINTR;
}

}  // namespace

Result<X32Address, std::string> parse_x32_address(std::string_view text) {
  std::string trimmed(trim_white_space(text));
  if (trimmed.find(':') == std::string::npos) trimmed += ":" + std::to_string(kX32Port);
  const auto no_address = [&] { return fail("kunde inte tolka X32-adress " + std::string(text)); };
  // host:port, the host of an IPv6 literal in brackets.
  std::string host;
  std::string_view port_text;
  if (trimmed.starts_with('[')) {
    const auto close = trimmed.find(']');
    if (close == std::string::npos || close + 1 >= trimmed.size() || trimmed[close + 1] != ':') return no_address();
    host = trimmed.substr(1, close - 1);
    port_text = std::string_view(trimmed).substr(close + 2);
  } else {
    const auto colon = trimmed.rfind(':');
    host = trimmed.substr(0, colon);
    port_text = std::string_view(trimmed).substr(colon + 1);
  }
  const auto port = parse_digits<std::uint16_t>(port_text);
  if (!port) return no_address();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(*port).c_str(), &hints, &found);
  if (rc != 0) return fail(std::string(::gai_strerror(rc)));
  if (found == nullptr) return no_address();
  X32Address address;
  const auto* raw = reinterpret_cast<const std::uint8_t*>(found->ai_addr);
  address.socket_address.assign(raw, raw + found->ai_addrlen);
  char ip[NI_MAXHOST] = {};
  (void)::getnameinfo(found->ai_addr, found->ai_addrlen, ip, sizeof ip, nullptr, 0, NI_NUMERICHOST);
  address.ip = ip;
  address.port = *port;
  ::freeaddrinfo(found);
  return address;
}

X32CycleRequests encode_cycle_requests() {
  X32CycleRequests requests;
  requests.xremote = osc_message("/xremote", {});
  requests.meters = osc_message("/meters", {OscArg{std::string("/meters/1")}});
  requests.polls.reserve(96);
  for (unsigned n = 1; n <= 32; ++n) {
    const auto prefix = "/ch/" + two_digits(n) + "/";
    for (const char* suffix : {"mix/on", "config/name", "mix/fader"}) {
      requests.polls.push_back(osc_message(prefix + suffix, {}));
    }
  }
  return requests;
}

void send_subscription(int udp_socket, const X32CycleRequests& requests) {
  send_bytes(udp_socket, requests.xremote);
  send_bytes(udp_socket, requests.meters);
}

void send_polls(int udp_socket, const X32CycleRequests& requests) {
  for (const auto& poll : requests.polls) send_bytes(udp_socket, poll);
}

std::vector<OscOut> apply_mixer_command(MixerState& state, const MixerCommand& command, MixerInstant now,
                                        bool desk_heard) {
  std::vector<OscOut> out;
  if (const auto* select = std::get_if<SelectChannel>(&command)) {
    clear_channel_selection(state, select->channel);
    append_selection_queries(out, select->channel);
  } else if (const auto* gain = std::get_if<SetGain>(&command)) {
    if (state.input && !state.rereading && desk_heard) {
      const auto send = gain_to_console(*state.input, gain->db);
      state.pending_gain = PendingGain{state.input->address, send.stored_db, send.sent, now, 0};
      out.push_back(with_float(state.input->address, send.sent));
      out.push_back(query(state.input->address));
    } else {
      // The desk's input is being read again, or will be when the desk answers again (it may have
      // moved the channel meanwhile): the gain waits for it (repeat_unconfirmed_gain).
      state.pending_gain = PendingGain{std::string(), gain->db, 0, now, 0};
    }
  } else if (const auto* voice = std::get_if<ApplyVoice>(&command)) {
    state.mixbus = voice->mixbus;
    state.voice = true;
    state.voice_sent_at = now;
    out = speech_preset(state);
  }
  return out;
}

std::vector<OscOut> speech_preset(const MixerState& state) {
  if (state.selected < 1 || state.selected > 32) return {};
  const auto nn = "/ch/" + two_digits(state.selected);
  std::vector<OscOut> out = {
      with_int(nn + "/preamp/hpon", 1), with_float(nn + "/preamp/hpf", 0.5f), with_int(nn + "/gate/on", 1),
      with_int(nn + "/gate/mode", 2),   with_float(nn + "/gate/thr", 0.35f),  with_float(nn + "/gate/range", 0.2f),
      with_int(nn + "/dyn/on", 1),      with_int(nn + "/dyn/ratio", 3),       with_float(nn + "/dyn/thr", 0.6f),
      with_float(nn + "/dyn/mgain", 0.15f)};
  if (state.mixbus && *state.mixbus >= 1 && *state.mixbus <= 16) {
    // The console keeps one tap point per pair of buses, on the odd one; 4 is post-fader.
    const unsigned odd_bus = (*state.mixbus - 1u) / 2u * 2u + 1u;
    out.push_back(with_int(nn + "/mix/" + two_digits(odd_bus) + "/type", 4));
  }
  return out;
}

std::vector<OscOut> repeat_unconfirmed_gain(MixerState& state, MixerInstant now, std::chrono::milliseconds every,
                                            bool desk_heard) {
  if (!state.pending_gain || !desk_heard || !state.input || state.rereading) return {};
  auto& pending = *state.pending_gain;
  if (state.input->address != pending.address) {
    // The desk feeds the channel from another input now (or its input was just read again): the
    // gain goes to that one, in its own range and steps.
    const auto send = gain_to_console(*state.input, pending.db);
    pending = PendingGain{state.input->address, send.stored_db, send.sent, now, 0};
    return {with_float(pending.address, pending.sent), query(pending.address)};
  }
  if (now - pending.sent_at < every) return {};
  pending.sent_at = now;
  return {with_float(pending.address, pending.sent), query(pending.address)};
}

bool console_heard_anew(const MixerState& state, MixerInstant now) {
  return !state.last_reply || now - *state.last_reply > kMixerSilence;
}

std::vector<OscOut> reread_console(MixerState& state, bool forget_shown) {
  // The speech preset sent since the desk was last heard may have been lost on the way.
  const bool preset_unheard = state.voice && state.voice_sent_at && state.last_reply &&
                              *state.voice_sent_at > *state.last_reply;
  auto pending = std::move(state.pending_gain);
  if (forget_shown) {
    forget_selected_input(state);
  } else {
    // The panel goes on showing the last input and gain until the answers are in.
    state.source.reset();
    state.pending_user_route.reset();
    state.gain_query_address.reset();
    state.user_routes.clear();
  }
  state.routing_blocks = {};
  state.rereading = true;
  if (pending) {
    pending->address.clear();  // sent again to the input the desk names
    state.pending_gain = std::move(pending);
  }
  std::vector<OscOut> out{query("/info")};
  append_selection_queries(out, state.selected);
  if (preset_unheard) {
    auto preset = speech_preset(state);
    out.insert(out.end(), preset.begin(), preset.end());
  }
  return out;
}

std::string console_channel_name(std::string_view text) {
  const std::string kept = without_hidden_controls(text);
  return std::string(trim_white_space(cleaned_stored_text(trim_white_space(kept), kConsoleNameLength)));
}

std::vector<OscOut> apply_x32_reply(MixerState& state, const OscMessage& reply, MixerInstant now) {
  const std::string_view address = reply.address;
  // 1. The console's identity.
  if (address == "/info") {
    apply_info(state, reply);
    return {};
  }
  // 2. A channel's entry, and its fader, switch or name.
  const auto channel = channel_address(address);
  if (channel) {
    auto& entry = channel_entry(state, channel->channel);
    if (channel->rest == "mix/fader") {
      if (const auto* f = float_arg(reply, 0)) entry.fader = std::isnan(*f) ? 0.0f : std::clamp(*f, 0.0f, 1.0f);
    } else if (channel->rest == "mix/on") {
      const auto* f = float_arg(reply, 0);
      const auto* i = int_arg(reply, 0);
      entry.on = (f && *f >= 0.5f) || (i && *i != 0);
    } else if (channel->rest == "config/name") {
      if (const auto* name = string_arg(reply, 0)) {
        if (auto clean = console_channel_name(*name); !clean.empty()) entry.name = std::move(clean);
      }
    }
  }
  // 3. Meters: whatever the blob, nothing further.
  if (address == "/meters/1") {
    apply_meters(state, reply, now);
    return {};
  }
  // 4. The input routing blocks.
  for (std::size_t k = 0; k < kRoutingAddresses.size(); ++k) {
    if (address == kRoutingAddresses[k]) {
      const auto* value = int_arg(reply, 0);
      if (value == nullptr) return {};
      state.routing_blocks[k] = *value;
      return update_gain_input(state);
    }
  }
  // 5. A user-routing slot.
  constexpr std::string_view kUserRoute = "/config/userrout/in/";
  if (address.starts_with(kUserRoute)) {
    const auto slot = small_number(address.substr(kUserRoute.size()));
    const auto* value = int_arg(reply, 0);
    if (slot && value) {
      state.user_routes[static_cast<std::uint8_t>(*slot)] = *value;
      return update_gain_input(state);
    }
  }
  // 6. The present gain of the input.
  if (state.input && address == state.input->address) {
    if (const auto* value = float_arg(reply, 0)) {
      state.gain_db = gain_from_console(*state.input, *value);
      if (state.pending_gain && state.pending_gain->address == address) {
        // The desk has it, or keeps another value after several answers (set at the desk).
        if (std::fabs(*state.gain_db - state.pending_gain->db) < state.input->step / 2 ||
            ++state.pending_gain->other_answers >= kGainAnswersBeforeGivingUp) {
          state.pending_gain.reset();
        }
      }
      return {};
    }
  }
  // 7. The selected channel's source.
  if (channel && channel->rest == "config/source" && channel->channel == state.selected) {
    if (const auto* value = int_arg(reply, 0); value && *value >= 0 && *value <= kLastChannelSource) {
      state.source = *value;
      return update_gain_input(state);
    }
  }
  return {};
}

void x32_thread_main(const std::string& address, const Shared<MixerState>& state, const StopToken& stop,
                     const X32Timing& timing) {
  const auto resolved = parse_x32_address(address);
  if (!resolved) return;
  const int fd = open_console_socket(*resolved, timing.receive_timeout);
  if (fd < 0) return;
  send_bytes(fd, build_osc_info());

  const auto cycle_requests = encode_cycle_requests();
  const auto start = timing.clock();
  // Both fall due in the first cycle.
  auto last_subscription = start - timing.subscribe_every;
  auto last_poll = start - timing.poll_every - std::chrono::seconds(1);
  std::array<std::uint8_t, kReceiveBuffer> buffer{};
  // A reply after this long without one ends a break: a poll round or more went unanswered.
  const auto return_gap = timing.poll_every + timing.poll_every / 2;
  // The last meter report since the subscription that asked for it.
  std::optional<MixerInstant> last_meters;

  while (!stop.stop_requested()) {
    const auto cycle = timing.clock();
    if (cycle - last_subscription >= timing.subscribe_every) {
      send_subscription(fd, cycle_requests);
      last_subscription = cycle;
    }
    if (cycle - last_poll >= timing.poll_every) {
      send_polls(fd, cycle_requests);
      // The selected channel's source and routing and its input's gain too, so a change at the
      // desk or a lost report is seen within a poll round, whatever happened meanwhile.
      std::vector<OscOut> selection;
      {
        const auto locked = state.lock();
        append_selection_queries(selection, locked->selected);
        if (locked->input) selection.push_back(query(locked->input->address));
      }
      send_all(fd, selection);
      last_poll = cycle;
    }

    // Whether the desk answered within a poll round: a desk that did not is in a break, and the
    // first answer after it brings a re-read of its input (below), so nothing waits on a guess.
    const auto heard_at = [&](const MixerState& locked, MixerInstant now) {
      return locked.last_reply && now - *locked.last_reply <= return_gap;
    };
    std::deque<MixerCommand> commands;
    std::swap(commands, state.lock()->commands);
    for (const auto& command : commands) {
      std::vector<OscOut> requests;
      {
        auto locked = state.lock();
        const auto now = timing.clock();
        requests = apply_mixer_command(*locked, command, now, heard_at(*locked, now));
      }
      send_all(fd, requests);
    }
    std::vector<OscOut> repeated;
    {
      auto locked = state.lock();
      const auto now = timing.clock();
      repeated = repeat_unconfirmed_gain(*locked, now, timing.confirm_every, heard_at(*locked, now));
    }
    send_all(fd, repeated);

    const auto deadline = timing.clock() + timing.window;
    while (timing.clock() < deadline && !stop.stop_requested()) {
      // MSG_TRUNC: the datagram's whole length, so a cut one can be told and dropped.
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
      if (n < 0) {
        if (ignorable_receive_error(errno)) continue;
        ::close(fd);
        return;
      }
      if (static_cast<std::size_t>(n) > buffer.size()) continue;
      const auto message = decode_osc_message(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
      if (!message) continue;
      std::vector<OscOut> requests;
      bool subscribe = false;
      {
        auto locked = state.lock();
        const auto now = timing.clock();
        // A console switched on late, or back after a break, missed what was asked at the start
        // and may hold other values now; a restarted one has also forgotten its subscribers, so
        // the subscription goes out again first and a change right after the return is reported.
        // An answer to "/info" shows that everything sent after it (the selection's queries)
        // reached the console.
        const bool meters = message->address == "/meters/1";
        // Meters that stopped although the subscription runs: the desk restarted (however
        // briefly) and forgot its subscribers. Seen once per run of meters.
        const bool meters_stopped = !meters && last_meters && now - *last_meters > timing.meter_gap &&
                                    now - last_subscription > timing.meter_gap;
        if (console_heard_anew(*locked, now) && message->address != "/info") {
          requests = reread_console(*locked, true);
          subscribe = true;
        } else if ((locked->last_reply && now - *locked->last_reply > return_gap) || meters_stopped) {
          requests = reread_console(*locked, false);  // back after a gap, or restarted
          subscribe = true;
        }
        if (meters) {
          last_meters = now;
        } else if (subscribe) {
          last_meters.reset();
        }
        locked->last_reply = now;
        locked->connected = true;
        locked->host = address;
        auto produced = apply_x32_reply(*locked, *message, now);
        requests.insert(requests.end(), std::make_move_iterator(produced.begin()),
                        std::make_move_iterator(produced.end()));
      }
      if (subscribe) {
        send_subscription(fd, cycle_requests);
        last_subscription = timing.clock();
      }
      send_all(fd, requests);
    }
  }
  ::close(fd);
}

}  // namespace zx::mixer
