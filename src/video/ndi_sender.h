#pragma once
// The NDI worker's tick and the two picture conversions it needs.
//
//   ndi_sender_loop(state, snapshot);   // sources, send, receive, counters; the state's lock held
//   auto p216 = bgra_to_p216(frame.pixels, 1280, 720, NdiHdrMode::Pq);
//   auto bgra = p216_to_bgra(received, 1920, 1080, 3840);
//
// P216: a plane of luma and a plane of chroma (Cb then Cr for each pair of pixels, taken from the
// left pixel), one little-endian 16-bit word per sample holding the 10-bit code shifted left by 6.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "presenter/snapshot.h"
#include "video/ndi_state.h"

namespace zx::video {

// The largest received picture side taken; larger frames are dropped.
inline constexpr std::int32_t kNdiMaxReceivedSide = 8192;

// BGRA (straight alpha, sRGB) to P216 with the HLG or PQ transfer and BT.2020 luma weights;
// `width * height * 4` bytes. Pixels beyond `pixels` give zero samples.
std::vector<std::uint8_t> bgra_to_p216(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                       std::uint32_t height, NdiHdrMode hdr);

// P216 to opaque BGRA for the preview (no transfer undone); `width * height * 4` bytes. Reads
// never leave `data`: missing bytes read as zero.
std::vector<std::uint8_t> p216_to_bgra(std::span<const std::uint8_t> data, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t line_stride);

// Notes a handled frame's time: the interval since the last one and the time itself.
// The state's lock is held by the caller.
void record_ndi_frame_time(NdiState& state);

// One tick with the state's lock held for its whole length.
void ndi_sender_loop(NdiState& state, const presenter::PresenterSnapshot& snapshot);

// The worker's body: a tick every period on a fixed grid (the tick's own time taken off the
// wait) until the stop is requested or the state is gone. The presenter's lock is taken only to
// copy the snapshot, and only while sending is on.
void run_ndi_sender(std::weak_ptr<NdiState> state, const StopToken& stop,
                    Shared<presenter::Presenter> presenter);

// In mode Off only: searches the runtime (Demo when missing), then starts the worker.
NdiStatus load_ndi_runtime(const std::shared_ptr<NdiState>& state);
// Hands the presenter over and starts the worker (mode not Off).
void attach_ndi_presenter(const std::shared_ptr<NdiState>& state, Shared<presenter::Presenter> presenter);
// Starts the worker once: mode not Off and a presenter attached.
void start_ndi_thread(const std::shared_ptr<NdiState>& state);

}  // namespace zx::video
