#include "core/testing/translation_peer.h"

#include <nlohmann/json.hpp>

namespace zx::testing {
namespace {

std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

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
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) return call;
  call.body_is_json = true;
  call.q = text_member(body, "q").value_or("");
  call.source = text_member(body, "source").value_or("");
  call.target = text_member(body, "target").value_or("");
  call.format = text_member(body, "format").value_or("");
  call.api_key = text_member(body, "api_key");
  return call;
}

TranslationPeer::TranslationPeer()
    : TranslationPeer([](const TranslationCall& call) -> std::optional<std::string> {
        return translated_reply("[" + call.target + "] " + call.q);
      }) {}

TranslationPeer::TranslationPeer(Answer answer)
    : peer_(LoopbackHttpPeer::Responder([answer = std::move(answer)](const RecordedRequest& request) {
        return answer(read_translation_call(request));
      })) {}

std::vector<TranslationCall> TranslationPeer::calls() const {
  std::vector<TranslationCall> calls;
  for (const auto& request : peer_.requests()) calls.push_back(read_translation_call(request));
  return calls;
}

}  // namespace zx::testing
