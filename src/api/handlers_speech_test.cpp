/*
 * Checks the listening endpoint from the request body to the stored caption record. Most tests
 * call the handler directly, with a capture function that notes what it was asked for and loopback
 * peers that play the speech service; the last one runs the whole route through a live server. The
 * fixture ties these together: its context holds the translation state, the data folder and the
 * microphone, and its helpers set the service addresses and parse the replies. Refusals are
 * checked both by their message and by what did not happen, such as no recording made or no line
 * replaced.
 */
#include "api/handlers_speech.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "api/handlers_translate.h"
#include "api/test_fixture.h"
#include "api/translation_calls.h"
#include "core/testing/http_client_peer.h"
#include "core/testing/speech_audio.h"
#include "core/testing/temp_data_dir.h"
#include "core/testing/translation_peer.h"
#include "video/hardware.h"
#include "video/sermon_recorder.h"

namespace zx::api {
namespace {

// A context without a data folder and without a translation state.
BroadcastContext bare_context() { return build_http_state(std::nullopt, {}, StoragePaths{}, std::nullopt); }

using nlohmann::json;
using zx::testing::LoopbackHttpPeer;
using zx::testing::RecordedRequest;
using zx::testing::TranslationPeer;

// The parts of a multipart form as a Whisper-compatible service reads them: name → content.
std::map<std::string, std::string> form_parts(const RecordedRequest& request) {
  std::map<std::string, std::string> parts;
  const auto type = request.header("Content-Type").value_or("");
  const auto at = type.find("boundary=");
  if (at == std::string::npos) return parts;
  // The 9 is the length of "boundary=". The rest of the header is taken as the boundary, so it has
  // to be unquoted and come last.
  const std::string dashes = "--" + type.substr(at + 9);
  const auto& body = request.body;
  std::size_t start = body.find(dashes);
  // Two dashes right after a boundary mark the end of the form, so the scan stops there.
  while (start != std::string::npos && body.compare(start + dashes.size(), 2, "--") != 0) {
    const auto head = start + dashes.size() + 2;
    const auto head_end = body.find("\r\n\r\n", head);
    // When head_end is npos this search also gives npos, so the check below covers a part cut off
    // at either place and keeps the parts read so far.
    const auto next = body.find("\r\n" + dashes, head_end);
    if (head_end == std::string::npos || next == std::string::npos) break;
    const auto headers = body.substr(head, head_end - head);
    // The 6 is the length of name=" and the first match is used, so a filename=" later in the same
    // header does not replace the field's name.
    const auto name_at = headers.find("name=\"") + 6;
    parts[headers.substr(name_at, headers.find('"', name_at) - name_at)] = body.substr(head_end + 4, next - head_end - 4);
    // Skips the line break before the boundary, so that start is again on the dashes the loop
    // condition expects.
    start = next + 2;
  }
  return parts;
}

// A speech-to-text service that hears `text` in every recording it is sent.
struct SpeechPeer {
  explicit SpeechPeer(std::string text)
      : peer([text](const RecordedRequest&) {
          return zx::testing::http_reply(200, "OK", json{{"text", text}}.dump(), "Content-Type: application/json\r\n");
        }) {}
  LoopbackHttpPeer peer;
};

// The recordings asked of the microphone.
struct Capture {
  // Taken by the capture function while it adds a call; the tests read the calls after the handler
  // has returned.
  std::mutex mutex;
  std::vector<std::pair<ListenSource, std::uint32_t>> calls;
  // A few bytes are enough, since the speech peer answers with a fixed text and the test only
  // compares the file part with them.
  std::string wav = "RIFF-wav";
  // When set, the capture fails with this text, but the call has already been noted.
  std::optional<std::string> error;
};

// A context ready for listening except for the service settings, which each test gives through
// configure.
struct SpeechFixture : ::testing::Test {
  zx::testing::TempDataDir dir;
  BroadcastContext context = bare_context();
  // Shared between the fixture and the lambda, so the tests see the calls even after the context
  // has been moved and rebuilt.
  std::shared_ptr<Capture> capture = std::make_shared<Capture>();
  SpeechFixture() {
    context.translate.replace(testing::patient_translation_state(dir.path()));
    auto paths = context.paths.lock();
    // The handler looks for the hardware settings in this folder, the same one the source test
    // saves them to.
    paths->data_dir = dir.path();
    context.microphone.replace([capture = capture](const ListenSource& source, std::uint32_t seconds)
                                   -> Result<std::string, std::string> {
      std::lock_guard lock(capture->mutex);
      capture->calls.emplace_back(source, seconds);
      if (capture->error) return fail(*capture->error);
      return capture->wav;
    });
  }
  // The reference is good only while context.translate keeps the same state.
  TranslationState& state() { return *current_translation_state(context.translate); }
  // Sets all three values at once, so leaving out the last argument clears the translation
  // service's address.
  void configure(std::optional<std::string> whisper_endpoint, std::optional<std::string> whisper_key,
                 std::optional<std::string> endpoint = std::nullopt) {
    std::lock_guard lock(state().mutex);
    state().settings.whisper_endpoint = std::move(whisper_endpoint);
    state().settings.whisper_key = std::move(whisper_key);
    state().settings.endpoint = std::move(endpoint);
  }
  json listen(std::string_view body, int status = 200) {
    const auto reply = handle_translate_listen(context, body);
    EXPECT_EQ(reply.status, status) << body << " → " << reply.body;
    EXPECT_EQ(reply.content_type, http::kJsonContentType);
    return json::parse(reply.body);
  }
};

TEST_F(SpeechFixture, TheLanguageAndTheLengthOfTheRecording) {
  SpeechPeer speech("Guds frid");
  configure(speech.peer.url("/v1/audio/transcriptions"), " w-nyckel ");
  const struct {
    std::string body;
    std::string language;
    std::uint32_t seconds;
  } cases[] = {
      {"", "sv", 6},
      {"{}", "sv", 6},
      {R"({"seconds":1})", "sv", 3},
      {R"({"seconds":0})", "sv", 3},
      {R"({"seconds":60})", "sv", 12},
      {R"({"seconds":9,"lang":"ar"})", "ar", 9},
      {R"({"source_lang":" fa ","lang":"ar"})", "fa", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto record = listen(c.body);
    EXPECT_EQ(record["source_lang"], c.language);
    EXPECT_EQ(record["source"], "Guds frid");
    // Stops the test here if nothing was recorded, because back() on an empty vector is undefined.
    ASSERT_FALSE(capture->calls.empty());
    EXPECT_EQ(capture->calls.back().second, c.seconds);
    const auto request = speech.peer.requests().back();
    EXPECT_EQ(request.header("Authorization"), "Bearer w-nyckel");
    const auto parts = form_parts(request);
    EXPECT_EQ(parts.at("model"), "whisper-1");
    EXPECT_EQ(parts.at("language"), c.language);
    EXPECT_EQ(parts.at("file"), "RIFF-wav");
  }
  // Without a translation service every translation is the recognised line itself.
  EXPECT_EQ(latest_caption_record(state()).translations, (std::map<std::string, std::string>{{"sv", "Guds frid"}}));
}

TEST_F(SpeechFixture, RefusalsComeBeforeAnythingIsRecorded) {
  const TranslationPart none(nullptr);
  BroadcastContext without_data = context;
  // Only the copy loses its state; the cases below still use the fixture's own context.
  without_data.translate = none;
  EXPECT_EQ(handle_translate_listen(without_data, "").body,
            R"({"error":"starta med --data ./voved-data så kan talet skickas"})");
  const struct {
    std::optional<std::string> key;
    std::string body;
    std::string error;
  } cases[] = {
      {"k", R"({"source_lang":"es"})", "språket ska vara sv, fa eller ar"},
      {"k", R"({"source_lang":"FA"})", "språket ska vara sv, fa eller ar"},
      {"k", R"({"lang":"svenska"})", "språket ska vara sv, fa eller ar"},
      {std::nullopt, "", "fyll i Whisper-nyckeln och spara"},
      {"   ", "", "fyll i Whisper-nyckeln och spara"},
      {"********", "", "fyll i Whisper-nyckeln och spara"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The endpoint can stay unset, as each case is refused before the service would be called.
    configure(std::nullopt, c.key);
    EXPECT_EQ(listen(c.body, 400)["error"], c.error);
  }
  for (const auto* body : {"[", R"({"seconds":-1})", R"({"seconds":"6"})", "\"sv\""}) {
    EXPECT_EQ(handle_translate_listen(context, body).status, 400) << body;
  }
  EXPECT_TRUE(capture->calls.empty());
  // A time of zero shows that no line was stored either.
  EXPECT_EQ(latest_caption_record(state()).unix, 0u);
}

TEST_F(SpeechFixture, FailuresLeaveTheSermonLineAsItWas) {
  // Puts a line in place first, so that a failed recording has something it could wrongly replace.
  ASSERT_TRUE(translate_to_targets(state(), "sv", "Första raden"));
  // Answers with success but only blanks as text, which has to count as no speech heard.
  LoopbackHttpPeer deaf(zx::testing::http_reply(200, "OK", R"({"text":"   "})"));
  configure(deaf.url(), "k");
  capture->error = "mikrofonen svarar inte";
  EXPECT_EQ(listen("", 400)["error"], "mikrofonen svarar inte");
  // The microphone failed first, so the service must not have been asked.
  EXPECT_TRUE(deaf.requests().empty());
  capture->error.reset();
  EXPECT_EQ(listen("", 400)["error"], "Whisper hörde ingen röst");
  EXPECT_EQ(latest_caption_record(state()).source, "Första raden");

  // An empty function stands for a build that cannot record. The key set above is still needed,
  // since it is checked before the microphone.
  context.microphone.replace(nullptr);
  EXPECT_EQ(listen("", 400)["error"], "mikrofonen kan inte spelas in i den här versionen");
}

TEST_F(SpeechFixture, TheSourceIsTheRecordersDeviceThenTheHardwareFile) {
  // The fixture's recorder has no device, so the requested name decides until one is set further
  // down.
  EXPECT_EQ(choose_listen_source(context, std::nullopt), (ListenSource{"", true}));
  for (const auto* device : {"", " demo", "silence"}) {
    EXPECT_TRUE(choose_listen_source(context, std::string(device)).silent) << device;
  }
  EXPECT_EQ(choose_listen_source(context, std::string("hw:X32")), (ListenSource{"hw:X32", false}));

  SpeechPeer speech("Amen");
  configure(speech.peer.url(), "k");
  auto hardware = video::default_hardware();
  hardware.x32_audio = "hw:CARD=X32";
  ASSERT_TRUE(video::save_hardware(hardware, dir.path()));
  // Goes through the saved hardware settings, whereas the calls above pass the device name
  // directly.
  listen("");
  EXPECT_EQ(capture->calls.back().first, (ListenSource{"hw:CARD=X32", false}));

  auto recorder = *context.recorder;
  recorder.device = "hw:Predikan";
  // The hardware settings still name "hw:CARD=X32", so getting "hw:Predikan" proves that the
  // recorder's device comes first.
  context = with_sermon_recorder(std::move(context), std::move(recorder));
  EXPECT_EQ(choose_listen_source(context, std::string("hw:X32")), (ListenSource{"hw:Predikan", false}));
  listen("");
  EXPECT_EQ(capture->calls.back().first, (ListenSource{"hw:Predikan", false}));
}

TEST(SpeechThroughTheServer, SpokenSwedishBecomesTheTranslatedSermonLine) {
  zx::testing::TempDataDir audio;
  const auto wav_file = audio.path() / "tal.wav";
  zx::testing::make_speech_wav(wav_file, {"Guds frid"}, 0.2);
  std::ifstream in(wav_file, std::ios::binary);
  // The empty braces make the end-of-stream iterator, so the whole file is read.
  const std::string wav((std::istreambuf_iterator<char>(in)), {});
  // An empty recording would make the comparison below meaningless, since looking up a missing
  // part also gives an empty string.
  ASSERT_GT(wav.size(), 1000u);

  // The service hears the line only when the recording arrives whole.
  LoopbackHttpPeer speech([&](const RecordedRequest& request) {
    const auto heard = form_parts(request)["file"] == wav ? std::string("Guds frid") : std::string();
    return zx::testing::http_reply(200, "OK", json{{"text", heard}}.dump());
  });
  TranslationPeer translator;
  testing::LiveFixture f;
  f.context.translate.replace(testing::patient_translation_state(f.data));
  // The lambda refers to wav, which is declared before the server fixture and so outlives it.
  f.context.microphone.replace([&](const ListenSource&, std::uint32_t) -> Result<std::string, std::string> { return wav; });
  const auto port = f.start();
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Authorization", "Bearer " + std::string(testing::LiveFixture::kToken)}};
  // Stores the settings through the API, so the route that saves them is covered as well.
  auto reply = testing::ask(port, "POST", "/api/translate/settings", headers,
                            R"({"endpoint":")" + translator.url() + R"(","whisper_endpoint":")" + speech.url() +
                                R"(","whisper_key":"hemlig"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  reply = testing::ask(port, "POST", "/api/translate/listen", headers, R"({"seconds":4})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto record = json::parse(reply.body);
  EXPECT_EQ(record["source"], "Guds frid");
  // The peer puts the target language before the text, which shows that each translation came from
  // its own request language and is not the untranslated line.
  EXPECT_EQ(record["translations"], json::parse(R"({"ar":"[ar] Guds frid","es":"[es] Guds frid","fa":"[fa] Guds frid"})"));
  // Asked without the token header, and gives the Persian text of the line just spoken.
  reply = testing::ask(port, "GET", "/api/listen?from=sv&to=fa");
  EXPECT_EQ(json::parse(reply.body)["translated"], "[fa] Guds frid");
  EXPECT_EQ(speech.requests().front().header("Authorization"), "Bearer hemlig");
}

}  // namespace
}  // namespace zx::api
