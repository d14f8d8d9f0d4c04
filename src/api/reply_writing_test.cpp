#include "api/reply_writing.h"

#include <gtest/gtest.h>

namespace zx::api {
namespace {

TEST(ServiceChangeResponse, SnapshotOrFailureText) {
  presenter::PresenterSnapshot snapshot;
  snapshot.service_title = "Mässa";
  const auto ok = service_change_response(snapshot);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, http::kJsonContentType);
  // The state a command answers carries the server's start, as every poll's state does.
  auto started = snapshot;
  started.server_start = server_start_unix_ms();
  EXPECT_EQ(ok.body, presenter::serialize_presenter_snapshot(started));
  EXPECT_NE(ok.body.find(",\"server_start\":" + std::to_string(server_start_unix_ms()) + "}"), std::string::npos)
      << ok.body;
  const auto refused = service_change_response(fail(std::string("inget att ta bort")));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error":"inget att ta bort"})");
}

}  // namespace
}  // namespace zx::api
