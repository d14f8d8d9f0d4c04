/*
 * Runs Translator against a scripted backend, and ServiceTranslator against a peer on the loopback
 * interface, comparing whole caption lines, counters, recorded batches and recorded pauses. A test
 * queues one scripted reply per expected backend call; once the queue is empty the demo backend
 * answers, so a line starting with "[demo" shows that a later attempt got through. The injected
 * sleep only records its argument, which lets the retry tests check pauses without waiting for
 * them. Expected lines are built by a helper whose segment id must match the one the segment
 * helper gives by default.
 */
#include "translation/translator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "core/testing/translation_peer.h"

namespace zx::translation {
namespace {

using testing::http_reply;
using testing::json_reply;
using testing::service_error_reply;
using testing::TranslationCall;
using testing::TranslationPeer;
using testing::translated_reply;

// The default language "sv" is the one supported source, and the default id 7 is the number `line`
// writes into each expected caption. A test that passes another id can't compare with `line` as it
// stands.
Segment segment(std::string text, std::string lang = "sv", std::uint64_t id = 7) {
  Segment s;
  s.id = id;
  s.text = std::move(text);
  s.lang = std::move(lang);
  s.is_final = true;
  return s;
}

// A backend that answers from a script, one entry per call, and records what it was asked.
class ScriptedBackend final : public TranslationBackend {
 public:
  using Reply = std::function<std::vector<TranslateOutcome>(const std::vector<std::string>&, std::string_view)>;
  // An empty script makes this a recording demo backend, which is what the tests use when only the
  // outgoing texts matter.
  explicit ScriptedBackend(std::deque<Reply> script) : script_(std::move(script)) {}
  std::vector<TranslateOutcome> translate_batch(const std::vector<std::string>& texts, std::string_view source,
                                                std::string_view target) override {
    // Recorded before any reply runs, so a failed attempt counts as a call too and `calls.size()`
    // equals the number of attempts.
    calls.push_back(texts);
    sources.emplace_back(source);
    if (script_.empty()) return DemoTranslator().translate_batch(texts, source, target);
    // The reply is moved out before `pop_front` destroys its slot; calling it through a reference
    // to the front afterwards would use a dead object.
    Reply reply = std::move(script_.front());
    script_.pop_front();
    return reply(texts, target);
  }
  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> sources;

 private:
  std::deque<Reply> script_;
};

// Applies one function to each text, so the reply has as many results as the batch has texts.
// Scripts that need a list of the wrong length write the Reply by hand instead.
ScriptedBackend::Reply answer(std::function<TranslateOutcome(const std::string&)> each) {
  return [each](const std::vector<std::string>& texts, std::string_view) {
    std::vector<TranslateOutcome> out;
    for (const auto& text : texts) out.push_back(each(text));
    return out;
  };
}
TranslateOutcome network_error(const std::string&) { return fail(FetchError{FetchError::Kind::Network, "nere"}); }

// Members are built in the order they are declared, so `backend` exists before it is handed to
// `translator`, and `pauses` before the sleep function can write to it. That function holds
// `this`; the harness can't be copied or moved because Translator can't, so the pointer stays
// valid.
struct Harness {
  explicit Harness(std::deque<ScriptedBackend::Reply> script = {}, TranslatorConfig config = {},
                   std::vector<bibles::BibleModule> bibles = {}, std::map<std::string, GlossaryFile> glossaries = {})
      : backend(std::make_shared<ScriptedBackend>(std::move(script))),
        translator(config, backend, std::move(bibles), std::move(glossaries),
                   [this](std::chrono::milliseconds pause) { pauses.push_back(pause); }) {}
  std::shared_ptr<ScriptedBackend> backend;
  std::vector<std::chrono::milliseconds> pauses;
  Translator translator;
};

// For a fallback line pass `source_lang` and `untranslated` together, and give `rtl` the direction
// of the source text: the line then shows the original words, not the target language.
CaptionLine line(std::string lang, std::string text, bool rtl, std::vector<std::string> refs = {},
                 std::optional<std::string> source_lang = std::nullopt, bool untranslated = false) {
  CaptionLine l;
  l.lang = std::move(lang);
  l.text = std::move(text);
  l.unresolved_refs = std::move(refs);
  l.source_lang = std::move(source_lang);
  l.segment_id = 7;
  l.rtl = rtl;
  l.untranslated = untranslated;
  return l;
}

TEST(Translator, DemoBackendLines) {
  Translator translator(TranslatorConfig{});
  EXPECT_EQ(translator.translate(segment(" Välkomna "), "ar"), line("ar", "[demo ar] Välkomna", true));
  EXPECT_EQ(translator.translate(segment("Välkomna"), "es"), line("es", "[demo es] Välkomna", false));
  // A reference alone is never sent; with no bibles it stays as spoken and is listed.
  EXPECT_EQ(translator.translate(segment("Johannes 3:16."), "fa"),
            line("fa", "Johannes 3:16.", true, {"Johannes 3:16"}));
  // Even with no bibles a reference travels as a placeholder. Here the backend sees text around
  // it, so the call is made, and the spoken form is put back in its place.
  EXPECT_EQ(translator.translate(segment("Läs Johannes 3:16 nu"), "es"),
            line("es", "[demo es] Läs Johannes 3:16 nu", false, {"Johannes 3:16"}));
  // Four lines but three requests: the reference on its own was answered locally. An unresolved
  // reference is not an untranslated line, so that counter stays at 0.
  EXPECT_EQ(translator.stats(), (TranslatorStats{3, 3, 0, 0, 0, 0}));
}

TEST(Translator, LinesThatAreNotTranslated) {
  Harness h;
  // The target is right-to-left, yet `rtl` is false because the line shows English text. The
  // Arabic segment below is the reverse: a left-to-right target with `rtl` true.
  EXPECT_EQ(h.translator.translate(segment("Hello there", "en"), "fa"),
            line("fa", "Hello there", false, {}, "en", true));
  EXPECT_EQ(h.translator.translate(segment("Hej", "sv"), "en"), line("en", "Hej", false, {}, "sv", true));
  EXPECT_EQ(h.translator.translate(segment("مرحبا", "ar"), "es"), line("es", "مرحبا", true, {}, "ar", true));
  // Blank text gives an empty line that is not marked untranslated and takes its direction from
  // the target. The next check uses an unsupported source language, which shows that blankness is
  // decided before the language pair.
  EXPECT_EQ(h.translator.translate(segment(" \n "), "fa"), line("fa", "", true));
  EXPECT_EQ(h.translator.translate(segment("", "en"), "es"), line("es", "", false));
  // Five lines were asked for; the two blank ones don't count.
  EXPECT_EQ(h.translator.stats().untranslated, 3u);
  EXPECT_TRUE(h.backend->calls.empty());
}

TEST(Translator, CachesByProtectedTextAndTarget) {
  Harness h;
  h.translator.translate(segment("Guds nåd"), "fa");
  // The spaces are trimmed before the cache is consulted, so this is a hit. The same words for
  // "ar" are a miss, which leaves two backend calls for three lines.
  h.translator.translate(segment(" Guds nåd "), "fa");
  h.translator.translate(segment("Guds nåd"), "ar");
  EXPECT_EQ(h.backend->calls.size(), 2u);
  EXPECT_EQ(h.translator.stats().cache_hits, 1u);
  EXPECT_EQ(h.backend->sources, (std::vector<std::string>{"sv", "sv"}));
}

TEST(Translator, FailuresAreRetriedWithGrowingPausesAndNeverCached) {
  Harness h({answer(network_error), answer(network_error), answer(network_error)});
  EXPECT_EQ(h.translator.translate(segment("Guds nåd"), "fa"), line("fa", "Guds nåd", false, {}, "sv", true));
  // Three attempts have two pauses between them: 250 ms, then 250 × 2 = 500 ms. There is none
  // after the last failure, since nothing follows it.
  EXPECT_EQ(h.pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250), std::chrono::milliseconds(500)}));
  // In field order: 3 requests, 3 texts sent, 0 cache hits, 2 retries, 1 untranslated line, 0
  // placeholder failures. The retries are counted per attempt, the untranslated line once.
  EXPECT_EQ(h.translator.stats(), (TranslatorStats{3, 3, 0, 2, 1, 0}));
  // The next time the text goes to the backend again (the demo answers now).
  EXPECT_EQ(h.translator.translate(segment("Guds nåd"), "fa"), line("fa", "[demo fa] Guds nåd", true));
}

// A refusal that says when to come back (a 429's or a 503's Retry-After) is waited for at least
// that long; one that asks for more than the longest pause is not asked again this time.
TEST(Translator, ARetryAfterIsHonoured) {
  const auto busy = [](std::chrono::seconds retry_after) {
    return answer([retry_after](const std::string&) -> TranslateOutcome {
      return fail(FetchError{FetchError::Kind::Refused, "tjänsten svarade 503", 503, false, retry_after});
    });
  };
  {
    Harness h({busy(std::chrono::seconds(1)), busy(std::chrono::seconds(1))});
    EXPECT_EQ(h.translator.translate(segment("Guds nåd"), "fa"), line("fa", "[demo fa] Guds nåd", true));
    // The longer of the two waits wins: 1 s exceeds both the 250 ms and the 500 ms the backoff
    // would have given, so both pauses are 1 s.
    EXPECT_EQ(h.pauses, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1), std::chrono::seconds(1)}));
  }
  {
    // 60 s is above the `max_delay` of 4 s, so the attempts stop after the first call with no
    // pause at all, although two were left.
    Harness h({busy(std::chrono::seconds(60))});
    EXPECT_EQ(h.translator.translate(segment("Guds nåd"), "fa"), line("fa", "Guds nåd", false, {}, "sv", true));
    EXPECT_TRUE(h.pauses.empty());
    EXPECT_EQ(h.backend->calls.size(), 1u);
  }
}

TEST(Translator, BlankAnswersAndShortListsCountAsFailures) {
  {
    Harness h({answer([](const std::string&) -> TranslateOutcome { return std::string("  "); }),
               answer([](const std::string&) -> TranslateOutcome { return std::string(""); }),
               answer([](const std::string&) -> TranslateOutcome { return std::string("\n"); })});
    auto results = h.translator.translate_batch_with_retries({"a"}, "fa");
    ASSERT_EQ(results.size(), 1u);
    // An answer that is empty or only whitespace is turned into an error and retried; the last
    // attempt's error is what the caller gets.
    EXPECT_EQ(results[0].error(), (FetchError{FetchError::Kind::BadResponse, "tomt svar"}));
  }
  {
    auto none = [](const std::vector<std::string>&, std::string_view) { return std::vector<TranslateOutcome>{}; };
    Harness h({none, none, none});
    auto results = h.translator.translate_batch_with_retries({"a", "b"}, "fa");
    for (const auto& r : results) EXPECT_EQ(r.error(), (FetchError{FetchError::Kind::BadResponse, "för få svar"}));
    // Two texts in each of three attempts: a missing result is retried like a failed one, and each
    // resend counts again.
    EXPECT_EQ(h.translator.stats().texts_sent, 6u);
  }
  {
    // Only the failed texts are sent again; Empty is final.
    Harness h({answer([](const std::string& t) -> TranslateOutcome {
                 if (t == "b") return fail(FetchError{FetchError::Kind::BadResponse, "x"});
                 if (t == "c") return fail(FetchError{FetchError::Kind::Empty, ""});
                 return "ok " + t;
               })});
    auto results = h.translator.translate_batch_with_retries({"a", "b", "c"}, "fa");
    EXPECT_EQ(*results[0], "ok a");
    EXPECT_EQ(*results[1], "[demo fa] b");
    EXPECT_EQ(results[2].error().kind, FetchError::Kind::Empty);
    // The second batch holds "b" alone, yet its answer must land in slot 1 of the results. Sending
    // fewer texts therefore needs a mapping back to the original positions.
    EXPECT_EQ(h.backend->calls, (std::vector<std::vector<std::string>>{{"a", "b", "c"}, {"b"}}));
  }
  {
    TranslatorConfig zero;
    // Zero attempts still means one call; otherwise there would be neither an answer nor an error
    // to return.
    zero.max_attempts = 0;
    Harness h({answer(network_error)}, zero);
    auto results = h.translator.translate_batch_with_retries({"a"}, "fa");
    EXPECT_EQ(results[0].error(), (FetchError{FetchError::Kind::Network, "nere"}));
    EXPECT_EQ(h.backend->calls.size(), 1u);
  }
}

TEST(Translator, RetryDelay) {
  TranslatorConfig demo;
  std::vector<long> pauses;
  for (std::uint32_t a = 1; a <= 8; ++a) pauses.push_back(retry_delay(demo, a).count());
  // Attempt 6 reaches the cap exactly, 250 × 2^4 = 4000; attempt 7 would be 8000 and is held at
  // 4000. Attempt 1 gives the base delay as well.
  EXPECT_EQ(pauses, (std::vector<long>{250, 250, 500, 1000, 2000, 4000, 4000, 4000}));
  TranslatorConfig flat = demo;
  flat.backoff_factor = 0;
  EXPECT_EQ(retry_delay(flat, 6).count(), 250);
  TranslatorConfig huge = demo;
  huge.backoff_factor = 4'000'000'000u;
  huge.max_delay = std::chrono::milliseconds(std::chrono::milliseconds::max());
  EXPECT_EQ(retry_delay(huge, 3).count(), 250LL * 4'000'000'000LL);
  // The squared factor is 1.6 × 10^19, which the growth does not reach: it stops at 4,294,967,295,
  // the largest 32-bit value, before it is multiplied by the base.
  EXPECT_EQ(retry_delay(huge, 4).count(), 250LL * 4'294'967'295LL);
  huge.base_delay = std::chrono::milliseconds(std::chrono::milliseconds::max() / 2);
  // Half the largest duration times the saturated growth would overflow a signed count, so the
  // product stops at the maximum. With a normal `max_delay`, as below, the cap then applies.
  EXPECT_EQ(retry_delay(huge, 30), std::chrono::milliseconds::max());
  huge.max_delay = std::chrono::milliseconds(4000);
  EXPECT_EQ(retry_delay(huge, 30).count(), 4000);
}

// Holds only two verses, so John 3:16 and Romans 8:28 resolve while any other reference, such as 1
// Kor 1:1, ends up in `unresolved_refs`.
bibles::BibleModule persian_bible() {
  bibles::BibleModule module;
  module.id = "fa";
  module.lang = "fa";
  module.verses = {{"john", 3, 16, "زیرا خدا"}, {"rom", 8, 28, "و می‌دانیم"}};
  return module;
}

// "tro" is not reviewed, so with the default configuration it stays in the text as an ordinary
// word.
GlossaryFile persian_glossary() {
  return GlossaryFile{"fa", {{"nåd", "فیض", true}, {"Guds rike", "ملکوت خدا", true}, {"tro", "ایمان", false}}};
}

TEST(Translator, ProtectsReferencesAndGlossaryTerms) {
  Harness h({}, {}, {persian_bible()}, {{"fa", persian_glossary()}});
  const ProtectedText p = h.translator.protect_text("Guds rike och nåd, Johannes 3:16 och 1 Kor 1:1 i tro", "fa");
  // Tokens are numbered by position in the text, with glossary terms and references sharing one
  // sequence. The unresolved 1 Kor 1:1 takes a token too, so the backend can't alter it.
  EXPECT_EQ(p.text, "ZQ0Q och ZQ1Q, ZQ2Q och ZQ3Q i tro");
  EXPECT_EQ(p.placeholders, (std::vector<Placeholder>{{"ZQ0Q", "ملکوت خدا"},
                                                      {"ZQ1Q", "فیض"},
                                                      {"ZQ2Q", "Johannes 3:16 «زیرا خدا»"},
                                                      {"ZQ3Q", "1 Kor 1:1"}}));
  EXPECT_EQ(p.unresolved_refs, (std::vector<std::string>{"1 Kor 1:1"}));
  EXPECT_EQ(h.translator.translate(segment("Guds rike och nåd, Johannes 3:16 och 1 Kor 1:1 i tro"), "fa"),
            line("fa", "[demo fa] ملکوت خدا och فیض, Johannes 3:16 «زیرا خدا» och 1 Kor 1:1 i tro", true, {"1 Kor 1:1"}));
  EXPECT_EQ(h.backend->calls.back(), (std::vector<std::string>{"ZQ0Q och ZQ1Q, ZQ2Q och ZQ3Q i tro"}));
  // Only protected pieces and punctuation: nothing is sent.
  EXPECT_EQ(h.translator.translate(segment("Rom 8:28, nåd!"), "fa"), line("fa", "Rom 8:28 «و می‌دانیم», فیض!", true));
  // The count is still 1 from the previous line: what remains of "ZQ0Q, ZQ1Q!" has no letter or
  // digit to translate.
  EXPECT_EQ(h.backend->calls.size(), 1u);
  // Another target has no glossary and no bible: the terms go to the backend as they are.
  EXPECT_EQ(h.translator.protect_text("nåd Rom 8:28", "ar").text, "nåd ZQ0Q");
}

TEST(Translator, ALostOrRepeatedPlaceholderRetranslatesThePlainText) {
  // Three ways to break the three tokens: all missing, all doubled, and one doubled while the
  // others are missing.
  const std::vector<std::function<std::string(const std::string&)>> breakers = {
      [](const std::string&) { return std::string("utan platshållare"); },
      [](const std::string& t) { return t + " " + t; },
      [](const std::string&) { return std::string("ZQ0Q ZQ0Q"); },
  };
  for (const auto& breaker : breakers) {
    Harness h({answer([&](const std::string& t) -> TranslateOutcome { return breaker(t); })}, {}, {persian_bible()},
              {{"fa", persian_glossary()}});
    // The second request carries the plain text, so the verses are not inserted and both
    // references are listed as unresolved, although the bible holds them.
    EXPECT_EQ(h.translator.translate(segment("nåd och Johannes 3:16 och Rom 8:28"), "fa"),
              line("fa", "[demo fa] nåd och Johannes 3:16 och Rom 8:28", true, {"Johannes 3:16", "Rom 8:28"}));
    EXPECT_EQ(h.translator.stats().placeholder_failures, 1u);
    EXPECT_EQ(h.backend->calls.back(), (std::vector<std::string>{"nåd och Johannes 3:16 och Rom 8:28"}));
  }
  // When the plain text fails as well, the line is untranslated.
  Harness h({answer([](const std::string&) -> TranslateOutcome { return std::string("x"); }), answer(network_error),
             answer(network_error), answer(network_error)},
            {}, {}, {{"fa", persian_glossary()}});
  // The first answer drops ZQ0Q, and the plain text then gets its own full set of three attempts,
  // which is why the script needs four entries. The fallback shows the original "nåd", not the
  // glossary's word.
  EXPECT_EQ(h.translator.translate(segment("nåd idag"), "fa"), line("fa", "nåd idag", false, {}, "sv", true));
  EXPECT_EQ(h.translator.stats().untranslated, 1u);
}

TEST(Translator, ReplacementsHoldingATokenAreNotReplacedAgain) {
  // The first replacement looks like the second token. Replacing token after token would turn
  // "ZQ1Q och ZQ1Q" into "B och B"; the tokens must be located in the translation before any
  // replacement is put in.
  GlossaryFile tricky{"fa", {{"a", "ZQ1Q", true}, {"b", "B", true}}};
  Harness h({}, {}, {}, {{"fa", tricky}});
  EXPECT_EQ(h.translator.translate(segment("a och b"), "fa"), line("fa", "[demo fa] ZQ1Q och B", true));
}

TEST(ServiceTranslator, LoopbackPeerFailuresEachGiveAnUntranslatedLine) {
  const struct {
    const char* name;
    std::function<std::optional<std::string>(const TranslationCall&)> answer;
    std::string text;
  } cases[] = {
      {"translation", [](const TranslationCall& c) { return translated_reply("<" + c.q + ">"); }, "<Guds nåd>"},
      {"service error", [](const TranslationCall&) { return service_error_reply("kvot"); }, "Guds nåd"},
      {"status 503", [](const TranslationCall&) { return http_reply(503, "Unavailable", ""); }, "Guds nåd"},
      {"status 400", [](const TranslationCall&) { return http_reply(400, "Bad Request", "{}"); }, "Guds nåd"},
      {"malformed", [](const TranslationCall&) { return json_reply("{\"translatedText\":"); }, "Guds nåd"},
      {"blank", [](const TranslationCall&) { return translated_reply("   "); }, "Guds nåd"},
      {"silent", [](const TranslationCall&) { return std::nullopt; }, "Guds nåd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TranslationPeer peer(c.answer);
    std::vector<std::chrono::milliseconds> pauses;
    // The 300 ms timeout bounds each attempt in the case where the peer gives no reply.
    Translator translator({}, std::make_shared<ServiceTranslator>(TranslationService{peer.url(), "k"}, std::chrono::milliseconds(300)),
                          {}, {}, [&](std::chrono::milliseconds p) { pauses.push_back(p); });
    const CaptionLine result = translator.translate(segment("Guds nåd"), "es");
    EXPECT_EQ(result.text, c.text);
    // The expectations hang on this name, so renaming the first case would make the test expect a
    // failure from it.
    const bool ok = std::string(c.name) == "translation";
    EXPECT_EQ(result.untranslated, !ok);
    // Each kind of failure here is attempted three times, the 400 status included.
    EXPECT_EQ(peer.requests().size(), ok ? 1u : 3u);
    EXPECT_EQ(pauses.size(), ok ? 0u : 2u);
  }
}

TEST(ServiceTranslator, DroppedOrDoubledPlaceholdersFromThePeer) {
  for (const bool doubled : {false, true}) {
    TranslationPeer peer([&](const TranslationCall& c) {
      if (c.q.find("ZQ0Q") == std::string::npos) return translated_reply("«" + c.q + "»");
      // Doubling gives ZQ0Q twice and "inget" has none; both must lead to a second request without
      // tokens, which the branch above answers.
      return translated_reply(doubled ? c.q + c.q : std::string("inget"));
    });
    Translator translator({}, std::make_shared<ServiceTranslator>(TranslationService{peer.url(), std::nullopt}), {}, {},
                          [](std::chrono::milliseconds) {});
    EXPECT_EQ(translator.translate(segment("Läs Johannes 3:16"), "es"),
              line("es", "«Läs Johannes 3:16»", false, {"Johannes 3:16"}));
    EXPECT_EQ(translator.stats().placeholder_failures, 1u);
  }
}

TEST(PlaceholderHelpers, TokensAndTextOutsideThem) {
  EXPECT_EQ(placeholder_token(0), "ZQ0Q");
  EXPECT_EQ(placeholder_token(12), "ZQ12Q");
  const std::vector<Placeholder> two = {{"ZQ0Q", "a"}, {"ZQ1Q", "b"}};
  EXPECT_FALSE(has_text_outside_placeholders("ZQ0Q, ZQ1Q!", two));
  EXPECT_FALSE(has_text_outside_placeholders(" «ZQ0Q» ", two));
  EXPECT_TRUE(has_text_outside_placeholders("ZQ0Q och", two));
  EXPECT_TRUE(has_text_outside_placeholders("ZQ0Q 3", two));
  EXPECT_TRUE(has_text_outside_placeholders("ZQ0Q ٣", two));
  EXPECT_TRUE(has_text_outside_placeholders("ZQ0Q ä", two));
  // ZQ2Q is not in the list, so its characters count as ordinary text. Only known tokens are taken
  // out.
  EXPECT_TRUE(has_text_outside_placeholders("ZQ2Q", two));
  EXPECT_TRUE(is_supported_pair("sv", "fa"));
  EXPECT_FALSE(is_supported_pair("sv", "FA"));
  EXPECT_FALSE(is_supported_pair("SV", "es"));
  EXPECT_FALSE(is_supported_pair("sv", "en"));
}

}  // namespace
}  // namespace zx::translation
