#pragma once
// Starting and stopping the broadcast: the camera decoders with their ingest threads, the encoder,
// the compositor that feeds it and the thread that keeps the encoder's last words as the log.
//
//   auto status = start_stream(hub);   // StreamStatus, or the Swedish reason it did not start
//   stop_stream(hub);                  // the encoder is interrupted, so its files end properly
//
// The stream key and address come from ZINTRA_STREAM_KEY and ZINTRA_STREAM_URL at each start; the
// log never shows either. An encoder that dies on its own ends its run: the status then shows it
// stopped, with the log's tail as the error.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "broadcast/video/stream_hub.h"
#include "broadcast/video/stream_status.h"
#include "core/environment.h"
#include "core/result.h"

namespace zx::broadcast::video {

inline constexpr std::size_t kStreamLogChars = 500;

// Fails with "ffmpeg saknas", "ogiltig ZINTRA_STREAM_KEY", "sätt ZINTRA_STREAM_KEY, slå på lokal
// MP4 eller HLS, eller ange SDI/multicast", "starta med --data så MP4-kopian får en mapp",
// "kunde inte skapa sandning: ...", "kunde inte skapa hls: ..." or "kunde inte starta ffmpeg: ...".
// Already running: the status, nothing started.
Result<StreamStatus, std::string> start_stream(const StreamHub& hub, const Environment& env,
                                               const StreamRunOptions& options = {});
Result<StreamStatus, std::string> start_stream(const StreamHub& hub);

StreamStatus stop_stream(const StreamHub& hub, const Environment& env);
StreamStatus stop_stream(const StreamHub& hub);

struct StopOutcome {
  std::string log;
  std::optional<std::string> error;
};

// Ends a run: the compositor stops writing, the encoder is interrupted while its picture input is
// still open (it then finishes its outputs; an exit after the interrupt is clean) and killed when
// it has not ended `kill_after` later; the decoders are killed; every thread is awaited and every
// child reaped. The error is none for a clean end, else the log trimmed or "ffmpeg avslutades med fel".
StopOutcome stop_ffmpeg(std::optional<StreamRun> run);

// Waits up to `limit` for the child to end, looking every `poll`, then kills and reaps it. The exit
// status, or none when it had to be killed.
std::optional<int> wait_or_kill(ChildProcess& child, std::chrono::milliseconds limit, std::chrono::milliseconds poll);

// What a failed ffmpeg shows as its error: its log trimmed, or `fallback` when that is blank.
std::string ffmpeg_failure_text(std::string_view log, std::string_view fallback);

// A key is at most 128 bytes without white space, control characters or "/".
bool valid_stream_key(std::string_view key);

// The RTMP target as "rtmp://***/***", then the key as "***"; nothing without a key.
std::string mask_stream_secrets(std::string_view text, const std::optional<std::string>& key,
                                const std::optional<std::string>& target);

// Everything a pipe gives until its end or a read error (interrupted reads are retried).
std::string read_pipe_to_end(int fd);

// The last `count` characters (code points) of UTF-8 text.
std::string last_characters(std::string_view text, std::size_t count);

// Reads the encoder's error output to its end (and closes `fd`), then stores its masked last
// `keep` characters in `log_buffer` and calls `closed` (when given) on that thread.
RunThread spawn_stderr_reader(Shared<std::string> log_buffer, std::optional<std::string> key,
                              std::optional<std::string> target, int fd, std::function<void()> closed = {},
                              std::size_t keep = kStreamLogChars);

}  // namespace zx::broadcast::video
