/*
 * Checks how the NDI library is searched for, how its entry points are looked up, and which calls
 * the runtime functions make, with a fake library in place of the real one. The search tests hand
 * in the environment and mostly the program folder too, so the expected candidate order can be
 * spelled out. The later tests load the fake through a fixture and compare its text log, where
 * finders, receivers and senders share one running number, so the order of creation and
 * destruction is checked as well.
 */
#include "video/ndi_runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/temp_dir.h"
#include "video/fake_ndi/fake_ndi.h"

namespace zx::video {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::FakeNdi;

Environment with_library(const std::string& path) { return Environment{{"ZINTRA_NDI_LIB", path}}; }

TEST(NdiRuntimeSearch, ConfiguredLibraryComesFirstThenTheSystemPlaces) {
  const auto candidates = ndi_runtime_candidates(with_library("/opt/x/libndi.so.6"), std::nullopt);
  std::vector<std::string> expected = {"/opt/x/libndi.so.6"};
  expected.insert(expected.end(), std::begin(kNdiRuntimePlaces), std::end(kNdiRuntimePlaces));
  EXPECT_EQ(candidates, expected);
  // An unset variable adds no empty entry: the list then starts directly with the first system
  // place.
  EXPECT_EQ(ndi_runtime_candidates(Environment{}, std::nullopt).front(), "libndi.so.6");
}

// The program's own folder comes after the configured library and before the system's places;
// a folder that is not absolute (never the working folder) is not searched.
TEST(NdiRuntimeSearch, TheProgramsFolderIsSearched) {
  auto candidates = ndi_runtime_candidates(with_library("/opt/x/libndi.so.6"), "/opt/zx/bin");
  std::vector<std::string> expected = {"/opt/x/libndi.so.6", "/opt/zx/bin/libndi.so.6", "/opt/zx/bin/libndi.so",
                                       "/opt/zx/bin/libndi.dylib"};
  expected.insert(expected.end(), std::begin(kNdiRuntimePlaces), std::end(kNdiRuntimePlaces));
  EXPECT_EQ(candidates, expected);
  // Had the relative folder been searched, the front would be "bin/libndi.so.6".
  EXPECT_EQ(ndi_runtime_candidates(Environment{}, "bin").front(), "libndi.so.6");
  // By default the running program's folder.
  const auto program = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(ndi_runtime_candidates(Environment{}).front(), (program.parent_path() / "libndi.so.6").string());

  // A runtime beside the program is found there.
  const TempDir dir(*make_temp_dir("zx-ndi-beside-"));
  const auto folder = dir.path();
  // The copy takes the first name looked for in the folder, and the folder comes before the
  // system's places, so an installed runtime could not win here.
  std::filesystem::copy_file(FakeNdi::path_of(FakeNdi::Variant::Complete), folder / "libndi.so.6");
  auto found = find_ndi_runtime(Environment{}, folder);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->path, (folder / "libndi.so.6").string());
}

TEST(NdiRuntimeSearch, FindsTheConfiguredLibraryWithItsPath) {
  FakeNdi fake;
  auto found = find_ndi_runtime(with_library(fake.path));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->path, fake.path);
  // The version entry point is optional and may be null, so the test must stop here rather than
  // call through it.
  ASSERT_NE(found->runtime->version, nullptr);
  EXPECT_STREQ(found->runtime->version(), "NDI SDK fake 6.3");
  EXPECT_EQ(found->runtime->receiver_name, "zintrax");
  EXPECT_EQ(found->runtime->finder, nullptr);
  EXPECT_EQ(found->runtime->sender, nullptr);
  EXPECT_EQ(found->runtime->receiver, nullptr);
  EXPECT_EQ(fake.calls(), "");  // nothing is called while loading
}

TEST(NdiRuntimeSearch, UnusableConfiguredLibrariesAreSkipped) {
  // This machine has no NDI runtime, so after a skipped ZINTRA_NDI_LIB nothing is found.
  const auto folder = std::filesystem::path(FakeNdi::path_of(FakeNdi::Variant::Complete)).parent_path().string();
  const struct {
    std::string value;
    std::string error_start;
  } cases[] = {
      {folder, ""},                          // a folder: tried, fails, the search goes on
      {"fake_ndi/complete/libndi.so.6", ""},  // relative: refused without a load
      {FakeNdi::path_of(FakeNdi::Variant::NoFreeAudio), ""},
  };
  // The last case is a file that exists but lacks a required entry point; it is passed over like
  // one that cannot be loaded.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto found = find_ndi_runtime(with_library(c.value));
    ASSERT_FALSE(found);
    // The last candidate's text: the system's own place, which is missing here.
    EXPECT_THAT(found.error(), HasSubstr("libndi.so"));
  }
}

TEST(NdiRuntimeLoading, RequiredEntryPointsDecideOptionalOnesMayBeMissing) {
  auto no_free = load_ndi_symbols(FakeNdi::path_of(FakeNdi::Variant::NoFreeAudio));
  ASSERT_FALSE(no_free);
  // Only the start is compared, because the loader's own message follows the colon.
  EXPECT_THAT(no_free.error(), StartsWith("NDIlib_recv_free_audio_v2: "));

  auto no_optional = load_ndi_symbols(FakeNdi::path_of(FakeNdi::Variant::NoOptional));
  ASSERT_TRUE(no_optional) << no_optional.error();
  // The first star opens the result, the second the unique_ptr; the reference is valid only while
  // no_optional lives.
  const NdiRuntime& r = **no_optional;
  EXPECT_EQ(r.version, nullptr);
  EXPECT_EQ(r.send_get_connections, nullptr);
  EXPECT_EQ(r.recv_get_performance, nullptr);
  EXPECT_EQ(r.recv_get_queue, nullptr);
  EXPECT_NE(r.recv_free_audio, nullptr);

  auto missing = load_ndi_symbols("/nonexistent/libndi.so.6");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("/nonexistent/libndi.so.6"));
}

// HLG and PQ share the BT.2020 matrix and primaries and differ only in the transfer.
TEST(NdiRuntimeLoading, ColourInformationPerPictureMode) {
  EXPECT_EQ(ndi_colour_info(NdiHdrMode::Sdr), R"(<ndi_color_info transfer="bt_709" matrix="bt_709" primaries="bt_709"/>)");
  EXPECT_EQ(ndi_colour_info(NdiHdrMode::Hlg),
            R"(<ndi_color_info transfer="bt_2100_hlg" matrix="bt_2020" primaries="bt_2020"/>)");
  EXPECT_EQ(ndi_colour_info(NdiHdrMode::Pq),
            R"(<ndi_color_info transfer="bt_2100_pq" matrix="bt_2020" primaries="bt_2020"/>)");
}

class NdiRuntimeCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = load_ndi_symbols(fake.path);
    // A fatal failure in SetUp keeps the test body from running, so the bodies can dereference
    // runtime unchecked.
    ASSERT_TRUE(loaded) << loaded.error();
    runtime = std::move(*loaded);
  }
  // Declared before runtime and so destroyed after it: the destroy calls made by the runtime's
  // destructor still find the fake in place.
  FakeNdi fake;
  std::unique_ptr<NdiRuntime> runtime;
};

TEST_F(NdiRuntimeCalls, ReconfigurationReplacesFinderReceiverAndSenderThenConnects) {
  // The blanks around the group and address are trimmed before they reach the library. Without a
  // source no recv_connect is made at all, not even a disconnecting one.
  reconfigure_ndi_network(*runtime, "  kyrka ", " 10.0.0.5:5960 ", NdiWanQuality::Lan, NdiHdrMode::Sdr, false, "", {});
  // Empty texts are logged as "-". Pq turns the colour format from 0 to 100, and Wan the bandwidth
  // from 100 to 0.
  reconfigure_ndi_network(*runtime, "", "", NdiWanQuality::Wan, NdiHdrMode::Pq, true, "Voved (zintrax)",
                          std::string("OBS Program"));
  EXPECT_EQ(fake.calls(),
            "find_create #1 local=1 groups=kyrka extra_ips=10.0.0.5:5960\n"
            "recv_create #2 color=0 bandwidth=100 fields=0 name=zintrax source=-/-\n"
            "find_destroy #1\n"
            "find_create #3 local=1 groups=- extra_ips=-\n"
            "recv_destroy #2\n"
            "recv_create #4 color=100 bandwidth=0 fields=0 name=zintrax source=-/-\n"
            "send_create #5 name=Voved (zintrax) groups=- clock_video=1 clock_audio=0\n"
            "recv_connect #4 OBS Program/-\n");
  EXPECT_EQ(runtime->colour_info, std::string(ndi_colour_info(NdiHdrMode::Pq)));
  // Release: sender, receiver, finder; the runtime's own shutdown is never called.
  runtime.reset();
  // Released by hand while the fixture still holds the fake, so the log can be read after the
  // destructor has run.
  EXPECT_THAT(fake.calls(), ::testing::EndsWith("send_destroy #5\nrecv_destroy #4\nfind_destroy #3\n"));
  EXPECT_EQ(fake.instances(), 0);
}

TEST_F(NdiRuntimeCalls, SenderAndReceiverNamesWithNulAreReplaced) {
  // The explicit lengths keep the NUL inside the strings; a plain literal would end at "a". The
  // name falls back to "zintrax" and the groups to none.
  create_ndi_sender(*runtime, std::string("a\0b", 3), true, std::string("g\0", 2));
  // With send false the old sender is only destroyed, so neither "Voved" nor "kyrka" shows up in
  // the log.
  create_ndi_sender(*runtime, "Voved", false, "kyrka");
  EXPECT_EQ(runtime->sender, nullptr);
  create_ndi_receiver(*runtime, NdiHdrMode::Hlg, NdiWanQuality::Lan);
  // A source name holding a NUL still connects, under the name "ndi"; the nullopt after it is
  // logged as "none".
  connect_ndi_receiver(*runtime, std::string("x\0y", 3));
  connect_ndi_receiver(*runtime, std::nullopt);
  EXPECT_EQ(fake.calls(),
            "send_create #1 name=zintrax groups=- clock_video=1 clock_audio=0\n"
            "send_destroy #1\n"
            "recv_create #2 color=100 bandwidth=100 fields=0 name=zintrax source=-/-\n"
            "recv_connect #2 ndi/-\n"
            "recv_connect #2 none\n");
}

TEST_F(NdiRuntimeCalls, ConnectWithoutReceiverDoesNothing) {
  // Loading makes no receiver, so the call has to return before it reaches the library.
  connect_ndi_receiver(*runtime, std::string("OBS Program"));
  EXPECT_EQ(fake.calls(), "");
}

}  // namespace
}  // namespace zx::video
