#pragma once
// The real live program on a loopback port with a service of its own, and headless Chromium to
// look at its pages: the fixture of the browser tests of the pages and of the operator's
// front-end. What a viewer sees is read from the rendered page (text, computed styles, boxes).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/testing/chromium.h"
#include "core/testing/live_process.h"
#include "core/testing/temp_data_dir.h"
#include "http/testing/test_client.h"

namespace zx::app::runner::testing {

// Where screenshots go: beside the build's test files, else the temporary folder.
inline std::filesystem::path artifact_dir(std::string_view kind) {
  const char* build = std::getenv("ZX_BUILD_DIR");
  std::filesystem::path dir = build ? std::filesystem::path(build) / "test-artifacts" / std::string(kind)
                                    : std::filesystem::temp_directory_path() / ("zintrax-" + std::string(kind));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

// A text as a JavaScript string literal.
inline std::string js_text(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// A JSON reply read by the page outside its own requests (a synchronous request, not recorded).
inline std::string read_json(std::string_view path) {
  return "(() => { const x = new XMLHttpRequest(); x.open('GET', " + js_text(path) +
         ", false); x.send(); return JSON.parse(x.responseText); })()";
}

// One custom slide of a service file.
inline nlohmann::json custom_slide(std::string_view title, std::vector<std::string> body) {
  return {{"kind", "custom"}, {"title", title}, {"body", body}};
}

// A small Zefania bible with the six verses of Psalm 23.
inline std::string psalm_bible() {
  std::string xml =
      R"(<?xml version="1.0" encoding="utf-8"?><XMLBIBLE biblename="Testbibeln"><BIBLEBOOK bnumber="19"><CHAPTER cnumber="23">)";
  for (int v = 1; v <= 6; ++v)
    xml += "<VERS vnumber=\"" + std::to_string(v) + "\">Herren \u00E4r min herde vers " + std::to_string(v) + "</VERS>";
  return xml + "</CHAPTER></BIBLEBOOK></XMLBIBLE>";
}

class LiveInBrowser : public ::testing::Test {
 protected:
  // The slides of the service the program starts with: one custom item.
  virtual nlohmann::json slides() const = 0;

  void SetUp() override {
    browser_ = zx::testing::Chromium::start();
    if (!browser_) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
    nlohmann::json service = {
        {"format", "zintrax.service.v1"},
        {"title", "Söndag"},
        {"items", {{{"id", "c1"}, {"plugin", "custom"}, {"title", "Ord"}, {"notes", nullptr}, {"slides", slides()}}}}};
    const auto file = dir_.write("gudstjanst.json", service.dump());
    zx::testing::LiveProcessOptions options;
    options.env = {{"HOME", dir_.path().string()}, {"PATH", "/usr/bin:/bin"}};
    options.cwd = dir_.path();
    options.env.insert(extra_env_.begin(), extra_env_.end());
    std::vector<std::string> args = {"live", "--port", "0", "--bind", "127.0.0.1", "--data", (dir_.path() / "data").string()};
    args.insert(args.end(), extra_args_.begin(), extra_args_.end());
    args.push_back(file.string());
    live_ = zx::testing::start_zintrax_live(args, options);
    ASSERT_TRUE(live_->wait_until_serving()) << live_->err();
    port_ = *live_->port();
    args_ = args;
    options_ = options;
  }

  // Stops the program (its pages stay open) and starts it again as SetUp did, on the same port.
  void stop_program() {
    if (live_) live_->stop();
    live_.reset();
  }
  void start_program_again() {
    auto args = args_;
    args[2] = std::to_string(port_);
    live_ = zx::testing::start_zintrax_live(args, options_);
    ASSERT_TRUE(live_->wait_until_serving()) << live_->err();
    ASSERT_EQ(live_->port(), port_);
  }
  void TearDown() override {
    if (live_) live_->stop();
  }

  // Makes the program started by SetUp ask for the operator key "hemligt-token-1234" (called
  // before it).
  void require_operator_key() {
    extra_args_ = {"--require-token"};
    extra_env_ = {{"ZINTRA_OPERATOR_TOKEN", "hemligt-token-1234"}};
  }

  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

  // A request from outside the browser; its status (0 when there was no reply).
  int request(std::string_view method, std::string_view target, std::string_view body = "", std::string_view headers = "") {
    http::testing::RawClient client(port_);
    client.send(std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headers) +
                "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body));
    const auto reply = client.read_reply();
    return reply ? reply->status : 0;
  }
  int post(std::string_view target, std::string_view body = "", std::string_view headers = "") {
    return request("POST", target, body, headers);
  }

  std::string js(const std::string& session, const std::string& expression) {
    return browser_->evaluate(session, expression);
  }
  nlohmann::json value(const std::string& session, const std::string& expression) {
    return nlohmann::json::parse(js(session, expression), nullptr, false);
  }
  bool wait(const std::string& session, const std::string& condition) { return browser_->wait_for(session, condition); }

  // Counts the page's finished "/api/state" requests from its own network record.
  static std::string state_polls() {
    return "performance.getEntriesByType('resource').filter(e => e.name.endsWith('/api/state')).length";
  }
  // Waits for `n` more state polls of the page to finish.
  bool wait_polls(const std::string& session, int n) {
    const auto before = value(session, state_polls());
    if (!before.is_number()) return false;
    return wait(session, state_polls() + " >= " + std::to_string(before.get<int>() + n));
  }

  std::string open(std::string_view path) {
    auto session = browser_->open(url(path));
    // Enough room in the page's network record for every poll of a test.
    js(session, "performance.setResourceTimingBufferSize(100000)");
    return session;
  }

  // A tab of the given size (a phone when `mobile`) showing `path`.
  std::string open_sized(std::string_view path, int width, int height, bool mobile = false) {
    auto session = browser_->open("about:blank");
    browser_->command(session, "Emulation.setDeviceMetricsOverride",
                      nlohmann::json{{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", mobile}}.dump());
    browser_->navigate(session, url(path));
    js(session, "performance.setResourceTimingBufferSize(100000)");
    return session;
  }

  // A picture of the page at `path` as a fresh tab of `size` ("width,height") shows it after a few
  // seconds of its scripts, for a person to look at (nothing compares its pixels). It is taken by
  // the test's own browser, each step of which is bounded; the tab is closed after.
  void screenshot(std::string_view path, const std::string& name, std::string_view kind = "pages",
                  std::string_view size = "1280,720") {
    const auto comma = size.find(',');
    const int width = std::stoi(std::string(size.substr(0, comma)));
    const int height = std::stoi(std::string(size.substr(comma + 1)));
    const auto session = open_sized(path, width, height);
    browser_->command(session, "Emulation.setScrollbarsHidden", R"({"hidden":true})");
    EXPECT_TRUE(wait(session, "performance.now() > 3000")) << name;
    const std::filesystem::path file = artifact_dir(kind) / (name + ".png");
    const auto failure = browser_->screenshot(session, file);
    EXPECT_EQ(failure, "") << name;
    std::error_code ec;
    EXPECT_GT(std::filesystem::file_size(file, ec), 0u) << name;
    browser_->command(session, "Page.close");
  }

  std::vector<std::string> args_;
  zx::testing::LiveProcessOptions options_;
  std::vector<std::string> extra_args_;
  std::map<std::string, std::string> extra_env_;
  zx::testing::TempDataDir dir_;
  std::unique_ptr<zx::testing::Chromium> browser_;
  std::unique_ptr<zx::testing::LiveProcess> live_;
  std::uint16_t port_ = 0;
};

}  // namespace zx::app::runner::testing
