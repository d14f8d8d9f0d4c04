// `captions translate` end to end through the built program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands/command_fixture.h"
#include "core/testing/translation_peer.h"

namespace zx::app::commands {
namespace {

using zx::testing::http_reply;
using zx::testing::TranslationCall;
using zx::testing::TranslationPeer;
using zx::testing::translated_reply;

// Two slides: one the demo glossary knows, one it does not.
constexpr std::string_view kService =
    R"({"format":"zintrax.service.v1","title":"G","items":[{"id":"s1","plugin":"songs","title":"Sång",)"
    R"("notes":null,"slides":[{"kind":"songs","title":"t","body":["Tryggare kan ingen vara","Guds barn"]},)"
    R"({"kind":"songs","title":"t","body":["Amen"]}]}]})";

// The folder is new for each test, so g.json is written anew before every run. The program's
// working folder is that same folder, which is why the commands can name the file without a path.
class CaptionsTranslate : public CommandFixture {
 protected:
  void SetUp() override { write("g.json", std::string(kService)); }
};

TEST_F(CaptionsTranslate, DefaultAddressUsesTheDemoGlossary) {
  auto result = run({"captions", "translate", "g.json"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // Lines are looked up whole: the first is in the glossary, while "Guds barn" and "Amen" are not
  // and stay in Swedish. A cue lasts 8 s and the next starts 50 ms after it, so the second runs
  // from 8.050 to 16.050.
  EXPECT_EQ(result.out,
            "1\n00:00:00,000 --> 00:00:08,000\nChildren of the heavenly father\nGuds barn\n\n"
            "2\n00:00:08,050 --> 00:00:16,050\nAmen\n\n");
  EXPECT_THAT(result.err, ::testing::StartsWith("använde inbyggd demo-ordlista. För riktig REST: --api "));
}

TEST_F(CaptionsTranslate, DryRunPrintsEveryRequestAndSendsNothing) {
  TranslationPeer peer;
  auto result = run({"captions", "translate", "g.json", "--dry-run", "--api", peer.url(), "--target", "fa"},
                    {{"ZINTRA_TRANSLATE_KEY", "hemlig"}});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // One request for each line, not for each slide: the first slide has two lines, so two slides
  // give three requests. The source is "sv" although g.json names no language.
  EXPECT_EQ(result.out,
            "{\n  \"q\": \"Tryggare kan ingen vara\",\n  \"source\": \"sv\",\n  \"target\": \"fa\",\n  \"format\": \"text\"\n}\n"
            "{\n  \"q\": \"Guds barn\",\n  \"source\": \"sv\",\n  \"target\": \"fa\",\n  \"format\": \"text\"\n}\n"
            "{\n  \"q\": \"Amen\",\n  \"source\": \"sv\",\n  \"target\": \"fa\",\n  \"format\": \"text\"\n}\n");
  EXPECT_EQ(result.err, "POST " + peer.url() + "  (dry-run, inget anrop)\n");
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(path("out.srt")));
}

// The key is set with a space on either side, which tells its two uses apart: `api_key` is
// expected trimmed, while the authorization value keeps the key as set, hence the two spaces after
// "Bearer".
TEST_F(CaptionsTranslate, ThroughTheServiceWithTheKeyFromTheEnvironment) {
  TranslationPeer peer;
  auto result = run({"captions", "translate", "g.json", "--api", peer.url(), "--target", "es", "--out", "out.srt"},
                    {{"ZINTRA_TRANSLATE_KEY", " hemlig "}});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read(path("out.srt")),
            "1\n00:00:00,000 --> 00:00:08,000\n[es] Tryggare kan ingen vara\n[es] Guds barn\n\n"
            "2\n00:00:08,050 --> 00:00:16,050\n[es] Amen\n\n");
  EXPECT_EQ(result.out, "skrev out.srt\n");
  EXPECT_EQ(result.err, "översatte via " + peer.url() + "  (sv → es)\n");
  const auto calls = peer.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].source, "sv");
  EXPECT_EQ(calls[0].api_key, "hemlig");
  EXPECT_EQ(calls[0].authorization, "Bearer  hemlig ");
  // Joining both streams checks in one go that the key is printed on neither.
  EXPECT_THAT(result.out + result.err, ::testing::Not(::testing::HasSubstr("hemlig")));
}

TEST_F(CaptionsTranslate, TheFirstFailureEndsItAndWritesNothing) {
  // The peer answers the first line, refuses the second and would accept the third. Two requests
  // seen then prove that the third line was not tried after the failure, and the missing out.srt
  // that the line already translated was not written.
  TranslationPeer peer([](const TranslationCall& call) -> std::optional<std::string> {
    if (call.q == "Guds barn") return http_reply(503, "Service Unavailable", "");
    return translated_reply("ok");
  });
  auto result = run({"captions", "translate", "g.json", "--api", peer.url(), "--out", "out.srt"},
                    {{"ZINTRA_TRANSLATE_KEY", "hemlig"}});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "fel: översättning: tjänsten svarade 503\n");
  EXPECT_EQ(peer.requests().size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(path("out.srt")));
}

}  // namespace
}  // namespace zx::app::commands
