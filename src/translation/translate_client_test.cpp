/*
 * Runs the translation client against a local HTTP peer whose replies each test scripts, and
 * checks both what was sent and what came back as a translation or an error. Most results are
 * reduced to one string, so a table row can hold a raw reply beside its expected outcome. The peer
 * records its requests, which lets a test prove that nothing was sent. The request writer, the
 * error texts and the length cap are also tested directly, without a connection. A peer has to
 * stay alive during the call, and tests of a refused connection rely on this by destroying it
 * first.
 */
#include "translation/translate_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "core/testing/outside_texts.h"
#include "core/testing/translation_peer.h"
#include "core/utc_time.h"

namespace zx::translation {
namespace {

using testing::http_reply;
using testing::json_reply;
using testing::service_error_reply;
using testing::TranslationCall;
using testing::TranslationPeer;
using testing::translated_reply;
using ::testing::HasSubstr;
using ::testing::Not;

// The key is passed on exactly as given, blanks included, since trimming is the client's work and
// some tests look at the difference.
TranslationService service_at(const TranslationPeer& peer, std::optional<std::string> key = std::nullopt) {
  return {peer.url(), std::move(key)};
}

// "ok:" + the translation, or the error's display text.
std::string outcome(const Result<std::string, FetchError>& result) {
  // The prefix keeps a success apart from an error text even when the translation is empty: a
  // blank input gives "ok:" and nothing more.
  return result ? "ok:" + *result : display_text(result.error());
}

TEST(TranslateRequestJson, CompactAndIndentedForms) {
  auto plain = new_translate_request(" Guds \"nåd\" ", "sv", "en");
  EXPECT_EQ(write_translate_request_json(plain),
            R"({"q":" Guds \"nåd\" ","source":"sv","target":"en","format":"text"})");
  EXPECT_EQ(serialize_translate_request(plain),
            "{\n  \"q\": \" Guds \\\"nåd\\\" \",\n  \"source\": \"sv\",\n  \"target\": \"en\",\n"
            "  \"format\": \"text\"\n}");
  // The key is trimmed when the request is built, not when it is written, so the member itself
  // already reads "k1".
  auto keyed = new_translate_request_with_key("a", "auto", "fa", std::string(" k1 "));
  EXPECT_EQ(keyed.api_key, "k1");
  EXPECT_EQ(write_translate_request_json(keyed),
            R"({"q":"a","source":"auto","target":"fa","format":"text","api_key":"k1"})");
  // A key of white space alone counts as no key, so "api_key" is left out of the body instead of
  // being sent empty.
  EXPECT_EQ(new_translate_request_with_key("a", "sv", "fa", std::string(" \t")).api_key, std::nullopt);
  EXPECT_EQ(new_translate_request_with_key("a", "sv", "fa", std::nullopt).api_key, std::nullopt);
}

// The written request over every member: the key absent, present and empty, every text empty,
// Swedish texts and characters that need escapes, in both forms.
TEST(TranslateRequestJson, WrittenBytes) {
  const struct {
    // The rows fill the members by position (q, source, target, format, api_key), so a new order
    // in TranslateRequest would shift their values. The first row leaves all at their defaults,
    // which is why its format is "text" while the second row's is empty.
    TranslateRequest request;
    std::string compact;
    std::string pretty;
  } cases[] = {
      {{},
       R"({"q":"","source":"","target":"","format":"text"})",
       "{\n  \"q\": \"\",\n  \"source\": \"\",\n  \"target\": \"\",\n  \"format\": \"text\"\n}"},
      {{"", "", "", "", std::string()},
       R"({"q":"","source":"","target":"","format":"","api_key":""})",
       "{\n  \"q\": \"\",\n  \"source\": \"\",\n  \"target\": \"\",\n  \"format\": \"\",\n  \"api_key\": \"\"\n}"},
      {{"Välsignad är du\nsom kommer\t\"i Herrens namn\" \\ ö", "sv", "fa", "html", std::string("nyckel-å")},
       "{\"q\":\"Välsignad är du\\nsom kommer\\t\\\"i Herrens namn\\\" \\\\ ö\",\"source\":\"sv\","
       "\"target\":\"fa\",\"format\":\"html\",\"api_key\":\"nyckel-å\"}",
       "{\n  \"q\": \"Välsignad är du\\nsom kommer\\t\\\"i Herrens namn\\\" \\\\ ö\",\n  \"source\": \"sv\",\n"
       "  \"target\": \"fa\",\n  \"format\": \"html\",\n  \"api_key\": \"nyckel-å\"\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compact);
    EXPECT_EQ(write_translate_request_json(c.request), c.compact);
    // The second row shows that the writer omits only an absent key: an empty one is written as
    // "". Dropping blank keys is left to new_translate_request_with_key, which these rows bypass.
    EXPECT_EQ(serialize_translate_request(c.request), c.pretty);
  }
}

TEST(FetchErrorText, EachVariant) {
  EXPECT_EQ(display_text(FetchError{FetchError::Kind::Empty, ""}), "tom text");
  EXPECT_EQ(display_text(FetchError{FetchError::Kind::BadResponse, "x"}), "API-svar: x");
  EXPECT_EQ(display_text(FetchError{FetchError::Kind::Network, "y"}), "nätverk: y");
  // A refusal's detail is already the whole sentence, so it gets no prefix and the status beside
  // it is not added a second time.
  EXPECT_EQ(display_text(FetchError{FetchError::Kind::Refused, "tjänsten svarade 400", 400}), "tjänsten svarade 400");
  // The prefixes stack: the caption error puts its own in front of the complete text of the error
  // inside it.
  EXPECT_EQ(display_text(CaptionTranslateError{{FetchError::Kind::Network, "y"}}), "översättning: nätverk: y");
}

TEST(TranslateText, SendsTheTextUntrimmedWithSourceAndTarget) {
  TranslationPeer peer;
  // Without a handler the peer answers with the target in brackets, a space and the text it got.
  // The two spaces after "[es]" are therefore that space and the text's own leading one, and the
  // trailing one survives too.
  EXPECT_EQ(outcome(translate_text(service_at(peer), " Guds nåd ", "sv", "es")), "ok:[es]  Guds nåd ");
  EXPECT_EQ(outcome(translate_text(service_at(peer), "hej", std::nullopt, "fa")), "ok:[fa] hej");
  auto calls = peer.calls();
  // The count has to hold before calls[0] and calls[1] are read, so a failure here ends the test.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].q, " Guds nåd ");
  EXPECT_EQ(calls[0].source, "sv");
  EXPECT_EQ(calls[0].target, "es");
  EXPECT_EQ(calls[0].format, "text");
  EXPECT_EQ(calls[0].api_key, std::nullopt);
  EXPECT_EQ(calls[0].authorization, std::nullopt);
  // A missing source is sent as "auto", not left out of the body.
  EXPECT_EQ(calls[1].source, "auto");
  const auto requests = peer.requests();
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/translate");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

// Blank input is a success with an empty text, not an error of Kind::Empty. The empty request list
// is the real proof, since a peer that was asked would also have answered.
TEST(TranslateText, BlankTextSendsNothing) {
  TranslationPeer peer;
  EXPECT_EQ(outcome(translate_text(service_at(peer), " \n\t\r\n ", "sv", "en")), "ok:");
  EXPECT_EQ(outcome(translate_text(service_at(peer), "", "sv", "en")), "ok:");
  EXPECT_TRUE(peer.requests().empty());
}

// The two places follow different rules: the header is sent whenever a key is stored, even an
// empty one, while the body takes the key only if something is left after trimming. A key of three
// spaces thus gives "Bearer " plus three spaces in the header and no "api_key" in the body.
TEST(TranslateText, KeyGoesUntrimmedInTheHeaderAndTrimmedInTheBody) {
  const struct {
    std::optional<std::string> key;
    std::optional<std::string> header;
    std::optional<std::string> body_key;
  } cases[] = {
      {" k 1 ", "Bearer  k 1 ", "k 1"},
      {"   ", "Bearer    ", std::nullopt},
      {"", "Bearer ", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.value_or("(none)"));
    TranslationPeer peer;
    // The call must succeed first; otherwise the recorded request below might not exist.
    ASSERT_TRUE(translate_text(service_at(peer, c.key), "hej", "sv", "en"));
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Both sides are optional, so a row without a key demands that the header is absent, not
    // merely empty.
    EXPECT_EQ(requests[0].header("Authorization"), c.header);
    EXPECT_EQ(peer.calls()[0].api_key, c.body_key);
    // Header order: Content-Type before Authorization.
    std::vector<std::string> names;
    for (const auto& [name, value] : requests[0].headers) {
      if (name == "Content-Type" || name == "Authorization") names.push_back(name);
    }
    // A row without a key leaves Content-Type as the only name collected, so the check holds there
    // as well.
    EXPECT_EQ(names.front(), "Content-Type");
  }
}

// The rows follow the order of the client's checks: a status that is no success ends the matter
// before the body is read as a translation, then come invalid UTF-8, a body the reader refuses, an
// "error" text, and last a missing or blank translation. That is why a 500 with a good translation
// in its body still fails, and why "error" wins over "translatedText".
TEST(TranslateText, EveryPeerAnswerHasItsOutcome) {
  const std::string big(kTranslateReplyLimit + 10, 'a');
  const struct {
    const char* name;
    std::string reply;
    std::string outcome;
  } cases[] = {
      {"translation kept untrimmed", translated_reply(" hi "), "ok: hi "},
      {"error beats the translation", json_reply(R"({"translatedText":"hi","error":"kvot slut"})"),
       "API-svar: kvot slut"},
      {"error alone", service_error_reply("unsupported language"), "API-svar: unsupported language"},
      {"empty translation", json_reply(R"({"translatedText":""})"), "API-svar: tjänsten gav ingen översättning"},
      {"blank translation", json_reply(R"({"translatedText":"  \n "})"), "API-svar: tjänsten gav ingen översättning"},
      {"neither member", json_reply(R"({"detectedLanguage":"sv"})"), "API-svar: tjänsten gav ingen översättning"},
      {"null translation", json_reply(R"({"translatedText":null})"), "API-svar: tjänsten gav ingen översättning"},
      {"not JSON", json_reply("<html>hej</html>"),
       "API-svar: tjänstens svar är ingen översättning: ett värde väntades (rad 1, kolumn 1)"},
      {"unfinished JSON", json_reply(R"({"translatedText":"hi")"),
       "API-svar: tjänstens svar är ingen översättning: texten tar slut mitt i JSON-värdet (rad 1, kolumn 22)"},
      {"wrong type", json_reply(R"({"translatedText":5})"),
       "API-svar: tjänstens svar är ingen översättning: ett värde har fel typ (rad 1, kolumn 19)"},
      {"an object for the translation", json_reply(R"({"translatedText":{"fa":"x"}})"),
       "API-svar: tjänstens svar är ingen översättning: ett värde har fel typ (rad 1, kolumn 18)"},
      {"a lone surrogate", json_reply(R"({"translatedText":"a\ud800"})"),
       "API-svar: tjänstens svar är ingen översättning: en \\u-kod i en text är ett halvt teckenpar (\\uD800–\\uDFFF "
       "utan sin andra halva) (rad 1, kolumn 27)"},
      // Invisible marks and a pile of marks on a letter go as the overrides do; real scripts stay.
      // A line or paragraph separator is a line break: a space in a one-line text, so no two
      // words are joined (the table of line breaks below).
      {"invisible marks", translated_reply("h\u200Fi\u200B\uFEFF!"), "ok:hi!"},
      {"a line separator between marks", translated_reply("h\u200Fi\u200B\u2028\uFEFFdu"), "ok:hi du"},
      {"a letter under 3,998 marks", translated_reply(zx::testing::piled_marks(3998)),
       "ok:" + zx::testing::piled_marks(8)},
      {"pointed Hebrew", translated_reply("בְּרֵאשִׁ֖ית"), "ok:בְּרֵאשִׁ֖ית"},
      {"status 500 whatever its body", http_reply(500, "Internal Server Error", R"({"translatedText":"hi"})"),
       "tjänsten svarade 500"},
      {"status 403 with the service's reason", http_reply(403, "Forbidden", R"({"error":"bad key"})"),
       "tjänsten svarade 403: bad key"},
      {"status 400 for one language", http_reply(400, "Bad Request", R"({"error":" fa is not supported "})"),
       "tjänsten svarade 400: fa is not supported"},
      {"status 429 without a body", http_reply(429, "Too Many Requests", ""), "tjänsten svarade 429"},
      {"status 502 with a page", http_reply(502, "Bad Gateway", "<html>bad gateway</html>"), "tjänsten svarade 502"},
      {"status 400 with a reason that is not text", http_reply(400, "Bad Request", R"({"error":{"code":1}})"),
       "tjänsten svarade 400"},
      {"not UTF-8", json_reply("{\"translatedText\":\"\xff\xfe\"}"), "API-svar: svaret är inte giltig UTF-8"},
      // What hides or turns text never reaches the captions; the line feed of a one-line text is
      // a space.
      {"hidden controls", translated_reply("h\u202Ei\u2067\n!\x07"), "ok:hi !"},
      {"nothing but hidden controls", translated_reply("\u202E\u2069"), "API-svar: tjänsten gav ingen översättning"},
      {"NUL", json_reply(R"({"translatedText":"a\u0000b"})"), "ok:ab"},
  };
  // In the hidden controls row the line feed becomes a space before the controls are dropped. In
  // the opposite order the separators that cleaning removes would vanish first and join the words
  // around them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own peer, which ends with the iteration, so the handler may hold the row
    // by reference.
    TranslationPeer peer([&](const TranslationCall&) -> std::optional<std::string> { return c.reply; });
    EXPECT_EQ(outcome(translate_text(service_at(peer), "hej", "sv", "en")), c.outcome);
  }
}

// A tab or a line break in a reply is a space between two words, never a join; a one-line text
// stays one line, a text of lines keeps its lines (each break one line feed).
TEST(TranslateText, TabsAndLineBreaksAreSpacesInAOneLineText) {
  // The same reply is read twice, because the client decides by the text it sent: without a line
  // feed in it, each break in the reply becomes a space.
  const struct {
    std::string name;
    std::string reply;
    std::string one_line;  // "hej"
    std::string of_lines;  // "hej\nhå"
  } cases[] = {
      {"CR LF and a tab", "CRLF\r\n\tTAB", "CRLF  TAB", "CRLF\n TAB"},
      {"a tab alone", "a\tb", "a b", "a b"},
      {"a line feed", "a\nb", "a b", "a\nb"},
      {"a carriage return", "a\rb", "a b", "a\nb"},
      {"two line feeds", "a\n\nb", "a  b", "a\n\nb"},
      {"vertical tab and form feed", "a\vb\fc", "a b c", "a b c"},
      {"NEL and the separators", "a\u0085b\u2028c\u2029d", "a b c d", "a\nb\nc\nd"},
      {"Persian words", "سلام\tدوست", "سلام دوست", "سلام دوست"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TranslationPeer peer(
        [&](const TranslationCall&) -> std::optional<std::string> { return translated_reply(c.reply); });
    // In the first row CR LF counts as one break and the tab as one space. That gives two spaces
    // here, and a line feed followed by a space in the call below.
    EXPECT_EQ(outcome(translate_text(service_at(peer), "hej", "sv", "en")), "ok:" + c.one_line);
    EXPECT_EQ(outcome(translate_text(service_at(peer), "hej\nhå", "sv", "en")), "ok:" + c.of_lines);
  }
}

// A translation is text from outside like any other: capped in characters (not bytes), counted
// after its hidden controls are gone; a cut one ends with the mark, so the reader sees it is cut.
TEST(TranslateText, ATranslationIsCappedInCharacters) {
  // Repeats a whole piece, so a piece of two characters gives twice as many characters as the
  // count says.
  const auto repeated = [](std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
  };
  const std::string cut_mark(kCutMark);
  // The mark counts toward the cap of 4000, so a cut text keeps 3999 characters of its own. With
  // "a\n" repeated 4000 times that is 1999 pairs (3998 characters) and one more "a", then the
  // mark. In the row with controls 8000 characters shrink to exactly 4000 once cleaned, so nothing
  // is cut and no mark is added.
  const struct {
    std::string name;
    std::string translation;
    std::string kept;
  } cases[] = {
      {"at the cap", repeated("a", kLongestTranslation), repeated("a", kLongestTranslation)},
      {"one past it", repeated("a", kLongestTranslation + 1), repeated("a", kLongestTranslation - 1) + cut_mark},
      {"half a million characters", repeated("a", 500'000), repeated("a", kLongestTranslation - 1) + cut_mark},
      {"Persian letters, two bytes each", repeated("ف", kLongestTranslation + 5),
       repeated("ف", kLongestTranslation - 1) + cut_mark},
      {"controls do not count", repeated("a\u202E", kLongestTranslation), repeated("a", kLongestTranslation)},
      {"line feeds count and stay", repeated("a\n", kLongestTranslation),
       repeated("a\n", kLongestTranslation / 2 - 1) + "a" + cut_mark},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cut is noticed by cleaning to one character past the cap and then to the cap itself:
    // only a text that was too long gives two different sizes.
    EXPECT_EQ(cut_translation(c.translation), c.kept);
  }
  // Through the service: a reply of half a million characters becomes a line of the cap.
  TranslationPeer peer(
      [&](const TranslationCall&) -> std::optional<std::string> { return translated_reply(repeated("ö", 500'000)); });
  // In UTF-8 this text takes 1,000,000 bytes, below the reply limit of 1,048,576, so it is the
  // character cap that shortens it and not the size limit that refuses it.
  const auto text = translate_text(service_at(peer), "hej", "sv", "en");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, repeated("ö", kLongestTranslation - 1) + cut_mark);
}

TEST(TranslateText, ALongReasonIsCutAtACharacterBoundary) {
  std::string long_reason = "x";
  for (int i = 0; i < 200; ++i) long_reason += "ö";  // two bytes each: the cut falls inside one
  TranslationPeer peer([&](const TranslationCall&) -> std::optional<std::string> {
    return http_reply(413, "Payload Too Large", nlohmann::json{{"error", long_reason}}.dump());
  });
  // The reason is 401 bytes: the "x" at 0, then each ö on an odd byte and the even one after it.
  // Byte 300 is thus the second half of an ö, and the cut steps back to 299, which keeps the "x"
  // and 149 whole ö.
  const auto text = outcome(translate_text(service_at(peer), "hej", "sv", "en"));
  EXPECT_TRUE(text.starts_with("tjänsten svarade 413: xöö")) << text;
  EXPECT_TRUE(text.ends_with("ö…")) << text;
  // The bound is in bytes: 23 for the status text, 299 for the kept reason and 3 for the ellipsis
  // make 325.
  EXPECT_LT(text.size(), 400u);
}

// Only a service that gives no answer at all (no connection, the whole call timed out) says
// anything of the service as a whole; every answer, whatever it is, is about its own call.
TEST(TranslateText, OnlyNoAnswerIsToldFromAnAnswer) {
  std::string gone_url;
  {
    // The peer lives only in this block. Its address outlives it, and nothing answers there when
    // the table runs.
    TranslationPeer gone;
    gone_url = gone.url();
  }
  // The last row is the one where kind and no_answer part ways: the headers promise 400 bytes and
  // fewer arrive, so the failure is Network, yet the service did answer. Code that asks about the
  // service as a whole must therefore use is_no_answer and not the kind.
  const struct {
    const char* name;
    std::optional<std::string> reply;  // none: the service is gone (no connection)
    bool no_answer;
    FetchError::Kind kind;
  } cases[] = {
      {"no connection", std::nullopt, true, FetchError::Kind::Network},
      {"status 500", http_reply(500, "Internal Server Error", "{}"), false, FetchError::Kind::Refused},
      {"status 503", http_reply(503, "Service Unavailable", ""), false, FetchError::Kind::Refused},
      {"status 400", http_reply(400, "Bad Request", R"({"error":"fa is not supported"})"), false, FetchError::Kind::Refused},
      {"status 413", http_reply(413, "Payload Too Large", ""), false, FetchError::Kind::Refused},
      {"status 429", http_reply(429, "Too Many Requests", ""), false, FetchError::Kind::Refused},
      {"the service's error", service_error_reply("unsupported language"), false, FetchError::Kind::BadResponse},
      {"not JSON", json_reply("<html>hej</html>"), false, FetchError::Kind::BadResponse},
      {"oversized", json_reply(std::string(kTranslateReplyLimit + 1, ' ')), false, FetchError::Kind::BadResponse},
      {"reset mid-reply", "HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n{\"translatedText\":\"ha", false,
       FetchError::Kind::Network},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer is optional so that the row without a reply starts none and calls the dead address
    // instead.
    std::optional<TranslationPeer> peer;
    if (c.reply) peer.emplace([&](const TranslationCall&) -> std::optional<std::string> { return c.reply; });
    const auto result = translate_text({peer ? peer->url() : gone_url, std::nullopt}, "hej", "sv", "en");
    // The result must be an error before result.error() is read in the checks below.
    ASSERT_FALSE(result);
    EXPECT_EQ(is_no_answer(result.error()), c.no_answer);
    EXPECT_EQ(result.error().kind, c.kind);
    // "nätverk: " only for the network.
    EXPECT_EQ(display_text(result.error()).starts_with("nätverk: "), c.kind == FetchError::Kind::Network);
  }
  // A time-out.
  TranslationPeer silent([](const TranslationCall&) -> std::optional<std::string> { return std::nullopt; });
  // A short limit keeps the test from waiting out the default of 15 seconds. It also caps the time
  // allowed for connecting.
  const auto result = translate_text(service_at(silent), "hej", "sv", "en", std::chrono::milliseconds(200));
  ASSERT_FALSE(result);
  EXPECT_TRUE(is_no_answer(result.error()));
}

// A 429 and a 503 alike: the service says when to come back.
TEST(TranslateText, A429OrA503TellsHowLongToWait) {
  const struct {
    std::string extra_headers;
    std::optional<std::chrono::seconds> retry_after;
  } cases[] = {
      {"Retry-After: 7\r\n", std::chrono::seconds(7)},
      {"retry-after:  120 \r\n", std::chrono::seconds(120)},
      {"Retry-After: Wed, 21 Oct 2015 07:28:00 GMT\r\n", std::chrono::seconds(0)},  // a date passed: at once
      {"Retry-After: 12345678901\r\n", std::chrono::seconds(999'999'999)},
      {"Retry-After: Wed, 21 Oct 2015 07:28:00 CET\r\n", std::nullopt},
      {"Retry-After: 1.5\r\n", std::nullopt},
      {"Retry-After: -3\r\n", std::nullopt},
      {"", std::nullopt},
  };
  // Both statuses go through all the rows, since the client reads the header for whatever status
  // it refuses.
  for (const int status : {429, 503}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(status) + " " + c.extra_headers);
      TranslationPeer peer([&](const TranslationCall&) -> std::optional<std::string> {
        return http_reply(status, "Busy", R"({"error":"slow down"})", c.extra_headers);
      });
      const auto result = translate_text(service_at(peer), "hej", "sv", "en");
      ASSERT_FALSE(result);
      // The text is the same in every row: the wait is told only in retry_after, never in the
      // message.
      EXPECT_EQ(display_text(result.error()), "tjänsten svarade " + std::to_string(status) + ": slow down");
      EXPECT_EQ(result.error().retry_after, c.retry_after);
    }
  }
}

// A date ahead counts the seconds from now until then, in each form an HTTP date takes.
TEST(TranslateText, ARetryAfterDateIsTheTimeUntilThen) {
  // The list starts at Thursday because day 0 of Unix time, 1 January 1970, was one. Whole days
  // since then modulo 7 is thus the index: day 0 gives "Thu" and day 6 "Wed".
  static constexpr std::array<const char*, 7> kDays{"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Ten minutes ahead leaves ample room for a slow run before the date would pass and the wait
  // become 0.
  const std::int64_t then = zx::read_unix_seconds() + 600;
  const auto t = zx::utc_from_unix(then);
  char fixdate[64];
  // This form has a zero-padded day, the year before the time and "GMT" at the end. The months of
  // utc_from_unix count from 1, hence the minus one for the array.
  std::snprintf(fixdate, sizeof fixdate, "%s, %02u %s %04lld %02u:%02u:%02u GMT", kDays[(then / 86400) % 7], t.day,
                kMonths[t.month - 1], static_cast<long long>(t.year), t.hour, t.minute, t.second);
  char asctime[64];
  // The asctime form pads the day with a space instead of a zero, puts the year last and names no
  // zone, though it too is read as UTC.
  std::snprintf(asctime, sizeof asctime, "%s %s %2u %02u:%02u:%02u %04lld", kDays[(then / 86400) % 7],
                kMonths[t.month - 1], t.day, t.hour, t.minute, t.second, static_cast<long long>(t.year));
  for (const auto& form : {std::pair{429, std::string(fixdate)}, std::pair{429, std::string(asctime)},
                           std::pair{503, std::string(fixdate)}}) {
    const int status = form.first;
    const std::string& date = form.second;
    SCOPED_TRACE(std::to_string(status) + " " + date);
    TranslationPeer peer([&](const TranslationCall&) -> std::optional<std::string> {
      return http_reply(status, "Busy", "", "Retry-After: " + date + "\r\n");
    });
    const auto result = translate_text(service_at(peer), "hej", "sv", "en");
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().retry_after);
    // The clock moves on between the date's making and its reading: a few seconds either way.
    EXPECT_GE(result.error().retry_after->count(), 590);
    // The client subtracts its own later reading of the clock from the date, so the result can
    // fall below 600 as time passes but should not rise above it.
    EXPECT_LE(result.error().retry_after->count(), 600);
  }
}

TEST(TranslateText, OversizedReplyIsABadResponse) {
  // The body is well-formed and holds a translation, so its size is the only thing that can make
  // it fail: the JSON around the letters puts it 21 bytes over the limit.
  const std::string body = R"({"translatedText":")" + std::string(kTranslateReplyLimit, 'a') + "\"}";
  TranslationPeer peer([&](const TranslationCall&) -> std::optional<std::string> { return json_reply(body); });
  auto result = translate_text(service_at(peer), "hej", "sv", "en");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, FetchError::Kind::BadResponse);
  // Too large a reply is still an answer, so it must not count against the service as a whole.
  EXPECT_FALSE(is_no_answer(result.error()));
}

// A handler that returns nullopt leaves the request without a reply, so only the client's own time
// limit ends the call.
TEST(TranslateText, SilenceEndsAtTheTimeOut) {
  TranslationPeer peer([](const TranslationCall&) -> std::optional<std::string> { return std::nullopt; });
  auto result = translate_text(service_at(peer), "hej", "sv", "en", std::chrono::milliseconds(200));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, FetchError::Kind::Network);
}

TEST(TranslateText, RefusedConnectionIsANetworkFailure) {
  std::string url;
  {
    // The peer is created only to obtain an address, and is destroyed before the call is made.
    TranslationPeer gone;
    url = gone.url();
  }
  auto result = translate_text({url, std::nullopt}, "hej", "sv", "en");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, FetchError::Kind::Network);
}

TEST(TranslateText, NoErrorTextCarriesTheKeyOrTheAddress) {
  const std::string key = "hemlig-nyckel-123";
  // The key is planted where a careless message would pick it up: in refusal bodies that are not
  // JSON, of which only the status is told, and in a 200 reply the reader rejects, whose error
  // names a position instead of quoting the text.
  const std::vector<std::string> replies = {
      http_reply(401, "Unauthorized", "wrong key " + key), json_reply("nonsense " + key),
      service_error_reply("fel"), http_reply(500, "x", key)};
  for (const auto& reply : replies) {
    TranslationPeer peer([&](const TranslationCall&) -> std::optional<std::string> { return reply; });
    auto result = translate_text(service_at(peer, key), "hej", "sv", "en");
    ASSERT_FALSE(result);
    EXPECT_THAT(display_text(result.error()), Not(HasSubstr(key)));
    EXPECT_THAT(display_text(result.error()), Not(HasSubstr("127.0.0.1")));
  }
  // Here the key is in the address as well as in the header, so the text of a failed transfer must
  // repeat neither.
  auto timed_out = translate_text({"http://127.0.0.1:1/?key=" + key, key}, "hej", "sv", "en");
  ASSERT_FALSE(timed_out);
  EXPECT_THAT(display_text(timed_out.error()), Not(HasSubstr(key)));
}

}  // namespace
}  // namespace zx::translation
