/*
 * Decides from the method, path and headers alone how a request is to be treated: whether it comes
 * from another site, whether its body is needed, how large that body may be, and which path a raw
 * target stands for. The functions keep no state and can be called in any order. Paths are
 * compared byte for byte, while methods and hosts ignore ASCII case.
 */
#include "broadcast/http/gateway.h"

#include <array>
#include <charconv>

#include "broadcast/http/http_reply.h"

namespace zx::broadcast::http {
namespace {

constexpr std::array<std::string_view, 34> kBodyPaths = {
    "/api/import",         "/api/slide/image",      "/api/package",          "/api/backup",
    "/api/library/file",   "/api/library/bible",    "/api/library/zintra",   "/api/bible/select",
    "/api/bible/inspect",  "/api/bible/import",     "/api/ccli/settings",    "/api/ccli/submit",
    "/api/translate/settings", "/api/translate/caption", "/api/translate/slides",
    "/api/translate/listen",   "/api/mixer/settings",    "/api/mixer/gain",   "/api/ndi",
    "/api/program",        "/api/hardware",         "/api/stream/config",    "/api/stream/start",
    "/api/stream/stop",    "/api/stream/cut",       "/api/rooms/notices",    "/api/camera/frame",
    "/api/obs",            "/api/obs/configure",    "/api/theme",            "/api/alert",
    "/api/transpose",      "/api/songs",            "/api/media/subtitle"};

// Matched as plain prefixes with no check for a following slash, so "/api/obs" covers
// "/api/obs/configure" and also "/api/obsx".
constexpr std::array<std::string_view, 12> kControlPrefixes = {
    "/api/ccli",  "/api/translate", "/api/mixer", "/api/ndi",   "/api/stream",    "/api/program",
    "/api/hardware", "/api/obs",    "/api/theme", "/api/alert", "/api/transpose", "/api/songs"};

// Accepts an optional sign and then digits only, within the 64-bit range. The sign is split off
// first because std::from_chars takes a minus but rejects a plus.
bool parses_as_i64(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    const bool negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty()) return false;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
    }
    // Parse with the sign so that -9223372036854775808 fits and +9223372036854775808 does not.
    std::string signed_text = negative ? "-" : "";
    signed_text += text;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    return ec == std::errc{} && end == signed_text.data() + signed_text.size();
  }
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

bool is_unsafe_method(std::string_view method) {
  return !(equal_ignoring_ascii_case(method, "GET") || equal_ignoring_ascii_case(method, "HEAD") ||
           equal_ignoring_ascii_case(method, "OPTIONS"));
}

bool is_cross_site_request(std::string_view method, std::optional<std::string_view> origin,
                           std::optional<std::string_view> host) {
  if (!is_unsafe_method(method)) return false;
  if (!origin) return false;
  std::string_view o = *origin;
  if (const auto scheme = o.find("://"); scheme != std::string_view::npos) o.remove_prefix(scheme + 3);
  while (!o.empty() && o.back() == '/') o.remove_suffix(1);
  if (!host) return true;
  return !equal_ignoring_ascii_case(o, trim_whitespace(*host));
}

bool needs_request_body(std::string_view method, std::string_view path) {
  if (method.size() == 3 && equal_ignoring_ascii_case(method, "PUT")) {
    constexpr std::string_view kSongs = "/api/songs/";
    if (path.size() < 11 || !path.starts_with(kSongs)) return false;
    // One numeric segment must follow: "/api/songs/12" qualifies, while "/api/songs/12/x" and
    // "/api/songs/abc" do not.
    const auto rest = path.substr(kSongs.size());
    return !rest.empty() && rest.find('/') == std::string_view::npos && parses_as_i64(rest);
  }
  if (method.size() == 4 && equal_ignoring_ascii_case(method, "POST")) {
    for (auto p : kBodyPaths) {
      if (p == path) return true;
    }
  }
  return false;
}

// Limits are in bytes. Control paths get 64 KiB (65536), and a path matching no rule, such as
// "/api/import", gets 256 MiB.
std::uint64_t body_limit_for_path(std::string_view path) {
  if (path == "/api/media/subtitle") return 2u * 1024 * 1024;
  if (path.starts_with("/api/camera/frame")) return 4u * 1024 * 1024;
  for (auto prefix : kControlPrefixes) {
    if (path.starts_with(prefix)) return 64u * 1024;
  }
  return 256u * 1024 * 1024;
}

std::string_view too_large_message(std::string_view path) {
  return path == "/api/media/subtitle" ? kSubtitleTooLargeMessage : kTooLargeMessage;
}

std::string request_target_text(std::string_view raw) {
  if (raw.empty()) return "/";
  if (raw.front() == '/' || raw == "*") return std::string(raw);
  const auto scheme = raw.find("://");
  if (scheme == std::string_view::npos) return std::string();  // authority form: no path
  const auto rest = raw.substr(scheme + 3);
  const auto cut = rest.find_first_of("/?");
  if (cut == std::string_view::npos) return "/";
  if (rest[cut] == '?') return "/" + std::string(rest.substr(cut));
  return std::string(rest.substr(cut));
}

}  // namespace zx::broadcast::http
