#include "mixer/x32_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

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

std::string client_two_digits(unsigned n) {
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
  const auto nn = "/ch/" + client_two_digits(channel);
  out.push_back(query(nn + "/config/name"));
  out.push_back(query(nn + "/config/source"));
  for (const auto routing : kRoutingAddresses) out.push_back(query(std::string(routing)));
}

// The input a pending gain goes to now: the selected channel's once the desk has confirmed it, the
// one read for the gain's own channel when that is not the selected one; none while it is read.
const GainTarget* pending_target(const MixerState& state, const PendingGain& pending) {
  if (pending.channel == state.selected) return state.input && !state.rereading ? &*state.input : nullptr;
  return pending.target ? &*pending.target : nullptr;
}

// The source of a pending gain's channel while its input is not known and it is not the selected
// one (the routing blocks come with the selection's queries).
void append_pending_queries(std::vector<OscOut>& out, const MixerState& state) {
  for (const auto& [channel, pending] : state.pending_gains) {
    if (pending.target || channel == state.selected || channel < 1 || channel > 32) continue;
    out.push_back(query("/ch/" + client_two_digits(channel) + "/config/source"));
  }
}

// After a reply about the routing or the pending gain's channel: the input of that channel, when
// it is not the selected one and the desk has said enough; a user-routing slot asked for if needed.
std::vector<OscOut> update_pending_input(MixerState& state) {
  std::vector<OscOut> out;
  const bool blocks_missing = std::any_of(state.routing_blocks.begin(), state.routing_blocks.end(),
                                          [](const auto& b) { return !b.has_value(); });
  std::array<std::int32_t, 4> blocks{};
  for (std::size_t k = 0; k < blocks.size(); ++k) blocks[k] = state.routing_blocks[k].value_or(0);
  for (auto& [channel, pending] : state.pending_gains) {
    if (channel == state.selected || !pending.source) continue;
    if (*pending.source >= 1 && *pending.source <= 32 && blocks_missing) continue;
    auto r = resolve_gain_input(channel, *pending.source, blocks, std::nullopt);
    if (const auto* need = std::get_if<NeedsUserRoute>(&r)) {
      const auto found = state.user_routes.find(need->slot);
      if (found == state.user_routes.end()) {
        out.push_back(query("/config/userrout/in/" + client_two_digits(need->slot)));
        continue;
      }
      r = resolve_gain_input(channel, *pending.source, blocks, found->second);
    }
    if (auto* target = std::get_if<GainTarget>(&r)) pending.target = std::move(*target);
  }
  return out;
}

// The selected channel's input, and that of a pending gain's own channel, read again from the
// desk: its source and routing forgotten (the panel goes on showing the input until the answers
// are in), a gain waiting for them, and the queries that bring them.
void read_input_again(MixerState& state, std::vector<OscOut>& out) {
  state.source.reset();
  state.pending_user_route.reset();
  state.gain_query_address.reset();
  state.user_routes.clear();
  state.routing_blocks = {};
  state.rereading = true;
  for (auto& [channel, pending] : state.pending_gains) {
    pending.address.clear();  // sent again to the input the desk names
    pending.source.reset();
    pending.target.reset();
  }
  append_selection_queries(out, state.selected);
  append_pending_queries(out, state);
}

// The gain law of the input behind a gain address.
GainTarget target_of_address(const std::string& address) {
  auto target = address.starts_with("/headamp/") ? headamp_target(0) : trim_target(1, "");
  target.address = address;
  return target;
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
  // When each datagram arrived, so a break is measured by the desk's silence, not by how late this
  // thread got to its socket.
  const int on = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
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
    const auto prefix = "/ch/" + client_two_digits(n) + "/";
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
                                        bool desk_heard, bool meters) {
  std::vector<OscOut> out;
  if (const auto* select = std::get_if<SelectChannel>(&command)) {
    clear_channel_selection(state, select->channel);
    append_selection_queries(out, select->channel);
    append_pending_queries(out, state);
  } else if (const auto* gain = std::get_if<SetGain>(&command)) {
    PendingGain fresh{gain->channel, std::string(), gain->db, 0, now, 0, std::nullopt, std::nullopt, false};
    if (const auto earlier = state.pending_gains.find(gain->channel); earlier != state.pending_gains.end()) {
      fresh.source = earlier->second.source;  // its channel's input, read since the last break
      fresh.target = earlier->second.target;
    }
    auto& pending = state.pending_gains[gain->channel] = std::move(fresh);
    const GainTarget* target = pending_target(state, pending);
    if (target && desk_heard && !meters) {
      // Without meters nothing shows whether the desk was away since its input was read: it is
      // read again first, and the gain goes to the input it names then.
      read_input_again(state, out);
    } else if (target && desk_heard) {
      const auto send = gain_to_console(*target, gain->db);
      auto& sent = pending;
      sent.address = target->address;
      sent.db = send.stored_db;
      sent.sent = send.sent;
      out.push_back(with_float(target->address, send.sent));
      out.push_back(query(target->address));
    } else {
      // The desk's input is being read again, or will be when the desk answers again (it may have
      // moved the channel meanwhile), or another channel was chosen before the gain was taken:
      // the gain waits for its own channel's input (repeat_unconfirmed_gain).
      append_pending_queries(out, state);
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
  const auto nn = "/ch/" + client_two_digits(state.selected);
  std::vector<OscOut> out = {
      with_int(nn + "/preamp/hpon", 1), with_float(nn + "/preamp/hpf", 0.5f), with_int(nn + "/gate/on", 1),
      with_int(nn + "/gate/mode", 2),   with_float(nn + "/gate/thr", 0.35f),  with_float(nn + "/gate/range", 0.2f),
      with_int(nn + "/dyn/on", 1),      with_int(nn + "/dyn/ratio", 3),       with_float(nn + "/dyn/thr", 0.6f),
      with_float(nn + "/dyn/mgain", 0.15f)};
  if (state.mixbus && *state.mixbus >= 1 && *state.mixbus <= 16) {
    // The console keeps one tap point per pair of buses, on the odd one; 4 is post-fader.
    const unsigned odd_bus = (*state.mixbus - 1u) / 2u * 2u + 1u;
    out.push_back(with_int(nn + "/mix/" + client_two_digits(odd_bus) + "/type", 4));
  }
  return out;
}

std::vector<OscOut> repeat_unconfirmed_gain(MixerState& state, MixerInstant now, std::chrono::milliseconds every,
                                            bool desk_heard) {
  std::vector<OscOut> out;
  if (!desk_heard) return out;
  for (auto& [channel, pending] : state.pending_gains) {
    const GainTarget* target = pending_target(state, pending);
    if (target == nullptr) continue;
    if (target->address != pending.address) {
      // The desk feeds the channel from another input now (or its input was just read again): the
      // gain goes to that one, in its own range and steps.
      const auto send = gain_to_console(*target, pending.db);
      pending.address = target->address;
      pending.db = send.stored_db;
      pending.sent = send.sent;
      pending.sent_at = now;
      pending.other_answers = 0;
    } else if (now - pending.sent_at < every) {
      continue;
    } else {
      pending.sent_at = now;
    }
    pending.contradicted = false;
    out.push_back(with_float(pending.address, pending.sent));
    out.push_back(query(pending.address));
  }
  return out;
}

bool console_heard_anew(const MixerState& state, MixerInstant now) {
  return !state.last_reply || now - *state.last_reply > state.silence;
}

std::vector<OscOut> reread_console(MixerState& state, bool forget_shown) {
  // The speech preset sent since the desk was last heard may have been lost on the way.
  const bool preset_unheard = state.voice && state.voice_sent_at && state.last_reply &&
                              *state.voice_sent_at > *state.last_reply;
  if (forget_shown) forget_selected_input(state);  // "läser ingång…" until the answers are in
  std::vector<OscOut> out{query("/info")};
  read_input_again(state, out);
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
      auto out = update_gain_input(state);
      auto more = update_pending_input(state);
      out.insert(out.end(), more.begin(), more.end());
      return out;
    }
  }
  // 5. A user-routing slot.
  constexpr std::string_view kUserRoute = "/config/userrout/in/";
  if (address.starts_with(kUserRoute)) {
    const auto slot = small_number(address.substr(kUserRoute.size()));
    const auto* value = int_arg(reply, 0);
    if (slot && value) {
      state.user_routes[static_cast<std::uint8_t>(*slot)] = *value;
      auto out = update_gain_input(state);
      auto more = update_pending_input(state);
      out.insert(out.end(), more.begin(), more.end());
      return out;
    }
  }
  // 6. The present gain of the input, and of the input a pending gain was sent to.
  const bool selected_input = state.input && address == state.input->address;
  const bool pending_input = std::any_of(state.pending_gains.begin(), state.pending_gains.end(),
                                         [&](const auto& entry) { return entry.second.address == address; });
  if (selected_input || pending_input) {
    if (const auto* value = float_arg(reply, 0)) {
      if (selected_input) state.gain_db = gain_from_console(*state.input, *value);
      // The desk has it, or keeps another value after several sends (set at the desk). Read-backs
      // between two sends count once: a set lost on the way is answered by every poll until it is
      // sent again, and that is no sign that the desk keeps another value.
      const auto target = target_of_address(std::string(address));
      for (auto entry = state.pending_gains.begin(); entry != state.pending_gains.end();) {
        auto& pending = entry->second;
        bool done = false;
        if (pending.address == address) {
          if (std::fabs(gain_from_console(target, *value) - pending.db) < target.step / 2) {
            done = true;
          } else if (!pending.contradicted) {
            pending.contradicted = true;
            done = ++pending.other_answers >= kGainAnswersBeforeGivingUp;
          }
        }
        entry = done ? state.pending_gains.erase(entry) : std::next(entry);
      }
      return {};
    }
  }
  // 7. The selected channel's source, or that of a pending gain's own channel.
  if (channel && channel->rest == "config/source") {
    const auto* value = int_arg(reply, 0);
    if (value && *value >= 0 && *value <= kLastChannelSource) {
      if (channel->channel == state.selected) {
        state.source = *value;
        return update_gain_input(state);
      }
      if (const auto pending = state.pending_gains.find(channel->channel); pending != state.pending_gains.end()) {
        pending->second.source = *value;
        pending->second.target.reset();
        return update_pending_input(state);
      }
    }
  }
  return {};
}

namespace {

// One datagram and when it arrived, in the loop's clock: the kernel's stamp, turned into an age.
struct Received {
  std::size_t size = 0;
  MixerInstant at{};
};

// Waits (the socket's time-out) for one whole datagram; none on a time-out or a cut one; an error
// that ends the loop otherwise.
Result<std::optional<Received>, int> receive_datagram(int fd, std::span<std::uint8_t> buffer, const X32Timing& timing) {
  iovec part{buffer.data(), buffer.size()};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(timespec)) + 64> control{};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control.data();
  header.msg_controllen = control.size();
  // MSG_TRUNC: the datagram's whole length, so a cut one can be told and dropped.
  const ssize_t n = ::recvmsg(fd, &header, MSG_TRUNC);
  if (n < 0) {
    if (ignorable_receive_error(errno)) return std::optional<Received>();
    return fail(errno);
  }
  if (static_cast<std::size_t>(n) > buffer.size() || (header.msg_flags & MSG_TRUNC) != 0) return std::optional<Received>();
  auto at = timing.clock();
  for (auto* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec stamp{};
    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
    timespec wall{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    const auto age = std::chrono::seconds(wall.tv_sec - stamp.tv_sec) + std::chrono::nanoseconds(wall.tv_nsec - stamp.tv_nsec);
    // A wall clock set back or far forward meanwhile says nothing: the datagram counts as new.
    if (age > std::chrono::nanoseconds::zero() && age < std::chrono::seconds(10)) {
      at -= std::chrono::duration_cast<MixerClock::duration>(age);
    }
  }
  return std::optional<Received>(Received{static_cast<std::size_t>(n), at});
}

// What the loop knows of the desk's voice beyond the state: when it last sent meters (since the
// subscription that asked for them) and when it was last subscribed.
struct DeskVoice {
  std::optional<MixerInstant> last_meters;
  MixerInstant last_subscription{};
  std::chrono::milliseconds poll_gap{};  // a poll round and a half: a break without meters

  // The longest silence that is not a break: a few meter periods while meters come.
  std::chrono::milliseconds break_after(const X32Timing& timing) const {
    return last_meters ? timing.break_gap : poll_gap;
  }
  bool heard(const MixerState& state, MixerInstant now, const X32Timing& timing) const {
    return state.last_reply && now - *state.last_reply <= break_after(timing);
  }
  // Meters that stopped although the subscription runs (and has had its time to start them): the
  // desk restarted, however briefly, and forgot its subscribers.
  bool meters_stopped(MixerInstant now, const X32Timing& timing) const {
    return last_meters && now - *last_meters > timing.meter_gap && now - last_subscription > timing.meter_gap;
  }
};

// One reply taken in on the locked state: a desk heard anew, or back after a break of any length,
// or restarted, is read again first (`subscribe`: and subscribed again).
std::vector<OscOut> take_reply(MixerState& state, const OscMessage& message, MixerInstant at, DeskVoice& voice,
                               const X32Timing& timing, const std::string& address, bool& subscribe) {
  std::vector<OscOut> requests;
  const bool meters = message.address == "/meters/1";
  // Meters that stopped although the subscription runs: the desk restarted (however briefly) and
  // forgot its subscribers.
  const bool meters_stopped = !meters && voice.meters_stopped(at, timing);
  if (console_heard_anew(state, at) && message.address != "/info") {
    requests = reread_console(state, true);
    subscribe = true;
  } else if ((state.last_reply && at - *state.last_reply > voice.break_after(timing)) || meters_stopped) {
    // Back after a break: what the desk reported meanwhile may be lost (a source swapped, a
    // restart), so the panel's input is confirmed again before a gain goes out.
    requests = reread_console(state, false);
    subscribe = true;
  }
  if (meters) {
    voice.last_meters = at;
  } else if (subscribe) {
    voice.last_meters.reset();
  }
  if (!state.last_reply || at > *state.last_reply) state.last_reply = at;
  state.connected = true;
  state.host = address;
  auto produced = apply_x32_reply(state, message, at);
  requests.insert(requests.end(), std::make_move_iterator(produced.begin()), std::make_move_iterator(produced.end()));
  return requests;
}

}  // namespace

void x32_thread_main(const std::string& address, const Shared<MixerState>& state, const StopToken& stop,
                     const X32Timing& timing) {
  const auto resolved = parse_x32_address(address);
  if (!resolved) return;
  const int fd = open_console_socket(*resolved, timing.receive_timeout);
  if (fd < 0) return;
  state.lock()->silence = timing.silence;
  send_bytes(fd, build_osc_info());

  const auto cycle_requests = encode_cycle_requests();
  const auto start = timing.clock();
  DeskVoice voice;
  // Both fall due in the first cycle.
  voice.last_subscription = start - timing.subscribe_every;
  auto last_poll = start - timing.poll_every - std::chrono::seconds(1);
  voice.poll_gap = timing.poll_every + timing.poll_every / 2;
  std::array<std::uint8_t, kReceiveBuffer> buffer{};

  while (!stop.stop_requested()) {
    const auto cycle = timing.clock();
    if (cycle - voice.last_subscription >= timing.subscribe_every) {
      send_subscription(fd, cycle_requests);
      voice.last_subscription = cycle;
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
        append_pending_queries(selection, *locked);
      }
      send_all(fd, selection);
      last_poll = cycle;
    }

    // A desk not heard within a break's length may have changed unheard: a gain waits for the
    // re-read that its next answer brings.
    std::deque<MixerCommand> commands;
    std::swap(commands, state.lock()->commands);
    for (const auto& command : commands) {
      std::vector<OscOut> requests;
      {
        auto locked = state.lock();
        const auto now = timing.clock();
        requests = apply_mixer_command(*locked, command, now, voice.heard(*locked, now, timing),
                                       voice.last_meters.has_value());
      }
      send_all(fd, requests);
    }
    std::vector<OscOut> repeated;
    {
      auto locked = state.lock();
      const auto now = timing.clock();
      repeated = repeat_unconfirmed_gain(*locked, now, timing.confirm_every, voice.heard(*locked, now, timing));
    }
    send_all(fd, repeated);

    const auto deadline = timing.clock() + timing.window;
    while (timing.clock() < deadline && !stop.stop_requested()) {
      const auto received = receive_datagram(fd, buffer, timing);
      if (!received) {
        ::close(fd);
        return;
      }
      if (!*received) {
        // Nothing more has come: meters that stopped mean a restarted desk (or a break), so what
        // the panel shows is unconfirmed at once, not at the next poll's answer, and read again; a
        // gain asked meanwhile waits for the input the desk then names.
        if (voice.meters_stopped(timing.clock(), timing)) {
          std::vector<OscOut> requests;
          {
            auto locked = state.lock();
            requests = reread_console(*locked, false);
          }
          voice.last_meters.reset();
          send_subscription(fd, cycle_requests);
          voice.last_subscription = timing.clock();
          send_all(fd, requests);
        }
        continue;
      }
      const auto message = decode_osc_message(std::span<const std::uint8_t>(buffer.data(), (*received)->size));
      if (!message) continue;
      std::vector<OscOut> requests;
      bool subscribe = false;
      {
        auto locked = state.lock();
        requests = take_reply(*locked, *message, (*received)->at, voice, timing, address, subscribe);
      }
      if (subscribe) {
        send_subscription(fd, cycle_requests);
        voice.last_subscription = timing.clock();
      }
      send_all(fd, requests);
    }
  }
  ::close(fd);
}
}  // namespace zx::mixer
