#pragma once
// What the outputs of one encoder do while it runs: ffmpeg's tee muxer drops an output that fails
// (a refused stream, a full disk) and goes on with the others; a stream server that takes nothing
// stalls. The encoder's log reader and a thread that looks at the stream's connection keep it
// here; the status reads it while the run lasts and the run's end tells it in the past tense.
//
//   OutputWatch watch{.outputs = {{"RTMP", "MP4"}, "MP4"}};
//   spawn_stderr_reader(..., [watch](const std::string& line) { note_output_line(watch, line); }, ...);
//   watch.error.copy();   // "RTMP-strömmen avbröts; MP4 spelas in vidare\nConnection refused"
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/shared.h"
#include "core/worker.h"

namespace zx::video {

class RtmpRelay;

// The network outputs among the tee's outputs, by their place in its list (which ffmpeg numbers
// from 0), with the local copies that go on without them.
struct TeeOutputs {
  std::vector<std::string> names;  // "RTMP", "MP4", "HLS", "multicast"
  std::string local;               // "MP4 och HLS", "MP4", "HLS" or empty
  // The folder each local output writes in, by the same place (empty for a network output, and
  // where none is known): a full disk under one stops every other on the same file system, which
  // ffmpeg goes on feeding empty files without a word.
  std::vector<std::filesystem::path> folders = {};
};

// Why the stream server counts as stalled: the encoder's queue for it is full (nothing has gone
// out since), or the system shows its connection taking nothing.
struct StallSignals {
  bool queue_full = false;
  bool connection = false;
  bool dropped = false;  // the output is gone: it no longer stalls
};

// An output the tee muxer dropped while the others went on.
struct DroppedOutput {
  std::string name;    // "RTMP", "MP4", "HLS", "multicast"
  std::string reason;  // ffmpeg's, one line
  // Why the relay before the stream server ended ffmpeg's connection (a certificate not trusted, a
  // server that closed it), in Swedish with what to do; empty when it did not.
  std::string cause{};
};

// Shared by the log reader, the connection's watcher and the status (copies share every part).
struct OutputWatch {
  Shared<std::optional<std::string>> error;  // the dropped outputs, while it runs
  Shared<std::optional<std::string>> stall;  // while the stream server takes nothing
  // While the stream server takes what it is sent too slowly: "RTMP-strömmen släpar: servern
  // ligger 12 s efter" (lag_text).
  Shared<std::optional<std::string>> lag;
  Shared<std::string> last_error_line;       // the last line the encoder logged as an error
  Shared<StallSignals> stall_signals;
  TeeOutputs outputs;  // the tee's outputs in its order
  Shared<std::vector<DroppedOutput>> dropped;
  // The relay between the encoder and the stream server, when there is one: the cause it kept of
  // the connection's end is the cause of the RTMP output's drop.
  std::shared_ptr<const RtmpRelay> relay{};
};

// One line of the encoder's log (with its level, split_log_level): a dropped output is kept, which
// makes the error (an output dropped for a full disk takes every local output on the same file
// system with it, told as stopped by the full disk too); the queue of the stream filling up or
// moving again sets or clears the stall; an error line is kept as the one that explains a failed
// end.
void note_output_line(const OutputWatch& watch, const std::string& raw);

// The pieces of an HLS folder as the program sees them: the first piece ffmpeg has finished (a
// later one exists) that is empty or cut (not whole transport-stream packets), "seg00012.ts: 4096
// bytes"; and the largest whole one. The newest piece is still being written and is not judged.
inline constexpr std::uintmax_t kTransportPacketBytes = 188;
struct HlsPieces {
  std::optional<std::string> cut;
  std::uintmax_t largest_whole = 0;
};
HlsPieces look_at_hls_pieces(const std::filesystem::path& folder);

// Until `stop`: whether the local outputs that ffmpeg goes on feeding without a word get what they
// are sent, looked at every quarter second. The HLS muxer writes no error when its disk is full, so
// the tee never drops it: pieces come out empty or cut. A cut piece drops the HLS output, told as
// stopped by a full disk (with every local output on the same file system) when its folder's file
// system had no room then or a moment before; the MP4 muxer tells its own full disk in the log.
void watch_local_outputs(const OutputWatch& watch, const StopToken& stop);

// Until `stop`: whether the encoder's connection to the stream server on `port` moves (judged by
// time, so at any bit rate; tcp_progress.h), looked at every quarter second.
void watch_stream_connection(const OutputWatch& watch, const StopToken& stop, pid_t encoder, std::uint16_t port);

// "RTMP-strömmen släpar: servern ligger N s efter".
std::string lag_text(std::chrono::seconds behind);

// Until `stop`: whether the stream server behind the encoder's relay answers what it is sent, and
// how far behind it is (rtmp_relay.h), looked at every quarter second. Used for every address the
// relay can take apart (rtmp:// and rtmps://), where it can ask the server itself; a server paused
// under a stream of a few kbit/s shows only there. A stalled server is told as stalled, not as
// lagging.
void watch_stream_relay(const OutputWatch& watch, const StopToken& stop, std::shared_ptr<const RtmpRelay> relay);

// What the outputs did, told after the end: "RTMP-strömmen avbröts under körningen" (": disken är
// full" when that was why) or "RTMP-strömmen stod still vid stoppet: servern tog inte emot något"
// (with `stalled_at_end`); none when every output went on to the end. ffmpeg's own reasons stay in
// the log (dropped_outputs_log).
std::optional<std::string> ended_outputs_text(const OutputWatch& watch, bool stalled_at_end);
// ffmpeg's reasons for the outputs it dropped, one line each ("RTMP: Connection refused"); empty
// when none was dropped.
std::string dropped_outputs_log(const OutputWatch& watch);

}  // namespace zx::video
