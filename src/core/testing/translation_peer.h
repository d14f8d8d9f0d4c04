#pragma once
// A translation service on 127.0.0.1 for tests: it reads each request body as the translation
// request JSON ("q", "source", "target", "format", "api_key") and answers with what the test's
// function returns for it, a raw HTTP reply or silence.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/testing/http_client_peer.h"

namespace zx::testing {

struct TranslationCall {
  std::string q;
  std::string source;
  std::string target;
  std::string format;
  std::optional<std::string> api_key;        // the body's member
  std::optional<std::string> authorization;  // the header, as received
  bool body_is_json = false;                 // false when the body was not a JSON object
};

// 200 with {"translatedText": text}.
std::string translated_reply(std::string_view text);
// 200 with {"error": message}.
std::string service_error_reply(std::string_view message);
// 200 with a JSON body given as it is.
std::string json_reply(std::string_view body);
// An HTTP date of Unix seconds ("Sun, 06 Nov 1994 08:49:37 GMT"), as a Retry-After carries it.
std::string http_date(std::int64_t unix_seconds);

TranslationCall read_translation_call(const RecordedRequest& request);

class TranslationPeer {
 public:
  using Answer = std::function<std::optional<std::string>(const TranslationCall&)>;
  // A well-behaved service: "[" + target + "] " + q.
  TranslationPeer();
  explicit TranslationPeer(Answer answer);
  // Calls on connections of their own are answered side by side (`answer` is then called on
  // several threads at once).
  enum class Calls { OneAtATime, SideBySide };
  TranslationPeer(Answer answer, Calls calls);

  std::string url() const { return peer_.url("/translate"); }
  std::vector<TranslationCall> calls() const;
  std::vector<RecordedRequest> requests() const { return peer_.requests(); }
  // The pause after each byte of the reply to a call (zero: at once), so a reply can trickle. Set
  // before the first call.
  void pace(std::function<std::chrono::milliseconds(const TranslationCall&)> pacer) {
    peer_.pace([pacer = std::move(pacer)](const RecordedRequest& request) { return pacer(read_translation_call(request)); });
  }

 private:
  LoopbackHttpPeer peer_;
};

// A translation service that hangs: it takes a call and holds it until the test lets go, then
// answers it (and every later one) with `answer`. Calls are taken one at a time, so while one is
// held the next ones wait unanswered in the listen queue, as with a service that has hung.
class HeldTranslationPeer {
 public:
  explicit HeldTranslationPeer(std::function<std::string(const TranslationCall&)> answer);
  ~HeldTranslationPeer();  // lets go first

  std::string url() const { return peer_.url(); }
  std::vector<TranslationCall> calls() const { return peer_.calls(); }
  // Waits until `count` calls have come in (at most `limit`); true when they have.
  bool wait_for_calls(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20));
  void release();

 private:
  struct Gate;
  std::shared_ptr<Gate> gate_;
  TranslationPeer peer_;  // after the gate: its thread ends before the gate goes
};

}  // namespace zx::testing
