#include "http/operator_token.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>

#include "core/testing/temp_data_dir.h"
#include "core/write_atomic.h"
#include "http/query.h"
#include "http/testing/test_client.h"

namespace zx::http {
namespace {

using namespace std::chrono_literals;
using zx::testing::TempDataDir;

using testing::ManualClock;

bool is_generated_token(const std::string& token) {
  return token.size() == 32 &&
         token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(SetupOperatorToken, ConfiguredTokenIsCheckedLengthFirst) {
  const struct {
    std::string configured;
    std::optional<std::string> error;
  } cases[] = {
      {"abcdefghijklmno", "ZINTRA_OPERATOR_TOKEN måste vara minst 16 tecken"},
      {"abc def!", "ZINTRA_OPERATOR_TOKEN måste vara minst 16 tecken"},
      {"abcdefgh ijklmnop", "ZINTRA_OPERATOR_TOKEN får bara innehålla A-Z, a-z, 0-9 och - . _ ~"},
      {"abcdefghijklmnopå", "ZINTRA_OPERATOR_TOKEN får bara innehålla A-Z, a-z, 0-9 och - . _ ~"},
      {"  Abc-def.ghi_jkl~0  \n", std::nullopt},
      // Unicode White_Space at the ends is trimmed like ASCII space: no-break, ideographic, NEL.
      {"Abc-def.ghi_jkl~0\u00a0", std::nullopt},
      {"\u3000\u2003Abc-def.ghi_jkl~0\u0085", std::nullopt},
      {"Abc-def.ghi\u00a0jkl~0", "ZINTRA_OPERATOR_TOKEN får bara innehålla A-Z, a-z, 0-9 och - . _ ~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    auto auth = setup_operator_token(std::nullopt, c.configured, false);
    if (c.error) {
      ASSERT_FALSE(auth);
      EXPECT_EQ(auth.error(), *c.error);
    } else {
      ASSERT_TRUE(auth) << auth.error();
      EXPECT_EQ((*auth)->token, "Abc-def.ghi_jkl~0");
    }
  }
}

TEST(SetupOperatorToken, ConfiguredTokenWinsAndLeavesTheFileAlone) {
  TempDataDir dir;
  const auto file = dir.write("operator-token.txt", "filens-token-1234567890");
  auto auth = setup_operator_token(dir.path(), std::string("miljons-token-1234567890"), true);
  ASSERT_TRUE(auth);
  EXPECT_EQ((*auth)->token, "miljons-token-1234567890");
  EXPECT_TRUE((*auth)->required);
  EXPECT_EQ(TempDataDir::read(file), "filens-token-1234567890");
}

TEST(SetupOperatorToken, BlankConfiguredTokenCountsAsUnset) {
  TempDataDir dir;
  dir.write("operator-token.txt", "filens-token-1234567890");
  auto auth = setup_operator_token(dir.path(), std::string(" \t\n"), false);
  ASSERT_TRUE(auth);
  EXPECT_EQ((*auth)->token, "filens-token-1234567890");
}

TEST(SetupOperatorToken, ReadsAStoredTokenWithoutRewritingIt) {
  TempDataDir dir;
  const auto file = dir.write("operator-token.txt", "12345678901234567890\u00a0\n");
  struct stat before{};
  ::stat(file.c_str(), &before);
  auto auth = setup_operator_token(dir.path(), std::nullopt, false);
  ASSERT_TRUE(auth);
  EXPECT_EQ((*auth)->token, "12345678901234567890");
  EXPECT_EQ(TempDataDir::read(file), "12345678901234567890\u00a0\n");
  struct stat after{};
  ::stat(file.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(SetupOperatorToken, ReplacesMissingShortOrInvalidFilesWithAPrivateNewToken) {
  const struct {
    std::string name;
    std::optional<std::string> content;
  } cases[] = {{"missing", std::nullopt},
               {"ten characters", "0123456789"},
               {"not utf-8", std::string("\xff\xfe") + "1234567890123456789"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDataDir dir;
    const auto folder = dir.path() / "data" / "inner";
    if (c.content) {
      std::filesystem::create_directories(folder);
      std::ofstream(folder / "operator-token.txt") << *c.content;
    }
    auto auth = setup_operator_token(folder, std::nullopt, false);
    ASSERT_TRUE(auth) << auth.error();
    EXPECT_TRUE(is_generated_token((*auth)->token));
    const auto file = folder / "operator-token.txt";
    EXPECT_EQ(TempDataDir::read(file), (*auth)->token);
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_FALSE(std::filesystem::exists(atomic_temp_path(file)));
    // The next start reads the same token back.
    auto again = setup_operator_token(folder, std::nullopt, false);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->token, (*auth)->token);
  }
}

TEST(SetupOperatorToken, WithoutDataFolderEveryStartGetsANewToken) {
  std::set<std::string> seen;
  for (int i = 0; i < 5; ++i) {
    auto auth = setup_operator_token(std::nullopt, std::nullopt, false);
    ASSERT_TRUE(auth);
    EXPECT_TRUE(is_generated_token((*auth)->token));
    seen.insert((*auth)->token);
  }
  EXPECT_EQ(seen.size(), 5u);
}

TEST(SetupOperatorToken, UnwritableFolderNamesThePath) {
  TempDataDir dir;
  const auto blocker = dir.write("fil", "x");  // a file where the folder should be
  auto auth = setup_operator_token(blocker / "data", std::nullopt, false);
  ASSERT_FALSE(auth);
  EXPECT_EQ(auth.error().rfind((blocker / "data").string() + ": ", 0), 0u) << auth.error();
}

TEST(Sha256Digest, MatchesTheStandardVector) {
  const auto d = sha256_digest("abc");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : d) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0xF]);
  }
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(PresentedTokens, BearerThenCookiesThenQuery) {
  const struct {
    std::string name;
    HeaderList headers;
    std::string query;
    std::vector<std::string> tokens;
  } cases[] = {
      {"bearer", {{"Authorization", "Bearer  abc "}}, "", {"abc"}},
      {"lower-case bearer", {{"authorization", "bearer abc"}}, "", {"abc"}},
      {"capitals only", {{"Authorization", "BEARER abc"}}, "", {}},
      {"basic", {{"Authorization", "Basic YWxhZGRpbg=="}}, "", {}},
      {"bare word", {{"Authorization", "Bearer"}}, "", {}},
      {"bearer and one space is an empty token", {{"Authorization", "Bearer  "}}, "", {""}},
      {"only the first authorization", {{"Authorization", "Basic x"}, {"Authorization", "Bearer abc"}}, "", {}},
      {"second cookie header", {{"Cookie", "a=1"}, {"Cookie", "b=2; zintra_token= t1 ; c"}}, "", {"t1"}},
      {"space before =", {{"Cookie", "zintra_token =t1"}}, "", {}},
      {"name is case-sensitive", {{"Cookie", "Zintra_token=t1"}}, "", {}},
      {"non-ascii cookie header", {{"Cookie", "zintra_token=t1; x=å"}}, "", {}},
      {"query decoding", {}, "token=a%2Bb&x=1&token=a+b", {"a+b", "a b"}},
      {"order",
       {{"Cookie", "zintra_token=c"}, {"Authorization", "Bearer b"}},
       "token=q",
       {"b", "c", "q"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(presented_tokens(c.headers, c.query), c.tokens);
  }
}

TEST(TokenMatching, AnyMatchingTokenPassesAndWrongNeedsAToken) {
  auto auth = new_operator_auth("ratt-token-1234567890", true);
  const HeaderList wrong_cookie_right_bearer = {{"Cookie", "zintra_token=fel"},
                                                {"Authorization", "Bearer ratt-token-1234567890"}};
  EXPECT_TRUE(token_matches(*auth, "ratt-token-1234567890"));
  EXPECT_FALSE(token_matches(*auth, "ratt-token-123456789"));
  EXPECT_TRUE(has_valid_token(*auth, wrong_cookie_right_bearer, ""));
  EXPECT_FALSE(has_wrong_token(*auth, wrong_cookie_right_bearer, ""));
  EXPECT_FALSE(has_valid_token(*auth, {}, ""));
  EXPECT_FALSE(has_wrong_token(*auth, {}, ""));
  EXPECT_TRUE(has_wrong_token(*auth, {{"Authorization", "Bearer fel"}}, ""));
}

TEST(TokenThrottle, FifthFailureThrottlesUntilTheOldestIsAMinuteOld) {
  ManualClock clock;
  auto auth = new_operator_auth("ratt-token-1234567890", true, clock.clock());
  const HeaderList wrong = {{"Authorization", "Bearer fel"}};
  const HeaderList right = {{"Authorization", "Bearer ratt-token-1234567890"}};
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    auto reply = check_operator_token(*auth, "10.0.0.7", wrong, "");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401);
    EXPECT_EQ(visible_header(reply->headers, "WWW-Authenticate"), "Bearer");
    EXPECT_EQ(reply->body, "{\"error\":\"token saknas eller är fel\"}");
    clock.advance(200ms);
  }
  auto fifth = check_operator_token(*auth, "10.0.0.7", wrong, "");
  ASSERT_TRUE(fifth);
  EXPECT_EQ(fifth->status, 429);
  EXPECT_EQ(fifth->body, "{\"error\":\"för många felaktiga försök, vänta en stund\"}");
  EXPECT_EQ(visible_header(fifth->headers, "Retry-After"), "59");
  EXPECT_EQ(visible_header(fifth->headers, "Cache-Control"), "no-store");

  // Other addresses, and the same host over IPv6, are separate clients.
  EXPECT_FALSE(check_operator_token(*auth, "10.0.0.8", right, ""));
  EXPECT_FALSE(check_operator_token(*auth, "::ffff:10.0.0.7", right, ""));

  clock.advance(10500ms - 800ms);  // 10.5 s after the first failure
  auto sixth = check_operator_token(*auth, "10.0.0.7", right, "");
  ASSERT_TRUE(sixth);
  EXPECT_EQ(sixth->status, 429);
  EXPECT_EQ(visible_header(sixth->headers, "Retry-After"), "49");

  clock.advance(60s - 10500ms);  // the oldest failure is now 60 s old
  EXPECT_FALSE(check_operator_token(*auth, "10.0.0.7", right, ""));
}

TEST(TokenThrottle, NoTokenNeverCountsAndLoginClears) {
  ManualClock clock;
  auto auth = new_operator_auth("ratt-token-1234567890", true, clock.clock());
  for (int i = 0; i < 10; ++i) {
    auto reply = check_operator_token(*auth, "127.0.0.1", {}, "");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401);
  }
  for (int i = 0; i < 4; ++i) record_token_failure(*auth, "127.0.0.1");
  clear_token_failures(*auth, "127.0.0.1");
  EXPECT_FALSE(check_token_throttle(*auth, "127.0.0.1").throttled);
  EXPECT_FALSE(record_token_failure(*auth, "127.0.0.1").throttled);
}

TEST(TokenThrottle, StaleAddressesArePrunedAboveTheBound) {
  ManualClock clock;
  auto auth = new_operator_auth("ratt-token-1234567890", true, clock.clock());
  for (int i = 0; i < 5000; ++i) record_token_failure(*auth, "10.1." + std::to_string(i));
  clock.advance(30s);
  record_token_failure(*auth, "10.9.9.9");
  for (int i = 0; i < 4; ++i) record_token_failure(*auth, "10.8.8.8");
  EXPECT_EQ(auth->failures.table.size(), 5002u);
  clock.advance(31s);
  EXPECT_FALSE(check_token_throttle(*auth, "10.2.2.2").throttled);
  EXPECT_EQ(auth->failures.table.size(), 2u);
  EXPECT_TRUE(auth->failures.table.contains("10.9.9.9"));
  // The windows are unchanged: the fifth failure within 60 seconds throttles.
  EXPECT_EQ(record_token_failure(*auth, "10.8.8.8"), (ThrottleStatus{true, 29}));
  clock.advance(29s);
  EXPECT_FALSE(check_token_throttle(*auth, "10.8.8.8").throttled);
  EXPECT_EQ(auth->failures.table.size(), 1u);
}

TEST(FindQueryParam, FirstDecodedMatch) {
  const struct {
    std::string_view query;
    std::string_view name;
    std::optional<std::string> value;
  } cases[] = {
      {"a=1&token=x%2By&token=z", "token", "x+y"},
      {"token=a+b", "token", "a b"},
      {"lang", "lang", ""},
      {"lang=", "lang", ""},
      {"lan%67=sv", "lang", "sv"},
      {"x=1", "lang", std::nullopt},
      {"", "lang", std::nullopt},
      {"v=%ff%41%zz", "v", "\xEF\xBF\xBD" "A%zz"},
      {"v=%E2%82", "v", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query));
    EXPECT_EQ(find_query_param(c.query, c.name), c.value);
  }
}

TEST(RememberedOperatorToken, FirstValueStays) {
  remember_operator_token("forsta-token-1234567890");
  remember_operator_token("andra-token-1234567890");
  EXPECT_EQ(remembered_operator_token(), "forsta-token-1234567890");
}

}  // namespace
}  // namespace zx::http
