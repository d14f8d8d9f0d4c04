/*
 * Opens one build of the shared library and turns calls on a C++ object into calls of its exported
 * C functions. Constructing the object picks the file, loads it and resets it; after that the
 * control methods look their function up by name on each call, so a missing one throws
 * std::runtime_error there. The object holds only the path and the library handle: queued frames,
 * counters and the log live in the library, so objects on the same file share them and
 * constructing another wipes them. Construct it before the program under test creates its
 * instances.
 */
#pragma once
// The tests' handle on the stand-in NDI runtime (fake_ndi_runtime.cpp): where each variant lies
// and its controls, reached by opening the same file the program under test loads.
//
//   FakeNdi fake(FakeNdi::Variant::Complete);   // resets it
//   Environment env{{"ZINTRA_NDI_LIB", fake.path}};
//   ... EXPECT_THAT(fake.calls(), HasSubstr("send_create #1 name=Voved (zintrax)"));
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/platform_library.h"

namespace zx::video::testing {

class FakeNdi {
 public:
  enum class Variant { Complete, NoOptional, NoFreeAudio };

  static std::string path_of(Variant variant) {
    const char* folder = variant == Variant::Complete     ? "/complete"
                         : variant == Variant::NoOptional ? "/no_optional"
                                                          : "/no_free_audio";
    return std::string(ZX_FAKE_NDI_DIR) + folder + "/libndi.so.6";
  }

  // path is declared before library_, so it is already set when open_or_throw reads it; swapping
  // the two members would break that.
  explicit FakeNdi(Variant variant = Variant::Complete)
      : path(path_of(variant)), library_(open_or_throw(path)) {
    entry<void (*)()>("fake_ndi_reset")();
  }

  // Copies the text out, so the result outlives the next fake_ndi_calls.
  std::string calls() const { return entry<const char* (*)()>("fake_ndi_calls")(); }
  // Empties the log alone; instance ids, counters and queued frames carry on.
  void reset_log() const { entry<void (*)()>("fake_ndi_clear_log")(); }
  void set_logging(bool on) const { entry<void (*)(bool)>("fake_ndi_set_logging")(on); }
  void set_initialize(bool result) const { entry<void (*)(bool)>("fake_ndi_set_initialize")(result); }
  void set_sources(const std::string& lines) const {
    entry<void (*)(const char*)>("fake_ndi_set_sources")(lines.c_str());
  }
  void set_connections(std::int32_t n) const { entry<void (*)(std::int32_t)>("fake_ndi_set_connections")(n); }
  void set_link(std::int64_t total_video, std::int64_t dropped_video, std::int64_t dropped_audio,
                std::int32_t queued_video) const {
    entry<void (*)(std::int64_t, std::int64_t, std::int64_t, std::int32_t)>("fake_ndi_set_link")(
        total_video, dropped_video, dropped_audio, queued_video);
  }
  void queue_video(std::uint32_t four_cc, std::int32_t xres, std::int32_t yres, std::int32_t stride,
                   const std::vector<std::uint8_t>& bytes) const {
    entry<void (*)(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, const std::uint8_t*, std::size_t)>(
        "fake_ndi_queue_video")(four_cc, xres, yres, stride, bytes.data(), bytes.size());
  }
  void queue_video_without_data(std::uint32_t four_cc, std::int32_t xres, std::int32_t yres,
                                std::int32_t stride) const {
    entry<void (*)(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, const std::uint8_t*, std::size_t)>(
        "fake_ndi_queue_video")(four_cc, xres, yres, stride, nullptr, 0);
  }
  // planar must hold at least channels * samples floats, since no length is passed on: 2 channels
  // of 480 samples need 960.
  void queue_audio(std::int32_t channels, std::int32_t samples, const std::vector<float>& planar) const {
    entry<void (*)(std::int32_t, std::int32_t, const float*)>("fake_ndi_queue_audio")(channels, samples,
                                                                                        planar.data());
  }
  void queue_other(std::int32_t type) const { entry<void (*)(std::int32_t)>("fake_ndi_queue_other")(type); }
  int pending_captures() const { return entry<int (*)()>("fake_ndi_pending_captures")(); }
  int outstanding_frames() const { return entry<int (*)()>("fake_ndi_outstanding_frames")(); }
  int instances() const { return entry<int (*)()>("fake_ndi_instances")(); }
  int video_sent() const { return entry<int (*)()>("fake_ndi_video_sent")(); }
  int audio_sent() const { return entry<int (*)()>("fake_ndi_audio_sent")(); }
  std::vector<std::uint8_t> last_video() const {
    // Called with no room, the function only tells the size; the second call fills the vector. The
    // library is unlocked between the two, so no frame should be sent meanwhile.
    auto fn = entry<std::size_t (*)(std::uint8_t*, std::size_t)>("fake_ndi_last_video");
    std::vector<std::uint8_t> bytes(fn(nullptr, 0));
    fn(bytes.data(), bytes.size());
    return bytes;
  }
  std::vector<float> last_audio() const {
    auto fn = entry<std::size_t (*)(float*, std::size_t)>("fake_ndi_last_audio");
    std::vector<float> samples(fn(nullptr, 0));
    fn(samples.data(), samples.size());
    return samples;
  }

  const std::string path;

 private:
  static LoadedLibrary open_or_throw(const std::string& path) {
    auto library = LoadedLibrary::open(path);
    if (!library) throw std::runtime_error("the stand-in NDI runtime is missing: " + library.error());
    return std::move(*library);
  }
  // The cast is unchecked: Fn must match the exported function's signature exactly, because the
  // lookup only proves that the name exists.
  template <class Fn>
  Fn entry(const char* name) const {
    auto address = library_.symbol(name);
    if (!address) throw std::runtime_error(address.error());
    return reinterpret_cast<Fn>(*address);
  }
  LoadedLibrary library_;
};

}  // namespace zx::video::testing
