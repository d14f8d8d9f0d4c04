#pragma once
// The operator token: where it comes from at start-up, how a client presents it, the digest
// comparison, and the per-address throttle after repeated wrong attempts.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "http/http_reply.h"

namespace zx::http {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::string_view kTokenFileName = "operator-token.txt";
inline constexpr std::string_view kTokenCookieName = "zintra_token";
inline constexpr std::string_view kWrongTokenMessage = "token saknas eller är fel";
inline constexpr std::string_view kThrottledMessage = "för många felaktiga försök, vänta en stund";

struct AuthThrottle {
  // Failed attempts per client IP address (the port is no part of the key), oldest first.
  std::map<std::string, std::vector<std::chrono::steady_clock::time_point>, std::less<>> table;
  // Every recorded failure with its address, in the order recorded. Aged-out entries are found
  // by walking it from the front, so pruning costs a constant per recorded failure however many
  // addresses the table holds.
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> expiry;
  std::uint64_t max_failures = 5;
  std::chrono::steady_clock::duration window = std::chrono::seconds(60);
};

struct ThrottleStatus {
  bool throttled = false;
  std::uint64_t retry_after = 0;  // whole seconds, at least 1 when throttled
  bool operator==(const ThrottleStatus&) const = default;
};

// Shared by reference counting; the token and `required` never change after start-up, the
// failure table is guarded by its own mutex, held for one status computation or update only.
struct OperatorAuth {
  std::string token;
  bool required = false;
  MonotonicClock clock;
  std::mutex failures_mutex;
  AuthThrottle failures;
};

// An OperatorAuth with an empty failure table (5 failures per 60 seconds).
std::shared_ptr<OperatorAuth> new_operator_auth(std::string token, bool required,
                                                MonotonicClock clock = {});

// Resolves the token at start-up: a configured one (the ZINTRA_OPERATOR_TOKEN value, read by the
// caller) wins and touches no file; otherwise operator-token.txt in the data folder when it holds
// at least 16 bytes; otherwise a new token, stored there with mode 0600 when there is a folder.
Result<std::shared_ptr<OperatorAuth>, std::string> setup_operator_token(
    const std::optional<std::filesystem::path>& data_dir, const std::optional<std::string>& configured,
    bool required, MonotonicClock clock = {});

// 16 bytes from the system's cryptographic random source as 32 lower-case hexadecimal digits.
Result<std::string, std::string> generate_operator_token();

std::array<unsigned char, 32> sha256_digest(std::string_view bytes);

// The bearer token, then the zintra_token cookies in header order, then the query's "token"
// values in query order.
std::vector<std::string> presented_tokens(const HeaderList& headers, std::string_view query);

bool token_matches(const OperatorAuth& auth, std::string_view candidate);
bool has_valid_token(const OperatorAuth& auth, const HeaderList& headers, std::string_view query);
bool has_wrong_token(const OperatorAuth& auth, const HeaderList& headers, std::string_view query);

// The inner step, with the failure mutex held by the caller.
ThrottleStatus throttle_status(AuthThrottle& throttle, std::string_view address,
                               std::chrono::steady_clock::time_point now);
ThrottleStatus check_token_throttle(OperatorAuth& auth, std::string_view address);
ThrottleStatus record_token_failure(OperatorAuth& auth, std::string_view address);
void clear_token_failures(OperatorAuth& auth, std::string_view address);

// 429 with Retry-After.
HttpReply throttled_response(std::uint64_t retry_after);
// The check of a request that must carry the token: none lets it go on, otherwise the refusal
// (429 for a throttled address, else 401 with WWW-Authenticate "Bearer"). Only a request that
// presents wrong tokens counts as a failed attempt.
std::optional<HttpReply> check_operator_token(OperatorAuth& auth, std::string_view client_ip,
                                              const HeaderList& headers, std::string_view query);

// The process-wide copy for the in-process control client; the first value stays.
void remember_operator_token(std::string token);
std::optional<std::string> remembered_operator_token();

}  // namespace zx::http
