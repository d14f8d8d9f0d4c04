#include "http/operator_token.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fstream>
#include <sstream>

#include "core/ascii.h"
#include "core/io_error.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "core/write_atomic.h"
#include "http/query.h"

namespace zx::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMinTokenBytes = 16;

bool is_token_char(char c) {
  return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

std::optional<std::string> read_token_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto bytes = text.str();
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

// The token file holds a secret: mode 0600, written through a fresh temporary file.
Result<void, std::string> store_token_file(const std::filesystem::path& dir, std::string_view token) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(dir.string() + ": " + swedish_reason(IoError{ec}));
  const auto file = dir / std::string(kTokenFileName);
  if (auto saved = write_atomic(file, token, kSecretFileMode); !saved) {
    return fail(file.string() + ": " + display_text(saved.error()));
  }
  return {};
}

Clock::time_point now_of(const OperatorAuth& auth) { return auth.clock ? auth.clock() : Clock::now(); }

std::mutex remembered_mutex;
std::optional<std::string> remembered;

}  // namespace

std::shared_ptr<OperatorAuth> new_operator_auth(std::string token, bool required, MonotonicClock clock) {
  auto auth = std::make_shared<OperatorAuth>();
  auth->token = std::move(token);
  auth->required = required;
  auth->clock = std::move(clock);
  return auth;
}

Result<std::string, std::string> generate_operator_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return fail(std::string("kunde inte skapa slumptal: ") + text);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(32);
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0xF]);
  }
  return token;
}

Result<std::shared_ptr<OperatorAuth>, std::string> setup_operator_token(
    const std::optional<std::filesystem::path>& data_dir, const std::optional<std::string>& configured,
    bool required, MonotonicClock clock) {
  if (configured) {
    const auto token = trim_white_space(*configured);
    if (!token.empty()) {
      if (token.size() < kMinTokenBytes) return fail(std::string("ZINTRA_OPERATOR_TOKEN måste vara minst 16 tecken"));
      for (char c : token) {
        if (!is_token_char(c)) {
          return fail(std::string("ZINTRA_OPERATOR_TOKEN får bara innehålla A-Z, a-z, 0-9 och - . _ ~"));
        }
      }
      return new_operator_auth(std::string(token), required, std::move(clock));
    }
  }
  if (data_dir) {
    if (auto text = read_token_file(*data_dir / std::string(kTokenFileName))) {
      const auto token = trim_white_space(*text);
      if (token.size() >= kMinTokenBytes) return new_operator_auth(std::string(token), required, std::move(clock));
    }
  }
  auto token = generate_operator_token();
  if (!token) return fail(token.error());
  if (data_dir) {
    if (auto stored = store_token_file(*data_dir, *token); !stored) return fail(stored.error());
  }
  return new_operator_auth(std::move(*token), required, std::move(clock));
}

std::array<unsigned char, 32> sha256_digest(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

std::vector<std::string> presented_tokens(const HeaderList& headers, std::string_view query) {
  std::vector<std::string> tokens;
  for (const auto& [name, value] : headers) {
    if (!equal_ignoring_ascii_case(name, "authorization")) continue;
    if (is_visible_ascii(value) && value.size() > 6 &&
        (value.starts_with("Bearer ") || value.starts_with("bearer "))) {
      tokens.emplace_back(trim_white_space(std::string_view(value).substr(7)));
    }
    break;  // only the first Authorization header counts
  }
  for (const auto& [name, value] : headers) {
    if (!equal_ignoring_ascii_case(name, "cookie") || !is_visible_ascii(value)) continue;
    std::string_view rest = value;
    while (true) {
      const auto semi = rest.find(';');
      const auto piece = trim_white_space(rest.substr(0, semi));
      if (const auto eq = piece.find('='); eq != std::string_view::npos && piece.substr(0, eq) == kTokenCookieName) {
        tokens.emplace_back(trim_white_space(piece.substr(eq + 1)));
      }
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  for (auto& [name, value] : form_pairs(query)) {
    if (name == "token") tokens.push_back(std::move(value));
  }
  return tokens;
}

bool token_matches(const OperatorAuth& auth, std::string_view candidate) {
  return sha256_digest(candidate) == sha256_digest(auth.token);
}

bool has_valid_token(const OperatorAuth& auth, const HeaderList& headers, std::string_view query) {
  bool matched = false;
  for (const auto& token : presented_tokens(headers, query)) {
    matched = token_matches(auth, token) || matched;  // every token is compared
  }
  return matched;
}

bool has_wrong_token(const OperatorAuth& auth, const HeaderList& headers, std::string_view query) {
  return !presented_tokens(headers, query).empty() && !has_valid_token(auth, headers, query);
}

ThrottleStatus throttle_status(AuthThrottle& throttle, std::string_view address, Clock::time_point now) {
  const auto stale = [&](Clock::time_point t) { return now - t >= throttle.window; };
  // Drop every entry whose newest failure lies a full window back. An entry's newest failure is
  // its last one in `expiry`, so walking the aged-out front of `expiry` meets each such entry.
  // Done at every computation rather than only above 4,096 addresses: an aged-out entry counts
  // for nothing either way, and `expiry` holds no more than one window's failures.
  while (!throttle.expiry.empty() && stale(throttle.expiry.front().first)) {
    if (auto it = throttle.table.find(throttle.expiry.front().second);
        it != throttle.table.end() && (it->second.empty() || stale(it->second.back()))) {
      throttle.table.erase(it);
    }
    throttle.expiry.pop_front();
  }
  if (throttle.table.empty()) return {};
  if (auto it = throttle.table.find(address); it != throttle.table.end()) {
    std::erase_if(it->second, stale);
    if (it->second.empty()) throttle.table.erase(it);
  }
  const auto it = throttle.table.find(address);
  if (it == throttle.table.end() || it->second.size() < throttle.max_failures) return {};
  const auto left = throttle.window - (now - it->second.front());
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left).count();
  return {true, static_cast<std::uint64_t>(seconds < 1 ? 1 : seconds)};
}

ThrottleStatus check_token_throttle(OperatorAuth& auth, std::string_view address) {
  std::lock_guard lock(auth.failures_mutex);
  return throttle_status(auth.failures, address, now_of(auth));
}

ThrottleStatus record_token_failure(OperatorAuth& auth, std::string_view address) {
  std::lock_guard lock(auth.failures_mutex);
  const auto now = now_of(auth);
  if (auto status = throttle_status(auth.failures, address, now); status.throttled) return status;
  auth.failures.table[std::string(address)].push_back(now);
  auth.failures.expiry.emplace_back(now, std::string(address));
  return throttle_status(auth.failures, address, now);
}

void clear_token_failures(OperatorAuth& auth, std::string_view address) {
  std::lock_guard lock(auth.failures_mutex);
  if (auto it = auth.failures.table.find(address); it != auth.failures.table.end()) auth.failures.table.erase(it);
}

HttpReply throttled_response(std::uint64_t retry_after) {
  return insert_headers(to_http_response(error_response(429, kThrottledMessage)),
                        {{"Retry-After", std::to_string(retry_after)}});
}

std::optional<HttpReply> check_operator_token(OperatorAuth& auth, std::string_view client_ip,
                                              const HeaderList& headers, std::string_view query) {
  if (const auto status = check_token_throttle(auth, client_ip); status.throttled) {
    return throttled_response(status.retry_after);
  }
  if (has_valid_token(auth, headers, query)) return std::nullopt;
  if (has_wrong_token(auth, headers, query)) {
    if (const auto status = record_token_failure(auth, client_ip); status.throttled) {
      return throttled_response(status.retry_after);
    }
  }
  return insert_headers(to_http_response(error_response(401, kWrongTokenMessage)),
                        {{"WWW-Authenticate", "Bearer"}});
}

void remember_operator_token(std::string token) {
  std::lock_guard lock(remembered_mutex);
  if (!remembered) remembered = std::move(token);
}

std::optional<std::string> remembered_operator_token() {
  std::lock_guard lock(remembered_mutex);
  return remembered;
}

}  // namespace zx::http
