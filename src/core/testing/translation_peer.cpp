/*
 * Turns recorded HTTP requests into TranslationCall values, passes them to the test's function and
 * sends back the raw reply it returns. The held peer puts a gate in front of that function: the
 * responder counts a call, then sleeps until release, while the test waits on the same gate for
 * the count to rise.
 */
#include "core/testing/translation_peer.h"

#include <array>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/utc_time.h"

namespace zx::testing {
namespace {

// A missing key and a value of another type both give nothing, so get is reached only for a string
// and cannot throw on its type.
std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string http_date(std::int64_t unix_seconds) {
  // The table starts at Thursday because 1 January 1970 was one: 784111777 is day 9075, and 9075 %
  // 7 = 3 gives "Sun". The index relies on seconds that are not negative.
  static constexpr std::array<const char*, 7> kDays{"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto t = utc_from_unix(unix_seconds);
  char date[64];
  std::snprintf(date, sizeof date, "%s, %02u %s %04lld %02u:%02u:%02u GMT", kDays[(unix_seconds / 86400) % 7], t.day,
                kMonths[t.month - 1], static_cast<long long>(t.year), t.hour, t.minute, t.second);
  return date;
}

std::string json_reply(std::string_view body) {
  return http_reply(200, "OK", body, "Content-Type: application/json\r\n");
}

std::string translated_reply(std::string_view text) {
  return json_reply(nlohmann::json{{"translatedText", std::string(text)}}.dump());
}

std::string service_error_reply(std::string_view message) {
  return json_reply(nlohmann::json{{"error", std::string(message)}}.dump());
}

TranslationCall read_translation_call(const RecordedRequest& request) {
  TranslationCall call;
  call.authorization = request.header("Authorization");
  // With exceptions off, malformed text parses to a discarded value, which is no object: the call
  // then goes back with its authorization set and body_is_json still false.
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) return call;
  call.body_is_json = true;
  call.q = text_member(body, "q").value_or("");
  call.source = text_member(body, "source").value_or("");
  call.target = text_member(body, "target").value_or("");
  call.format = text_member(body, "format").value_or("");
  // Kept optional, unlike the members above, so a test can tell an absent key from an empty one.
  call.api_key = text_member(body, "api_key");
  return call;
}

TranslationPeer::TranslationPeer()
    : TranslationPeer([](const TranslationCall& call) -> std::optional<std::string> {
        return translated_reply("[" + call.target + "] " + call.q);
      }) {}

TranslationPeer::TranslationPeer(Answer answer) : TranslationPeer(std::move(answer), Calls::OneAtATime) {}

TranslationPeer::TranslationPeer(Answer answer, Calls calls)
    : peer_(LoopbackHttpPeer::Responder([answer = std::move(answer)](const RecordedRequest& request) {
              return answer(read_translation_call(request));
            }),
            calls == Calls::SideBySide) {}

std::vector<TranslationCall> TranslationPeer::calls() const {
  std::vector<TranslationCall> calls;
  for (const auto& request : peer_.requests()) calls.push_back(read_translation_call(request));
  return calls;
}

// Shared by the responder and the test; the mutex guards both the count and the flag.
struct HeldTranslationPeer::Gate {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t calls = 0;
  bool released = false;
};

HeldTranslationPeer::HeldTranslationPeer(std::function<std::string(const TranslationCall&)> answer)
    : gate_(std::make_shared<Gate>()),
      peer_([gate = gate_, answer = std::move(answer)](const TranslationCall& call) -> std::optional<std::string> {
        // The lock is dropped while waiting but held again while `answer` runs, so `answer` must
        // not call release or wait_for_calls on this peer. Once released, later calls pass
        // straight through.
        std::unique_lock lock(gate->mutex);
        ++gate->calls;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->released; });
        return answer(call);
      }) {}

// A responder still held at the gate would otherwise keep the peer's thread from ending.
HeldTranslationPeer::~HeldTranslationPeer() { release(); }

bool HeldTranslationPeer::wait_for_calls(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(gate_->mutex);
  return gate_->changed.wait_for(lock, limit, [&] { return gate_->calls >= count; });
}

void HeldTranslationPeer::release() {
  {
    // Setting the flag under the mutex keeps a responder from missing the wake-up between testing
    // it and going to sleep.
    std::lock_guard lock(gate_->mutex);
    gate_->released = true;
  }
  gate_->changed.notify_all();
}

}  // namespace zx::testing
