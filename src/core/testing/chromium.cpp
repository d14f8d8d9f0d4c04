/*
 * Runs a headless browser as a child process and talks to it in JSON messages over two pipes.
 * Every command goes through call(), which numbers it, writes it and reads until the reply with
 * that number arrives. Failures come back as text starting with "error", which is not JSON, so
 * callers parse without exceptions and test for an object. Pages are addressed by the session that
 * open() returns. Bytes read but not yet used stay in pending_ between calls, and nothing is
 * locked, so one thread at a time may use a browser.
 */
#include "core/testing/chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/testing/deadline.h"

namespace zx::testing {
namespace {

// The first path that exists and may be executed wins; with none, start() returns null.
std::optional<std::string> find_chromium() {
  for (const char* name : {"/usr/lib/chromium/chromium", "/usr/bin/chromium", "/usr/bin/google-chrome"}) {
    if (::access(name, X_OK) == 0) return std::string(name);
  }
  return std::nullopt;
}

// The bytes of standard base64 (padding and line breaks ignored); none when a character is not
// of the alphabet.
std::optional<std::string> decode_base64(std::string_view text) {
  std::string out;
  // Each character adds 6 bits, and a byte is taken from the top as soon as 8 are waiting. "TWFu"
  // gives 19, 22, 5, 46 and so "Man"; after "TW" 12 bits are held, the upper 8 are 77 ('M') and 4
  // wait. "TWE=" gives "Ma", its last 2 bits dropped. Used bits are not cleared: the mask hides
  // them until they shift out.
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=' || c == '\n' || c == '\r') continue;
    else return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<Chromium> Chromium::start() {
  const auto program = find_chromium();
  if (!program) return nullptr;
  std::unique_ptr<Chromium> browser(new Chromium());
  char profile[] = "/tmp/zx-chromium-XXXXXX";
  if (!::mkdtemp(profile)) return nullptr;
  // Stored at once, so that a failure further down still removes the folder through the
  // destructor.
  browser->profile_ = profile;

  int commands[2];   // we write, the browser reads on its fd 3
  int responses[2];  // the browser writes on its fd 4, we read
  // Close-on-exec keeps the original ends out of the browser. If it held a copy of commands[1],
  // closing ours would never give it an end of file.
  if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(responses, O_CLOEXEC) != 0) return nullptr;
  const std::vector<std::string> args = {*program,
                                         "--headless=new",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--no-first-run",
                                         "--no-default-browser-check",
                                         "--disable-extensions",
                                         "--remote-debugging-pipe",
                                         "--user-data-dir=" + std::string(profile),
                                         "about:blank"};
  const pid_t pid = ::fork();
  if (pid < 0) return nullptr;
  ::signal(SIGPIPE, SIG_IGN);  // a browser that died makes writes fail instead of ending the test
  if (pid == 0) {
    // Move the ends to 3 and 4 without losing one to the other; dup2 onto itself keeps the
    // close-on-exec flag, so that case clears it by hand.
    const int read_end = ::fcntl(commands[0], F_DUPFD_CLOEXEC, 10);
    const int write_end = ::fcntl(responses[1], F_DUPFD_CLOEXEC, 10);
    ::dup2(read_end, 3);
    ::dup2(write_end, 4);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(commands[0]);
  ::close(responses[1]);
  // With the child's ends closed on our side, a browser that exits shows up as end of file in
  // call(). That is also how a failed exec is noticed, since start() does not wait for it.
  browser->pid_ = pid;
  browser->to_browser_ = commands[1];
  browser->from_browser_ = responses[0];
  return browser;
}

Chromium::~Chromium() {
  if (to_browser_ >= 0) ::close(to_browser_);
  if (from_browser_ >= 0) ::close(from_browser_);
  // The guard matters: kill with -1 would signal every process we are allowed to signal. The wait
  // comes before the profile is removed, so the browser process has ended by then.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  if (!profile_.empty()) std::filesystem::remove_all(profile_, ec);
}

std::string Chromium::call(const std::string& method, const std::string& params_json, const std::string& session) {
  // Numbers are not reused, so a late reply to a call that gave up is skipped, not taken for a
  // newer one's.
  const int id = next_id_++;
  nlohmann::json message = {{"id", id}, {"method", method}, {"params", nlohmann::json::parse(params_json)}};
  if (!session.empty()) message["sessionId"] = session;
  auto text = message.dump();
  // The NUL ends the message; dump() escapes control characters, so none can occur inside it.
  text.push_back('\0');
  for (std::size_t sent = 0; sent < text.size();) {
    const auto n = ::write(to_browser_, text.data() + sent, text.size() - sent);
    if (n <= 0) return "error: the browser is gone";
    sent += static_cast<std::size_t>(n);
  }
  // Replies and events arrive NUL-separated; events are skipped.
  Deadline deadline(std::chrono::seconds(60));
  while (!deadline.passed()) {
    std::size_t end;
    // One read may bring several messages or part of one. Whole ones are taken out here, and an
    // unfinished tail waits for more bytes.
    while ((end = pending_.find('\0')) != std::string::npos) {
      const auto reply = nlohmann::json::parse(pending_.substr(0, end), nullptr, false);
      pending_.erase(0, end + 1);
      if (reply.is_object() && reply.contains("id") && reply["id"] == id) {
        if (reply.contains("error")) return "error: " + reply["error"].dump();
        return reply.value("result", nlohmann::json::object()).dump();
      }
    }
    pollfd fd{from_browser_, POLLIN, 0};
    // Waking at least once a second lets the loop look at the deadline while the browser is quiet.
    if (::poll(&fd, 1, 1000) <= 0) continue;
    char buffer[65536];
    const auto n = ::read(from_browser_, buffer, sizeof buffer);
    if (n <= 0) return "error: the browser is gone";
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
  return "error: no reply";
}

std::string Chromium::open(const std::string& url) {
  const auto target = nlohmann::json::parse(call("Target.createTarget", nlohmann::json{{"url", "about:blank"}}.dump()),
                                            nullptr, false);
  // An "error: ..." text from call() fails to parse and ends here too, as an empty session.
  if (!target.is_object() || !target.contains("targetId")) return {};
  const auto attached = nlohmann::json::parse(
      call("Target.attachToTarget", nlohmann::json{{"targetId", target["targetId"]}, {"flatten", true}}.dump()),
      nullptr, false);
  if (!attached.is_object() || !attached.contains("sessionId")) return {};
  const std::string session = attached["sessionId"];
  call("Page.navigate", nlohmann::json{{"url", url}}.dump(), session);
  wait_for(session, "document.readyState === 'complete'");
  return session;
}

std::string Chromium::evaluate(const std::string& session, const std::string& expression) {
  // returnByValue puts the value itself in the reply: 1+1 gives
  // {"result":{"type":"number","value":2}} and so "2", while a string keeps its JSON quotes.
  // undefined has no "value" member and becomes "null".
  const auto result = nlohmann::json::parse(
      call("Runtime.evaluate", nlohmann::json{{"expression", expression}, {"returnByValue", true}}.dump(), session),
      nullptr, false);
  if (!result.is_object()) return "error";
  if (result.contains("exceptionDetails")) {
    return "exception: " + result["exceptionDetails"].value("text", std::string()) +
           result["exceptionDetails"].value("exception", nlohmann::json::object()).value("description", std::string());
  }
  const auto value = result.value("result", nlohmann::json::object());
  return value.contains("value") ? value["value"].dump() : "null";
}

bool Chromium::wait_for(const std::string& session, const std::string& condition, std::chrono::milliseconds limit) {
  Deadline deadline(limit);
  while (!deadline.passed()) {
    // Boolean() lets any truthy value count, such as an element that was found. An exception or
    // error text is not "true", so it only leads to another try.
    if (evaluate(session, "Boolean(" + condition + ")") == "true") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string Chromium::command(const std::string& session, const std::string& method, const std::string& params_json) {
  return call(method, params_json, session);
}

bool Chromium::navigate(const std::string& session, const std::string& url) {
  // The old document is marked first, so its own "complete" is not taken for the new one's.
  evaluate(session, "window.__leaving = true");
  if (call("Page.navigate", nlohmann::json{{"url", url}}.dump(), session).starts_with("error")) return false;
  // A new document has a new window without the mark, so both halves hold only after the switch.
  return wait_for(session, "!window.__leaving && document.readyState === 'complete'");
}

std::string Chromium::screenshot(const std::string& session, const std::filesystem::path& file) {
  const auto reply = call("Page.captureScreenshot", R"({"format":"png"})", session);
  const auto result = nlohmann::json::parse(reply, nullptr, false);
  if (!result.is_object() || !result.contains("data") || !result["data"].is_string()) return reply;
  const auto png = decode_base64(result["data"].get<std::string>());
  if (!png || png->empty()) return "the picture is not base64";
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(png->data(), static_cast<std::streamsize>(png->size()));
  // Closing flushes the buffer, so a write that fails late, as on a full disk, is seen by the test
  // below.
  out.close();
  return out ? std::string() : "cannot write " + file.string();
}

}  // namespace zx::testing
