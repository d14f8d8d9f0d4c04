#pragma once
// What a broadcast start runs, worked out from the stream settings and the start's surroundings
// alone: the folders, the MP4's name, the decoders' and the encoder's argument lists, the outputs
// and what this machine makes it leave out. Values only, no I/O; stream_run.cpp launches a plan.
//
//   auto settings = stream_settings(state);                       // copied under the state's lock
//   auto plan = plan_stream(settings, {.key = key, .url = url, .now = read_unix_seconds()});
//   if (plan) plan = fit_stream_plan(std::move(*plan), {.sound_device_opens = false});
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "video/output_watch.h"
#include "video/sources.h"
#include "video/stream_commands.h"
#include "video/stream_hub.h"

namespace zx::video {

// The settings of the hub's state that a start reads.
StreamSettings stream_settings(const StreamState& state);

// A key is at most 128 bytes without white space, control characters or "/".
bool valid_stream_key(std::string_view key);

// What a start finds around it.
struct StreamStartFacts {
  std::optional<std::string> key;  // ZINTRA_STREAM_KEY, when set
  std::string url;                 // ZINTRA_STREAM_URL (the key goes after it)
  std::int64_t now = 0;            // Unix seconds: the MP4's name
};

// What this machine can give of what a plan names.
struct MachineAbilities {
  bool sound_device_opens = true;  // the plan's sound device
  bool has_decklink = true;        // this ffmpeg drives the SDI output
};

TeeOutputs tee_outputs(const EncoderPlan& plan);

// One outside camera's decoder: its pictures go to the camera's delay queue.
struct CameraDecoder {
  std::uint8_t camera = 0;
  std::vector<std::string> args;  // after the program name
  // What the operator can do while the camera gives no picture (its decoder is started again by
  // itself): "starta sändningen i telefonen igen (SRT till port 9001)".
  std::string remedy;
};

// What the operator can do while a camera of this source gives no picture; empty for the sources
// without a decoder.
std::string camera_remedy(const CameraSource& source);

struct StreamPlan {
  std::filesystem::path folder;      // "sandning" in the data folder; created
  std::filesystem::path hls_folder;  // emptied at every start; created again when HLS is on
  bool hls = false;
  EncoderPlan encoder;
  std::vector<std::string> encoder_args;  // build_encoder_args(encoder)
  std::vector<CameraDecoder> decoders;
  TeeOutputs outputs;
  std::optional<std::string> key;     // masked in the log
  std::optional<std::string> target;  // the RTMP address with the key; masked in the log
  std::optional<std::uint16_t> watched_port;  // the stream server's port, whose connection is watched
  std::optional<std::string> file;    // the MP4's name as the status shows it (valid UTF-8 only)
  std::string start_note;             // what the machine made the start leave out, " · " between
  std::vector<CameraSlot> cameras;
  std::uint32_t fps = 30;
};

// Fails with "ogiltig ZINTRA_STREAM_KEY", "sätt ZINTRA_STREAM_KEY, slå på lokal MP4 eller HLS, eller
// ange SDI/multicast" or "starta med --data så MP4-kopian får en mapp". The encoder is the
// configured one when this ffmpeg has it (libx264 always counts), else libx264.
Result<StreamPlan, std::string> plan_stream(const StreamSettings& settings, const StreamStartFacts& facts);

// Leaves out what this machine cannot give, with a note, so the broadcast never starts an encoder
// that dies at once: a sound device that does not open (the broadcast goes without sound), an SDI
// output without DeckLink. Fails with the SDI output's note when nothing else would be sent.
Result<StreamPlan, std::string> fit_stream_plan(StreamPlan plan, const MachineAbilities& abilities);

}  // namespace zx::video
