/*
 * Runs one blocking HTTP request on a libcurl handle of its own and turns the outcome into a
 * response or a typed error. Headers are checked before anything is sent; then the options are
 * set, and during the transfer the two callbacks fill a shared Transfer with headers and a capped
 * body. A failed transfer is sorted into an error kind, and display_text later builds the Swedish
 * message from that kind and the translated detail. Handle and header list are owned by smart
 * pointers, so early returns free them.
 */
#include "core/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <utility>

namespace zx {
namespace {

void init_curl_once() {
  // Concurrent first requests wait here until the one global initialisation is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// What the callbacks share with http_request; it must stay in place until curl_easy_perform
// returns.
struct Transfer {
  std::size_t cap = 0;
  bool too_large = false;
  HttpResponse response;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // The body never grows past the cap, so the subtraction cannot wrap. With a cap of 1000 and 900
  // bytes held, 100 more fit and 101 are refused.
  if (bytes > transfer->cap - transfer->response.body.size()) {
    transfer->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  transfer->response.body.append(data, bytes);
  return bytes;
}

// Also takes off the line break that ends a header line.
std::string_view trim_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    transfer->response.headers.clear();  // a new reply (after 100 Continue): keep only the last
    return bytes;
  }
  const auto colon = line.find(':');
  // Blank lines have no colon and are skipped. The full byte count is still returned, because any
  // other number makes the library abort the transfer.
  if (colon == std::string_view::npos || colon == 0) return bytes;
  transfer->response.headers.push_back(
      HttpHeader{std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
  return bytes;
}

// A line break would start a new header line, and a NUL would cut the C string handed to the
// library.
bool is_header_safe(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

HttpError::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpError::Kind::BadUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpError::Kind::Resolve;
    case CURLE_COULDNT_CONNECT:
      return HttpError::Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::Timeout;
    case CURLE_FILESIZE_EXCEEDED:
      return HttpError::Kind::TooLarge;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return HttpError::Kind::Tls;
    default:
      return HttpError::Kind::Transfer;
  }
}

// The transfer library's English words for the common network failures, in Swedish; the host
// and port it names stay.
std::string swedish_detail(std::string detail) {
  using Words = std::array<std::pair<std::regex, const char*>, 9>;
  // Made once and never destroyed: a detached thread (a translation call) may still ask while the
  // program ends and its static objects are destroyed.
  static const Words& kWords = *new Words{{
      {std::regex(R"(Failed to connect to ([^ ]+) port ([0-9]+)( after [0-9]+ ms)?: )"), "$1 port $2: "},
      {std::regex(R"(Could not resolve host: (.+))"), "okänd värd $1"},
      {std::regex(R"((Connection|Operation|Resolving) timed out after ([0-9]+) milliseconds.*)"),
       "ingen kontakt på $2 ms"},
      {std::regex(R"(Connection refused)"), "anslutningen nekades"},
      {std::regex(R"(Connection timed out)"), "anslutningen fick inget svar"},
      {std::regex(R"(No route to host)"), "ingen väg till datorn"},
      {std::regex(R"(Network is unreachable)"), "nätverket går inte att nå"},
      {std::regex(R"(Connection reset by peer)"), "anslutningen bröts av servern"},
      {std::regex(R"(Couldn't connect to server)"), "ingen anslutning"},
  }};
  // The order matters. "Failed to connect to h port 81 after 0 ms: Couldn't connect to server"
  // first loses its English opening, then its ending is replaced, giving "h port 81: ingen
  // anslutning". The pattern with "timed out after" must also run before the plain "Connection
  // timed out", which would otherwise take its first words.
  for (const auto& [pattern, swedish] : kWords) detail = std::regex_replace(detail, pattern, swedish);
  return detail;
}

}  // namespace

std::string display_text(const HttpError& error) {
  std::string text;
  switch (error.kind) {
    case HttpError::Kind::BadUrl:
      text = "ogiltig adress (endast http:// och https://)";
      break;
    case HttpError::Kind::BadHeader:
      text = "ogiltigt huvud i begäran";
      break;
    case HttpError::Kind::Resolve:
      text = "kunde inte slå upp servernamnet";
      break;
    case HttpError::Kind::Connect:
      text = "kunde inte ansluta till servern";
      break;
    case HttpError::Kind::Tls:
      text = "TLS-fel";
      break;
    case HttpError::Kind::Timeout:
      text = "servern svarade inte i tid";
      break;
    case HttpError::Kind::TooLarge:
      // Here the detail is the cap itself and belongs in the sentence, so the bracketed ending is
      // skipped.
      return "svaret är större än " + error.detail + " byte";
    case HttpError::Kind::Transfer:
      text = "överföringen misslyckades";
      break;
  }
  if (!error.detail.empty()) text += " (" + swedish_detail(error.detail) + ")";
  return text;
}

Result<HttpResponse, HttpError> http_request(const HttpRequest& request) {
  init_curl_once();
  for (const auto& header : request.headers) {
    // A colon in the name would move the split: "X:Y" with value "1" would be read as "X" with
    // value "Y: 1".
    if (header.name.empty() || !is_header_safe(header.name) || !is_header_safe(header.value) ||
        header.name.find(':') != std::string::npos) {
      // The header itself stays out of the text: it may hold a key.
      return fail(HttpError{HttpError::Kind::BadHeader, ""});
    }
  }

  EasyHandle easy(curl_easy_init());
  if (!easy) return fail(HttpError{HttpError::Kind::Transfer, "curl_easy_init"});
  CURL* curl = easy.get();

  HeaderList headers;
  auto append_header = [&headers](const std::string& line) {
    // On failure the old list is left as it was and still owned by `headers`, so it is freed on
    // the way out.
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (appended == nullptr) return false;
    (void)headers.release();
    // The list usually keeps its first node, so `appended` may equal the old pointer. Without the
    // release above, reset would free the list it is about to own.
    headers.reset(appended);
    return true;
  };
  for (const auto& header : request.headers) {
    // "Name;" is how the transfer library sends a header with an empty value.
    const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!append_header(line)) return fail(HttpError{HttpError::Kind::Transfer, "curl_slist_append"});
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  if (request.method == HttpMethod::Post && !append_header("Expect:")) {
    return fail(HttpError{HttpError::Kind::Transfer, "curl_slist_append"});
  }

  Transfer transfer;
  transfer.cap = request.max_response_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {};
  // The library takes 0 as "no limit", so at least 1 ms is passed. The lower bound also keeps the
  // clamp below valid: a timeout of 300 with a connect timeout of 10000 gives 300 for both.
  const long timeout_ms = static_cast<long>(std::max<std::int64_t>(1, request.timeout.count()));
  const long connect_ms =
      static_cast<long>(std::clamp<std::int64_t>(request.connect_timeout.count(), 1, timeout_ms));

  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  // Keeps the library from using signals for its time-outs, which is needed when requests run in
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  // Refuses a reply by its announced length before the body is read; on_body enforces the cap when
  // no length is given.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_response_bytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  // The library keeps only the pointer, so the list must live until the transfer is over.
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == HttpMethod::Post) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // The explicit size lets a body hold NUL bytes. The bytes are not copied, so request.body must
    // stay unchanged during the call.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  // Most bad addresses pass this call and are reported by curl_easy_perform, where kind_of sorts
  // them.
  if (curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()) != CURLE_OK) {
    return fail(HttpError{HttpError::Kind::BadUrl, ""});
  }

  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    // Tested before kind_of, because a body refused by on_body comes back as a plain write error
    // and would be sorted as Transfer.
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      return fail(HttpError{HttpError::Kind::TooLarge, std::to_string(request.max_response_bytes)});
    }
    const HttpError::Kind kind = kind_of(code);
    // The library's own words; they never hold the address (which may carry a key) for a bad one.
    std::string detail = kind == HttpError::Kind::BadUrl ? std::string()
                         : error_buffer[0] != '\0'        ? std::string(error_buffer)
                                                          : std::string(curl_easy_strerror(code));
    return fail(HttpError{kind, std::move(detail)});
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int>(status);
  // A member of a local is not moved by itself on return; without std::move the body would be
  // copied.
  return std::move(transfer.response);
}

}  // namespace zx
