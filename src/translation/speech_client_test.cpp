/*
 * Runs the client against a small HTTP peer on the loopback interface, which plays back a prepared
 * reply and records what it was sent. The tests follow a call from the outgoing bytes, through the
 * reading of replies, to transport failures. The peers are made inside the tests, so no test
 * depends on another.
 */
#include "translation/speech_client.h"

#include <gtest/gtest.h>

#include "core/testing/http_client_peer.h"

namespace zx::translation {
namespace {

using testing::http_reply;
using testing::LoopbackHttpPeer;

// The status is 200 even for bodies that hold an error, since the client judges the body and not
// the status.
std::string json_ok(std::string_view body) {
  return http_reply(200, "OK", body, "Content-Type: application/json\r\n");
}

// "ok:" + the text, or the error.
std::string outcome(const Result<std::string, std::string>& result) { return result ? "ok:" + *result : result.error(); }

TEST(SpeechClient, TheRequestIsTheMultipartFormByteForByte) {
  LoopbackHttpPeer peer(json_ok(R"({"text":"  Guds frid  "})"));
  // The length 17 is given because the constructor would otherwise stop at the first zero byte.
  // The line break, dashes and 0xFF show that the recording goes through unchanged, even where it
  // resembles the start of a delimiter.
  const std::string wav("RIFF\0\0\0\0WAVE\r\n--\xff", 17);
  const auto text = transcribe_speech(peer.url("/v1/audio/transcriptions"), "hemlig", wav, "fa");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "Guds frid");
  // Exactly one request, so nothing was sent twice, and index 0 below is valid.
  ASSERT_EQ(peer.requests().size(), 1u);
  const auto request = peer.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/audio/transcriptions");
  EXPECT_EQ(request.header("Authorization"), "Bearer hemlig");
  EXPECT_EQ(request.header("Content-Type"), "multipart/form-data; boundary=----zintra-whisper");
  const std::string expected =
      "------zintra-whisper\r\n"
      "Content-Disposition: form-data; name=\"model\"\r\n"
      "\r\n"
      "whisper-1\r\n"
      "------zintra-whisper\r\n"
      "Content-Disposition: form-data; name=\"language\"\r\n"
      "\r\n"
      "fa\r\n"
      "------zintra-whisper\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"tal.wav\"\r\n"
      "Content-Type: audio/wav\r\n"
      "\r\n" +
      wav +
      "\r\n"
      "------zintra-whisper--\r\n";
  EXPECT_EQ(request.body, expected);
  EXPECT_EQ(whisper_multipart_body(wav, "fa"), expected);
}

TEST(SpeechClient, RepliesAreReadInOrder) {
  // The case with both "error" and "text" fixes the order: the error wins, although a usable text
  // is there.
  const struct {
    std::string reply;
    std::string outcome;
  } cases[] = {
      {json_ok(R"({"text":"Amen"})"), "ok:Amen"},
      {json_ok(R"({"error":{"message":"Ogiltig nyckel"}})"), "Ogiltig nyckel"},
      {http_reply(401, "Unauthorized", R"({"error":{"message":"Incorrect API key"}})"), "Incorrect API key"},
      {json_ok(R"({"error":"fel","text":"Amen"})"), "Whisper avvisade ljudet"},
      {json_ok(R"({"error":null})"), "Whisper avvisade ljudet"},
      {json_ok(R"({"error":{"message":5}})"), "Whisper avvisade ljudet"},
      {json_ok(R"({"text":" \n "})"), "Whisper hörde ingen röst"},
      {json_ok(R"({"text":7})"), "Whisper hörde ingen röst"},
      {json_ok(R"([])"), "Whisper hörde ingen röst"},
      {json_ok("\xff\xfe"), "Whisper: svaret är inte giltig UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    LoopbackHttpPeer peer(c.reply);
    EXPECT_EQ(outcome(transcribe_speech(peer.url(), "k", "wav", "sv")), c.outcome);
  }
  // Only the start is compared, because the rest is the JSON reader's own message. The 500 reply
  // fails for its HTML body, not for its status.
  for (const auto& reply : {json_ok("inte json"), http_reply(500, "Internal Server Error", "<html>")}) {
    LoopbackHttpPeer peer(reply);
    EXPECT_TRUE(outcome(transcribe_speech(peer.url(), "k", "wav", "sv")).starts_with("Whisper-svar: ")) << reply;
  }
}

TEST(SpeechClient, TransportFailuresNameNeitherAddressNorKey) {
  // The wrapping adds 11 bytes to a text of exactly the limit, so the body is 1,048,587 bytes and
  // just too large.
  LoopbackHttpPeer huge(json_ok(R"({"text":")" + std::string(kWhisperReplyLimit, 'a') + R"("})"));
  auto result = transcribe_speech(huge.url("/hemlig-väg"), "hemlig-nyckel", "wav", "sv");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Whisper: ")) << result.error();

  LoopbackHttpPeer silent(std::nullopt);  // never answers: the time-out ends the call
  result = transcribe_speech(silent.url("/hemlig-väg"), "hemlig-nyckel", "wav", "sv", std::chrono::milliseconds(300));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Whisper: ")) << result.error();
  // Path and key both contain "hemlig", so one search covers both. The ftp address adds a call
  // that fails because of its scheme.
  for (const auto& error : {result.error(), transcribe_speech("ftp://x/hemlig-väg", "hemlig-nyckel", "", "sv").error()}) {
    EXPECT_EQ(error.find("hemlig"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace zx::translation
