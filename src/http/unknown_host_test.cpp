/*
 * Pins down which addresses the reply to a wrong Host offers, and which clients get its page. The
 * first test compares whole ordered lists for different machine and bound addresses; the second
 * keeps one machine and varies only the Accept header.
 */
#include "http/unknown_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zx::http {
namespace {

TEST(UnknownHost, NamesTheAddressesThatWorkBestFirst) {
  const struct {
    const char* name;
    MachineNames machine;
    std::string local;
    std::vector<std::string> urls;
  } cases[] = {
      {"arrived on the LAN",
       {{"127.0.0.1", "192.168.1.20", "10.0.0.5", "::1", "fe80::1", "2001:db8::7", "169.254.3.4"}, "kyrkdatorn"},
       "10.0.0.5",
       {"http://10.0.0.5:4316/", "http://192.168.1.20:4316/", "http://[2001:db8::7]:4316/", "http://kyrkdatorn.local:4316/",
        "http://localhost:4316/"}},
      {"arrived on loopback, no name", {{"127.0.0.1"}, ""}, "127.0.0.1", {"http://localhost:4316/"}},
      {"bound to loopback only", {{"127.0.0.1", "192.168.1.20", "10.0.0.5"}, "kyrkdatorn", {"127.0.0.1"}}, "127.0.0.1",
       {"http://localhost:4316/"}},
      {"bound to one LAN address", {{"127.0.0.1", "192.168.1.20", "10.0.0.5"}, "kyrkdatorn", {"10.0.0.5"}}, "10.0.0.5",
       {"http://10.0.0.5:4316/"}},
      {"bound to every address", {{"192.168.1.20"}, "kyrkdatorn", {"0.0.0.0", "::"}}, "192.168.1.20",
       {"http://192.168.1.20:4316/", "http://kyrkdatorn.local:4316/", "http://localhost:4316/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(working_addresses(c.machine, c.local, 4316), c.urls);
  }
}

TEST(UnknownHost, OnlyABrowsersPageRequestGetsThePage) {
  const MachineNames machine{{"192.168.1.20"}, "kyrkdatorn"};
  const auto page = unknown_host_reply("text/html,*/*", machine, "192.168.1.20", 4316);
  EXPECT_EQ(page.status, 421);
  EXPECT_NE(page.body.find("<a href=\"http://192.168.1.20:4316/\">http://192.168.1.20:4316/</a>"), std::string::npos)
      << page.body;
  for (const char* accept : {"", "*/*", "application/json"}) {
    SCOPED_TRACE(accept);
    const auto reply = unknown_host_reply(accept, machine, "192.168.1.20", 4316);
    EXPECT_EQ(reply.status, 421);
    EXPECT_EQ(reply.body, R"({"error":"okänt värdnamn – öppna sidan med den här datorns adress eller namn"})");
  }
}

}  // namespace
}  // namespace zx::http
