// The client thread's two hot paths: one reply applied under the state lock (a meter blob and a
// channel reply), and the 98 datagrams of a subscribe-and-poll cycle sent on loopback.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mixer/testing/x32_peer.h"
#include "mixer/x32_client.h"

namespace zx::mixer {
namespace {

void BM_ApplyMeterReplyUnderLock(benchmark::State& run) {
  Shared<MixerState> state(new_live_mixer_state("127.0.0.1"));
  std::array<float, 96> values{};
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.01f * static_cast<float>(i % 50 + 1);
  const auto datagram = osc_message("/meters/1", {OscArg{testing::meter_blob(values)}});
  for (auto _ : run) {
    // As the thread does it: decode outside, then lock, mark, apply.
    const auto message = decode_osc_message(datagram);
    auto locked = state.lock();
    const auto now = MixerClock::now();
    locked->last_reply = now;
    locked->connected = true;
    benchmark::DoNotOptimize(apply_x32_reply(*locked, *message, now));
  }
}
BENCHMARK(BM_ApplyMeterReplyUnderLock);

void BM_ApplyChannelReplyUnderLock(benchmark::State& run) {
  Shared<MixerState> state(new_live_mixer_state("127.0.0.1"));
  {
    auto locked = state.lock();
    for (int n = 1; n <= 32; ++n) {
      apply_x32_reply(*locked, OscMessage{"/ch/" + std::to_string(n) + "/mix/on", {std::int32_t{1}}}, MixerClock::now());
    }
  }
  const OscMessage message{"/ch/17/mix/fader", {0.5f}};
  for (auto _ : run) {
    auto locked = state.lock();
    benchmark::DoNotOptimize(apply_x32_reply(*locked, message, MixerClock::now()));
  }
}
BENCHMARK(BM_ApplyChannelReplyUnderLock);

void BM_SendSubscribeAndPollCycle(benchmark::State& run) {
  // A receiving socket that drains nothing: loopback drops what overflows its buffer, which
  // does not slow the sender.
  const int sink = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(sink, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(sink, reinterpret_cast<sockaddr*>(&address), &length);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const auto requests = encode_cycle_requests();
  char drain[4096];
  for (auto _ : run) {
    send_subscription(fd, requests);
    send_polls(fd, requests);
    run.PauseTiming();
    while (::recv(sink, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
    run.ResumeTiming();
  }
  ::close(fd);
  ::close(sink);
}
BENCHMARK(BM_SendSubscribeAndPollCycle);

}  // namespace
}  // namespace zx::mixer
