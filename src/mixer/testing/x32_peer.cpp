/*
 * Plays the mixer's side of the protocol on a loopback UDP socket, with one thread that receives,
 * answers and sends meters. Tests act from their own threads, so the model, the record of
 * datagrams and the client's address are shared under one mutex, while the mode switches are
 * atomics. Each datagram taken makes its sender the client, and everything sent goes to that
 * address. Functions that send expect the mutex to be held already. The thread must be joined
 * before the socket is closed.
 */
#include "mixer/testing/x32_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zx::mixer::testing {

// Writes the low byte first, unlike the big-endian numbers around it in the packet: a count of 96
// becomes 60 00 00 00 in hex. The count is written as given, while 96 values follow whatever it
// says, 388 bytes in all.
OscBytes meter_blob(const std::array<float, 96>& values, std::uint32_t count) {
  OscBytes blob;
  const auto put = [&](std::uint32_t word) {
    for (int k = 0; k < 4; ++k) blob.push_back(static_cast<std::uint8_t>(word >> (8 * k)));
  };
  put(count);
  for (const float v : values) put(std::bit_cast<std::uint32_t>(v));
  return blob;
}

// Binds to port 0 so that the kernel picks a free port, then reads the number back. The thread
// starts last because run uses fd_ at once.
X32Peer::X32Peer() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("X32Peer: bind");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

// Joins before closing, so run never polls a closed descriptor. The wait is short, as run looks at
// stop_ again after a poll of at most 5 ms. After close_port, both steps are skipped.
X32Peer::~X32Peer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::string X32Peer::address() const { return "127.0.0.1:" + std::to_string(port_); }

// The edit runs with the mutex held, so it must not call a method of the peer that locks it again,
// such as model or received; the mutex is not recursive.
void X32Peer::change(const std::function<void(ConsoleModel&)>& edit) {
  std::lock_guard lock(mutex_);
  edit(model_);
}

ConsoleModel X32Peer::model() const {
  std::lock_guard lock(mutex_);
  return model_;
}

void X32Peer::close_port() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  // Makes send_locked return early and keeps the destructor from closing the descriptor twice.
  fd_ = -1;
}

// Leaves client_ alone, so send_raw still reaches the last sender.
void X32Peer::restart() {
  std::lock_guard lock(mutex_);
  subscribed_ = false;
  remote_until_.reset();
}

void X32Peer::change_at_desk(const std::function<void(ConsoleModel&)>& edit) {
  std::lock_guard lock(mutex_);
  // The edit works in place, so a copy is needed to tell afterwards which values changed.
  const ConsoleModel before = model_;
  edit(model_);
  // The edit stays in the model even when nobody is told of it.
  if (!remote_until_ || std::chrono::steady_clock::now() >= *remote_until_ || silent_ || dropping_) return;
  char nn[8];
  for (int n = 1; n <= 32; ++n) {
    std::snprintf(nn, sizeof nn, "%02d", n);
    const std::string prefix = std::string("/ch/") + nn + "/";
    const auto i = static_cast<std::size_t>(n - 1);
    if (model_.sources[i] != before.sources[i]) reply(prefix + "config/source", {OscArg{model_.sources[i]}});
    if (model_.names[i] != before.names[i]) reply(prefix + "config/name", {OscArg{model_.names[i]}});
    if (model_.on[i] != before.on[i]) reply(prefix + "mix/on", {OscArg{model_.on[i]}});
    if (model_.faders[i] != before.faders[i]) reply(prefix + "mix/fader", {OscArg{model_.faders[i]}});
  }
  static const char* const kBlocks[] = {"/config/routing/IN/1-8", "/config/routing/IN/9-16",
                                        "/config/routing/IN/17-24", "/config/routing/IN/25-32"};
  for (std::size_t k = 0; k < 4; ++k) {
    if (model_.blocks[k] != before.blocks[k]) reply(kBlocks[k], {OscArg{model_.blocks[k]}});
  }
  // Walks the gains that exist after the edit: a new or changed one is reported, a removed one is
  // not.
  for (const auto& [address, value] : model_.gains) {
    const auto old = before.gains.find(address);
    if (old == before.gains.end() || old->second != value) reply(address, {OscArg{value}});
  }
}

void X32Peer::send_raw(const OscBytes& bytes) {
  std::lock_guard lock(mutex_);
  send_locked(bytes);
}

std::vector<ReceivedDatagram> X32Peer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// Datagrams that could not be decoded appear as "?", so positions match those in received().
std::vector<std::string> X32Peer::addresses() const {
  std::vector<std::string> out;
  for (const auto& d : received()) out.push_back(d.message ? d.message->address : std::string("?"));
  return out;
}

// The predicate runs with the mutex held and must not call a locking method of the peer. It is
// tested once before waiting, so a condition that already holds returns at once; at the limit, the
// result is its last value.
bool X32Peer::wait_until(const std::function<bool(const std::vector<ReceivedDatagram>&)>& done,
                      std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return done(received_); });
}

bool X32Peer::wait_for_count(std::size_t n, std::chrono::milliseconds limit) const {
  return wait_until([n](const auto& r) { return r.size() >= n; }, limit);
}

void X32Peer::run() {
  std::array<std::uint8_t, 65536> buffer{};
  auto next_meter = std::chrono::steady_clock::now();
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The 5 ms limit lets the loop notice stop_ and a due meter packet while no datagram arrives.
    if (::poll(&p, 1, 5) > 0) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
      // A dropped datagram has already been read from the socket, so it cannot turn up late once
      // dropping ends.
      if (n >= 0 && !dropping_) {
        ReceivedDatagram d{OscBytes(buffer.begin(), buffer.begin() + n), std::nullopt,
                           std::chrono::steady_clock::now()};
        d.message = decode_osc_message(d.bytes);
        std::lock_guard lock(mutex_);
        // Set before answer runs, because replies go to client_.
        client_ = from;
        has_client_ = true;
        // Answering comes before recording, under the same lock, so a waiter that sees the
        // datagram also finds its effect in the model. A silent peer skips this step, so it takes
        // no gains or subscriptions either.
        if (d.message && !silent_) answer(*d.message);
        received_.push_back(std::move(d));
        changed_.notify_all();
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (subscribed_ && meters_on_ && !silent_ && !dropping_ && now >= next_meter) {
      std::lock_guard lock(mutex_);
      send_locked(osc_message("/meters/1", {OscArg{meter_blob(model_.meters)}}));
      ++meters_sent_;
      // Counted from now rather than from the missed due time, so a pause is not followed by a
      // burst of meter packets.
      next_meter = now + model_.meter_every;
    }
  }
}

// The caller must hold mutex_. Sends nothing until a first datagram has given an address, or once
// the port is closed.
void X32Peer::send_locked(const OscBytes& bytes) {
  if (!has_client_ || fd_ < 0) return;
  (void)::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&client_), sizeof client_);
}

void X32Peer::reply(const std::string& address, std::vector<OscArg> args) { send_locked(osc_message(address, args)); }

// Gives 1 to 32, or 0 for anything else: "/ch/05/mix/on" gives 5, "/ch/33/mix/on" gives 0.
int X32Peer::channel_of(const std::string& address) {
  int n = 0;
  return std::sscanf(address.c_str(), "/ch/%2d/", &n) == 1 && n >= 1 && n <= 32 ? n : 0;
}

// Called from run with mutex_ held. A message with arguments sets a value and gets no reply; a
// query is answered on its own address. Addresses that match nothing are ignored.
void X32Peer::answer(const OscMessage& m) {
  const auto& a = m.address;
  if (a == "/info") return reply(a, model_.info);
  if (a == "/xremote") {
    remote_until_ = std::chrono::steady_clock::now() + model_.remote_for;
    return;
  }
  if (a == "/meters") {
    subscribed_ = true;
    return;
  }
  static const char* const kBlocks[] = {"/config/routing/IN/1-8", "/config/routing/IN/9-16",
                                        "/config/routing/IN/17-24", "/config/routing/IN/25-32"};
  for (int k = 0; k < 4; ++k) {
    if (a == kBlocks[k]) return reply(a, {OscArg{model_.blocks[k]}});
  }
  if (a.rfind("/config/userrout/in/", 0) == 0) {
    // The prefix is 20 characters long, so the number starts there. A slot missing from the model
    // answers 0.
    const int slot = std::atoi(a.c_str() + 20);
    const auto found = model_.user_routes.find(slot);
    return reply(a, {OscArg{found == model_.user_routes.end() ? 0 : found->second}});
  }
  // Tested before the channel addresses, because "/ch/05/preamp/trim" would otherwise be taken as
  // one and go unanswered.
  const bool gain = a.rfind("/headamp/", 0) == 0 || a.find("/preamp/trim") != std::string::npos;
  if (gain) {
    if (!m.args.empty()) {
      if (const auto* v = std::get_if<float>(&m.args[0])) model_.gains[a] = *v;
      return;
    }
    const auto found = model_.gains.find(a);
    return reply(a, {OscArg{found == model_.gains.end() ? 0.5f : found->second}});
  }
  const int n = channel_of(a);
  if (n == 0) return;
  // Skips "/ch/05/", seven characters with a two-digit channel, which leaves "mix/on" for example.
  const auto rest = a.substr(7);
  if (!m.args.empty()) {  // the other sets of the speech preset are only recorded
    int bus = 0;
    char tail[8] = {};
    const auto* value = std::get_if<std::int32_t>(&m.args[0]);
    // For "/ch/03/mix/05/type", the scan gives bus 5 and "type", and the value is stored under {3,
    // 5}. "mix/on" fails at the number. Reading at most 7 characters leaves room for the final NUL
    // in tail.
    if (value && std::sscanf(rest.c_str(), "mix/%2d/%7s", &bus, tail) == 2 && std::string(tail) == "type" &&
        bus >= 1 && bus <= 15 && bus % 2 == 1) {
      model_.send_types[{n, bus}] = *value;
    }
    return;
  }
  if (rest == "mix/on") return reply(a, {OscArg{model_.on[n - 1]}});
  if (rest == "config/name") return reply(a, {OscArg{model_.names[n - 1]}});
  if (rest == "mix/fader") return reply(a, {OscArg{model_.faders[n - 1]}});
  if (rest == "config/source") return reply(a, {OscArg{model_.sources[n - 1]}});
}

}  // namespace zx::mixer::testing
