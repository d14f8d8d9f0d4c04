#pragma once
// Headless Chromium for page tests, driven over the DevTools protocol on a pipe (no network port,
// no WebSocket): open a page, evaluate JavaScript in it, read the result as JSON text.
//
//   auto browser = Chromium::start();                       // none when chromium is not installed
//   auto page = browser->open("http://127.0.0.1:8080/overlay/live");
//   std::string html = browser->evaluate(page, "document.body.innerHTML");   // JSON of the value
//   browser->wait_for(page, "document.querySelectorAll('.entry').length === 1");
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zx::testing {

class Chromium {
 public:
  // The browser in a private profile folder, or none when no chromium program is found.
  static std::unique_ptr<Chromium> start();
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  // Opens a new tab on `url` and returns its session, once the page has loaded.
  std::string open(const std::string& url);
  // The value of `expression` in the page, as JSON text ("null" for undefined); a thrown
  // exception gives the text "exception: " and its description.
  std::string evaluate(const std::string& session, const std::string& expression);
  // Evaluates `condition` until it is true or `limit` passes (scaled as every test deadline is,
  // core/testing/deadline.h); true when it became true.
  bool wait_for(const std::string& session, const std::string& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Any DevTools command in the tab (Emulation.setDeviceMetricsOverride, Page.reload, ...): its
  // "result" object as JSON text, or "error: ..." .
  std::string command(const std::string& session, const std::string& method, const std::string& params_json = "{}");
  // Loads `url` in the tab and waits until the new document has loaded.
  bool navigate(const std::string& session, const std::string& url);
  // Writes what the tab shows now to `file` as a PNG; an empty text when written, else why not.
  std::string screenshot(const std::string& session, const std::filesystem::path& file);

 private:
  Chromium() = default;
  // Sends a command and returns its "result" object as JSON text (or "error: …").
  std::string call(const std::string& method, const std::string& params_json, const std::string& session = "");

  int pid_ = -1;
  int to_browser_ = -1;
  int from_browser_ = -1;
  int next_id_ = 1;
  std::string pending_;
  std::filesystem::path profile_;
};

}  // namespace zx::testing
