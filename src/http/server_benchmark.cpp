// One request through the whole server on loopback: read, gateway, blocking-pool hop to the
// dispatcher, reply. Also the token check of a guarded request, which runs on every write when
// the token is required.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "http/connection_limits.h"
#include "http/operator_token.h"
#include "http/server.h"
#include "http/testing/test_client.h"

namespace zx::http {
namespace {

void BM_GatewayRoundTrip(benchmark::State& state) {
  HttpServerConfig config;
  config.address = "127.0.0.1:0";
  config.dispatcher = [](ApiRequest) {
    return ApiResponse{200, kJsonContentType, R"({"live":{"index":3},"ok":true})", std::nullopt, std::nullopt};
  };
  auto server = start_http_server(std::move(config));
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  testing::RawClient client(server->ports().front());
  const auto request = testing::raw_request("GET", "/api/state");
  for (auto _ : state) {
    client.send(request);
    auto reply = client.read_reply();
    if (!reply || reply->status != 200) {
      state.SkipWithError("no reply");
      break;
    }
    benchmark::DoNotOptimize(reply->body.data());
  }
  server->stop();
}
BENCHMARK(BM_GatewayRoundTrip)->UseRealTime();

void BM_CheckOperatorToken(benchmark::State& state) {
  auto auth = new_operator_auth("ratt-token-1234567890abcdef", true);
  const HeaderList headers = {{"Host", "127.0.0.1:4316"},
                              {"Cookie", "a=1; zintra_token=ratt-token-1234567890abcdef"},
                              {"Authorization", "Bearer ratt-token-1234567890abcdef"}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(check_operator_token(*auth, "127.0.0.1", headers, ""));
  }
}
BENCHMARK(BM_CheckOperatorToken);

// One throttle check while the failure table holds many addresses, none aged out (a flood of
// wrong tokens from many addresses within the minute): the check must not walk the table.
void BM_ThrottleCheckAmongManyAddresses(benchmark::State& state) {
  auto auth = new_operator_auth("ratt-token-1234567890abcdef", true);
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    const auto address = "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
                         std::to_string(i & 255);
    record_token_failure(*auth, address);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(check_token_throttle(*auth, "192.168.1.20"));
  }
  state.counters["adresser"] = static_cast<double>(auth->failures.table.size());
}
BENCHMARK(BM_ThrottleCheckAmongManyAddresses)->Arg(4096)->Arg(1 << 20);

// A hall that opens its connections at once from one address (the church's router): the admission
// of all of them, which must not walk the table for each once the address holds its share.
void BM_AdmitAHallFromOneAddress(benchmark::State& state) {
  const auto hall = state.range(0);
  for (auto _ : state) {
    ConnectionTable table(ConnectionShares{});
    const auto now = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < hall; ++i) benchmark::DoNotOptimize(table.admit("127.0.0.1", true, now).id);
  }
  state.SetItemsProcessed(state.iterations() * hall);
}
BENCHMARK(BM_AdmitAHallFromOneAddress)->Arg(1000)->Arg(4000);

}  // namespace
}  // namespace zx::http
