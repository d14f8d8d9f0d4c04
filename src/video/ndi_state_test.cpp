/*
 * Checks how a state is built from a mode word and an environment, and how the setters change it
 * afterwards. Tests obtain a state from start_ndi, directly or through start, and compare its
 * fields, the returned status or the fake library's call log. With a missing library path the
 * state ends in Off or Demo, while a FakeNdi path gives a loadable runtime whose log fixes the
 * exact order of creates, connects and destroys. Instances in that log are numbered in order of
 * creation, so one extra or missing create shifts the numbers after it.
 */
#include "video/ndi_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "video/fake_ndi/fake_ndi.h"
#include "video/ndi_sender.h"

namespace zx::video {
namespace {

using ::testing::HasSubstr;
using testing::FakeNdi;

// No NDI runtime is installed on the test machines, so a missing configured file means none.
const Environment kNoRuntime{{"ZINTRA_NDI_LIB", "/nonexistent/libndi.so.6"}};

// The vector sits behind a shared pointer because the setter can outlive the log, as in start,
// where the VariableLog is a temporary. The closure copies the pointer, so a test that keeps its
// log still sees writes made later through the state.
struct VariableLog {
  std::shared_ptr<std::vector<std::string>> entries = std::make_shared<std::vector<std::string>>();
  SetProcessVariable setter() const {
    return [entries = entries](const std::string& name, const std::string& value) {
      entries->push_back(name + "=" + value);
      return true;
    };
  }
};

// Variables written through this setter land in a log that no test can read, so tests that check
// them bring their own log. The default environment gives no runtime; pass a FakeNdi path to get
// one.
std::shared_ptr<NdiState> start(std::optional<std::string> mode, Environment env = kNoRuntime) {
  return start_ndi(std::move(mode), env, VariableLog{}.setter());
}

TEST(StartNdi, ModeTableWithAndWithoutRuntime) {
  FakeNdi fake;
  const Environment with_runtime{{"ZINTRA_NDI_LIB", fake.path}};
  // Each row is started twice, and send has one expected value for both runs: it depends on the
  // word and not on the library. An unknown word such as "kanske" gives the same result as no
  // word, Off or Runtime, whereas "send", "on" and "runtime" fall back to Demo when the library is
  // missing.
  const struct {
    std::optional<std::string> text;
    NdiMode without;
    NdiMode with;
    bool send;
  } cases[] = {
      {std::nullopt, NdiMode::Off, NdiMode::Runtime, false},
      {"  ", NdiMode::Off, NdiMode::Runtime, false},
      {"demo", NdiMode::Demo, NdiMode::Demo, true},
      {" demo ", NdiMode::Demo, NdiMode::Demo, true},
      {"Demo", NdiMode::Off, NdiMode::Runtime, false},  // case matters
      {"off", NdiMode::Off, NdiMode::Off, false},
      {"nej", NdiMode::Off, NdiMode::Off, false},
      {"send", NdiMode::Demo, NdiMode::Runtime, true},
      {"on", NdiMode::Demo, NdiMode::Runtime, false},
      {"runtime", NdiMode::Demo, NdiMode::Runtime, false},
      {"kanske", NdiMode::Off, NdiMode::Runtime, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(none)"));
    const auto without = start(c.text);
    EXPECT_EQ(without->mode, c.without);
    EXPECT_EQ(without->send, c.send);
    // Without a runtime, a fresh state lists sources exactly when it is in Demo.
    EXPECT_EQ(without->sources.empty(), c.without != NdiMode::Demo);
    const auto with = start(c.text, with_runtime);
    EXPECT_EQ(with->mode, c.with);
    // The fake is within reach of every row, yet "demo" and "off" must leave it unloaded.
    EXPECT_EQ(with->runtime != nullptr, c.with == NdiMode::Runtime);
    EXPECT_EQ(with->send, c.send);
  }
}

TEST(StartNdi, EnvironmentSettings) {
  // Values that are not understood fall back to the default without an error: "sidan" gives Full,
  // and "hlg" followed by a stray byte gives Sdr. For ZINTRA_NDI_WAN, "0" and "nej" mean off, "ja"
  // means on without an address, and an address both switches wan on and becomes extra_ips.
  const struct {
    Environment env;
    NdiLayout layout;
    std::string send_name;
    NdiHdrMode hdr;
    bool wan;
    std::string extra_ips;
    std::string discovery;
  } cases[] = {
      {{}, NdiLayout::Full, "Voved (zintrax)", NdiHdrMode::Sdr, false, "", ""},
      {{{"ZINTRA_NDI_LAYOUT", " LT "}, {"ZINTRA_NDI_HDR", "HDR10"}}, NdiLayout::LowerThird, "Voved Lower Thirds",
       NdiHdrMode::Pq, false, "", ""},
      {{{"ZINTRA_NDI_LAYOUT", "sidan"}, {"ZINTRA_NDI_HDR", "färg"}}, NdiLayout::Full, "Voved (zintrax)",
       NdiHdrMode::Sdr, false, "", ""},
      {{{"ZINTRA_NDI_WAN", "10.0.0.5:5960"}}, NdiLayout::Full, "Voved (zintrax)", NdiHdrMode::Sdr, true,
       "10.0.0.5:5960", ""},
      {{{"ZINTRA_NDI_WAN", "ja"}}, NdiLayout::Full, "Voved (zintrax)", NdiHdrMode::Sdr, true, "", ""},
      {{{"ZINTRA_NDI_WAN", "0"}}, NdiLayout::Full, "Voved (zintrax)", NdiHdrMode::Sdr, false, "", ""},
      {{{"ZINTRA_NDI_WAN", " nej "}}, NdiLayout::Full, "Voved (zintrax)", NdiHdrMode::Sdr, false, "", ""},
      {{{"ZINTRA_NDI_HDR", "hlg\xff"}}, NdiLayout::Full, "Voved (zintrax)", NdiHdrMode::Sdr, false, "", ""},
      {{{"ZINTRA_NDI_DISCOVERY", " disc.local "}}, NdiLayout::Full, "Voved (zintrax)", NdiHdrMode::Sdr, false, "",
       " disc.local "},
      {{{"ZINTRA_NDI_DISCOVERY", "b"}, {"NDI_DISCOVERY_SERVER", "a"}}, NdiLayout::Full, "Voved (zintrax)",
       NdiHdrMode::Sdr, false, "", "a"},
  };
  for (const auto& c : cases) {
    Environment env = c.env;
    // The rows are const, so the library path goes into a copy. With no library and no mode word
    // the state is Off, and the settings must be read all the same.
    env.set("ZINTRA_NDI_LIB", "/nonexistent/libndi.so.6");
    SCOPED_TRACE(c.send_name + " " + c.extra_ips + " " + c.discovery);
    VariableLog log;
    const auto s = start_ndi(std::nullopt, env, log.setter());
    EXPECT_EQ(s->layout, c.layout);
    EXPECT_EQ(s->send_name, c.send_name);
    EXPECT_EQ(s->hdr, c.hdr);
    EXPECT_EQ(s->wan, c.wan);
    // No row sets a quality; it has to follow from wan alone.
    EXPECT_EQ(s->wan_quality, c.wan ? NdiWanQuality::Wan : NdiWanQuality::Lan);
    EXPECT_EQ(s->extra_ips, c.extra_ips);
    EXPECT_EQ(s->discovery_server, c.discovery);
    // The runtime finds the discovery server through the process environment, trimmed.
    if (c.discovery.empty()) {
      // Without a server nothing is written, not even an empty value that would replace an
      // existing variable.
      EXPECT_TRUE(log.entries->empty());
    } else {
      // The state keeps the padding and only the variable is trimmed: in " disc.local " the first
      // and last non-blank positions are 1 and 10, so the length is 10 - 1 + 1 = 10. In the last
      // row NDI_DISCOVERY_SERVER wins over ZINTRA_NDI_DISCOVERY, so "a" is written and not "b".
      EXPECT_EQ(*log.entries, std::vector<std::string>{"NDI_DISCOVERY_SERVER=" + c.discovery.substr(
                                                           c.discovery.find_first_not_of(' '),
                                                           c.discovery.find_last_not_of(' ') -
                                                               c.discovery.find_first_not_of(' ') + 1)});
    }
  }
}

TEST(StartNdi, RuntimeIsInitialisedConfiguredAndSends) {
  FakeNdi fake;
  const Environment env{{"ZINTRA_NDI_LIB", fake.path}, {"ZINTRA_NDI_WAN", "10.0.0.5"}, {"ZINTRA_NDI_HDR", "pq"},
                        {"ZINTRA_NDI_DISCOVERY", "disc:5959"}};
  const auto s = start_ndi("send", env, VariableLog{}.setter());
  EXPECT_EQ(s->mode, NdiMode::Runtime);
  EXPECT_EQ(s->runtime_path, std::filesystem::path(fake.path));
  EXPECT_EQ(s->sdk_version, "NDI SDK fake 6.3");
  EXPECT_EQ(fake.calls(),
            "initialize\n"
            "find_create #1 local=1 groups=- extra_ips=10.0.0.5,disc:5959\n"
            "recv_create #2 color=100 bandwidth=0 fields=0 name=zintrax source=-/-\n"
            "send_create #3 name=Voved (zintrax) groups=- clock_video=1 clock_audio=0\n");
}

// When initialize fails, the library stays loaded and the mode is still Runtime, with no fallback
// to Demo. The sender is created all the same, and as no finder or receiver came before it, it is
// instance 1.
TEST(StartNdi, FailedInitialisationKeepsTheRuntimeWithoutFinderOrReceiver) {
  FakeNdi fake(FakeNdi::Variant::NoOptional);
  // Has to precede the start, which is where initialize is called.
  fake.set_initialize(false);
  const auto s = start("send", Environment{{"ZINTRA_NDI_LIB", fake.path}});
  EXPECT_EQ(s->mode, NdiMode::Runtime);
  EXPECT_EQ(s->sdk_version, std::nullopt);
  EXPECT_EQ(fake.calls(), "initialize\nsend_create #1 name=Voved (zintrax) groups=- clock_video=1 clock_audio=0\n");
  EXPECT_EQ(s->runtime->colour_info, std::nullopt);
}

// Blanks are trimmed at the ends but not removed inside a word, so "hdr 10" and "lower third" are
// rejected although "HDR10" and "LowerThirds" are accepted.
TEST(NdiWords, ParsersTrimAndFoldAsciiOnly) {
  EXPECT_EQ(parse_ndi_hdr_mode(" BT.2100 "), NdiHdrMode::Hlg);
  EXPECT_EQ(parse_ndi_hdr_mode("8-Bit"), NdiHdrMode::Sdr);
  EXPECT_EQ(parse_ndi_hdr_mode("ST2084"), NdiHdrMode::Pq);
  EXPECT_EQ(parse_ndi_hdr_mode("hdr 10"), std::nullopt);
  EXPECT_EQ(parse_ndi_layout("Helskärm"), NdiLayout::Full);
  EXPECT_EQ(parse_ndi_layout("HELSKÄRM"), std::nullopt);  // Ä is not folded
  EXPECT_EQ(parse_ndi_layout("LowerThirds"), NdiLayout::LowerThird);
  EXPECT_EQ(parse_ndi_layout("lower third"), std::nullopt);
  EXPECT_EQ(parse_ndi_wan_quality("Internet"), NdiWanQuality::Wan);
  EXPECT_EQ(parse_ndi_wan_quality("highest"), NdiWanQuality::Lan);
  EXPECT_EQ(parse_ndi_wan_quality(""), std::nullopt);
}

TEST(NdiWords, WanAddresses) {
  const struct {
    std::string text;
    std::string result;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" 10.0.0.5 ,, kyrka.local:5960 ", "10.0.0.5,kyrka.local:5960"},
      {"a_b-c", "a_b-c"},
      {"10.0.0.5;10.0.0.6", "WAN tillåter bara värdnamn, IP och port"},
      {"fe80::1%eth0", "WAN tillåter bara värdnamn, IP och port"},
      {std::string("a\0b", 3), "WAN tillåter bara värdnamn, IP och port"},
      {std::string(513, 'a'), "WAN-adresserna är för långa"},
      {std::string(512, 'a'), std::string(512, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const auto r = normalize_wan_addresses(c.text);
    EXPECT_EQ(r ? *r : r.error(), c.result);
  }
}

TEST(NdiSettings, NetworkStepsApplyInOrderAndStopAtTheFirstRefusal) {
  auto s = start("demo");
  ASSERT_TRUE(set_ndi_network(*s, false, std::nullopt, std::nullopt, std::nullopt, NdiWanQuality::Wan));
  EXPECT_TRUE(s->wan);  // the quality step comes second
  EXPECT_EQ(s->wan_quality, NdiWanQuality::Wan);

  // Switching wan off also takes the quality back to Lan, although no quality is passed.
  ASSERT_TRUE(set_ndi_network(*s, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_FALSE(s->wan);
  EXPECT_EQ(s->wan_quality, NdiWanQuality::Lan);

  auto groups = set_ndi_network(*s, std::nullopt, std::nullopt, " kyrka-2 ", std::nullopt, std::nullopt);
  ASSERT_TRUE(groups);
  EXPECT_EQ(s->groups, "kyrka-2");
  EXPECT_FALSE(s->wan);

  const struct {
    std::optional<std::string> extra;
    std::optional<std::string> groups;
    std::string error;
  } refusals[] = {
      {std::nullopt, "a,b", "NDI-grupp tillåter bara bokstäver, siffror och bindestreck"},
      {std::nullopt, "kör", "NDI-grupp tillåter bara bokstäver, siffror och bindestreck"},
      {std::nullopt, std::string(129, 'g'), "NDI-gruppen är för lång"},
      {"a;b", std::nullopt, "WAN tillåter bara värdnamn, IP och port"},
  };
  // Each call first switches wan on and then meets one bad value. Nothing is rolled back, so a
  // caller that gets an error must expect the earlier steps to have taken effect.
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.error);
    auto refused = set_ndi_network(*s, true, r.extra, r.groups, std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), r.error);
    EXPECT_TRUE(s->wan);  // the first step stays applied
    EXPECT_EQ(s->groups, "kyrka-2");
  }

  VariableLog log;
  // Replaces the setter that start supplied, so that the write below can be seen.
  s->set_variable = log.setter();
  // wan is passed as false, but the address step comes later and a list with addresses turns it on
  // again. The blank piece between the commas is dropped.
  ASSERT_TRUE(set_ndi_network(*s, false, " 10.0.0.5 , ,10.0.0.6", std::nullopt, "disc.local", std::nullopt));
  EXPECT_EQ(s->extra_ips, "10.0.0.5,10.0.0.6");
  EXPECT_EQ(s->discovery_server, "disc.local");
  EXPECT_TRUE(s->wan);
  EXPECT_EQ(*log.entries, std::vector<std::string>{"NDI_DISCOVERY_SERVER=disc.local"});
  // The list handed to the finder is put together on request; extra_ips itself does not contain
  // the server.
  EXPECT_EQ(ndi_extra_ips(*s), "10.0.0.5,10.0.0.6,disc.local");
}

// The name is trimmed and then has to equal a listed source, case included; the Demo list contains
// "OBS Program". A refused name leaves the earlier choice in place.
TEST(NdiSettings, ReceiveNeedsAListedSourceByExactName) {
  auto s = start("demo");
  auto padded = set_ndi_receive(*s, "  OBS Program ");
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->receive_name, "OBS Program");
  auto lower = set_ndi_receive(*s, "obs program");
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error(), "hittade inte NDI-källan «obs program»");
  EXPECT_EQ(s->receive_name, "OBS Program");
  // Length 11 counts the zero byte between the two words; without it the string would end at
  // "OBS".
  auto nul = set_ndi_receive(*s, std::string("OBS\0Program", 11));
  ASSERT_FALSE(nul);

  // Set by hand so that dropping the source has something to clear: the program flag and the last
  // picture must go together with the name.
  s->program = true;
  s->last_received = BgraFrame{};
  auto dropped = set_ndi_receive(*s, "   ");
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(s->receive_name);
  EXPECT_FALSE(s->program);
  EXPECT_FALSE(s->last_received);
}

// A layout change swaps the name only while it is still a layout's default. Once "Kyrkan" is set,
// the later change to LowerThird keeps it, so an operator's own name is not lost.
TEST(NdiSettings, LayoutRenamesOnlyTheDefaultNames) {
  auto s = start("demo");
  set_ndi_layout(*s, NdiLayout::LowerThird);
  EXPECT_EQ(s->send_name, "Voved Lower Thirds");
  set_ndi_layout(*s, NdiLayout::Full);
  EXPECT_EQ(s->send_name, "Voved (zintrax)");
  set_ndi_send(*s, true, "  Kyrkan  ");
  EXPECT_EQ(s->send_name, "Kyrkan");
  set_ndi_send(*s, std::nullopt, "Kyrkan");  // a name alone keeps sending as it is
  EXPECT_TRUE(s->send);
  // A blank name counts as no name: sending stops, but the old name stays.
  set_ndi_send(*s, false, "   ");
  EXPECT_EQ(s->send_name, "Kyrkan");
  EXPECT_FALSE(s->send);
  const auto status = set_ndi_layout(*s, NdiLayout::LowerThird);
  EXPECT_EQ(status.send_name, "Kyrkan");
  EXPECT_TRUE(status.alpha);
}

TEST(NdiSettings, RuntimeCallsOfTheSetters) {
  FakeNdi fake;
  // Mode "on" creates the finder as 1 and the receiver as 2 but no sender, so the first sender
  // below becomes 3.
  auto s = start("on", Environment{{"ZINTRA_NDI_LIB", fake.path}});
  fake.set_sources("OBS Program\tndi://10.0.0.9\n");
  // set_ndi_receive accepts listed sources only, so the fake's source has to reach the state here,
  // before the receive below. Clearing the log afterwards does not restart the instance numbers.
  ndi_sender_loop(*s, {});
  fake.reset_log();
  set_ndi_send(*s, true, "Kyrkan");
  set_ndi_layout(*s, NdiLayout::Full);  // unchanged: no new sender
  // A new layout needs a new sender even though the name stays "Kyrkan". The old one is destroyed
  // first, so two senders of one name do not exist side by side.
  set_ndi_layout(*s, NdiLayout::LowerThird);
  ASSERT_TRUE(set_ndi_receive(*s, "OBS Program"));
  // A new picture mode replaces the receiver, 2 by 5, and connects it again to the chosen source;
  // the sender is left alone.
  set_ndi_hdr(*s, NdiHdrMode::Hlg);
  // The group concerns finder and sender, the WAN quality the receiver's bandwidth, so all three
  // are replaced: 1 by 6, 5 by 7 and 4 by 8. The new receiver is connected last.
  ASSERT_TRUE(set_ndi_network(*s, std::nullopt, std::nullopt, "kyrka", std::nullopt, NdiWanQuality::Wan));
  // Dropping the source connects receiver 7 to nothing but keeps the instance, whereas ending the
  // sending destroys the sender.
  ASSERT_TRUE(set_ndi_receive(*s, std::nullopt));
  set_ndi_send(*s, false, std::nullopt);
  EXPECT_EQ(fake.calls(),
            "send_create #3 name=Kyrkan groups=- clock_video=1 clock_audio=0\n"
            "send_destroy #3\n"
            "send_create #4 name=Kyrkan groups=- clock_video=1 clock_audio=0\n"
            "recv_connect #2 OBS Program/-\n"
            "recv_destroy #2\n"
            "recv_create #5 color=100 bandwidth=100 fields=0 name=zintrax source=-/-\n"
            "recv_connect #5 OBS Program/-\n"
            "find_destroy #1\n"
            "find_create #6 local=1 groups=kyrka extra_ips=-\n"
            "recv_destroy #5\n"
            "recv_create #7 color=100 bandwidth=0 fields=0 name=zintrax source=-/-\n"
            "send_destroy #4\n"
            "send_create #8 name=Kyrkan groups=kyrka clock_video=1 clock_audio=0\n"
            "recv_connect #7 OBS Program/-\n"
            "recv_connect #7 none\n"
            "send_destroy #8\n");
}

TEST(NdiLoading, LoadOnRequestActsOnlyInModeOff) {
  auto missing = start(std::nullopt);
  ASSERT_EQ(missing->mode, NdiMode::Off);
  // Asked for explicitly, a missing library leads to Demo, where the start with the same
  // environment gave Off.
  const auto demo = load_ndi_runtime(missing);
  EXPECT_EQ(demo.mode, NdiMode::Demo);
  EXPECT_EQ(demo.sources, demo_ndi_sources());
  EXPECT_FALSE(missing->thread.started());  // no presenter yet

  FakeNdi fake;
  auto off = start("off", Environment{{"ZINTRA_NDI_LIB", fake.path}});
  off->send = true;
  const auto loaded = load_ndi_runtime(off);
  EXPECT_EQ(loaded.mode, NdiMode::Runtime);
  EXPECT_EQ(loaded.runtime_path, fake.path);
  EXPECT_EQ(loaded.monitor.sdk_version, "NDI SDK fake 6.3");
  // No sender here, even with sending on: the caller switches it on.
  EXPECT_EQ(fake.calls(),
            "initialize\n"
            "find_create #1 local=1 groups=- extra_ips=-\n"
            "recv_create #2 color=0 bandwidth=100 fields=0 name=zintrax source=-/-\n");
  // The mode is now Runtime, so the second call must create nothing: finder and receiver remain
  // the only two instances.
  load_ndi_runtime(off);
  EXPECT_EQ(fake.instances(), 2);
}

TEST(NdiWorker, StartsOnlyOutsideModeOffAndEndsWithItsState) {
  presenter::Presenter p = presenter::new_presenter("Test");
  const Shared<presenter::Presenter> shared(std::move(p));

  auto off = start(std::nullopt);
  attach_ndi_presenter(off, shared);
  EXPECT_FALSE(off->thread.started());

  auto demo = start("send");
  ASSERT_EQ(demo->mode, NdiMode::Demo);
  // A short tick brings the first frame soon. It is set before the presenter is attached, because
  // attaching starts the worker.
  demo->tick_period = std::chrono::milliseconds(1);
  attach_ndi_presenter(demo, shared);
  EXPECT_TRUE(demo->thread.started());
  // Waits at most 20000 steps of at least 1 ms, so 20 s or more, and ends as soon as one frame is
  // counted. A slow machine gets time and a fast one does not wait.
  for (int i = 0; i < 20000 && ndi_status(*demo).frames_sent == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto status = ndi_status(*demo);
  EXPECT_GT(status.frames_sent, 0u);
  EXPECT_EQ(status.monitor.connections, 1u);
  // Copied first, because after the reset the state can no longer be reached through demo. The
  // copy still sees the stop request.
  const auto stop = demo->stop;
  demo.reset();  // the worker holds it weakly: releasing the last handle ends it
  for (int i = 0; i < 20000 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(stop.stop_requested());
}

}  // namespace
}  // namespace zx::video
