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
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/environment.h"
#include "core/result.h"
#include "video/stream_hub.h"
#include "video/stream_plan.h"
#include "video/stream_status.h"

namespace zx::video {

inline constexpr std::size_t kStreamLogChars = 500;

// Fails with "ffmpeg saknas", "ogiltig ZINTRA_STREAM_KEY", "sätt ZINTRA_STREAM_KEY, slå på lokal
// MP4 eller HLS, eller ange SDI/multicast", "starta med --data så MP4-kopian får en mapp",
// "kunde inte skapa sandning: ...", "kunde inte skapa hls: ..." or "kunde inte starta ffmpeg: ...".
// Already running: the status, nothing started.
Result<StreamStatus, std::string> start_stream(const StreamHub& hub, const Environment& env,
                                               const StreamRunOptions& options = {});
Result<StreamStatus, std::string> start_stream(const StreamHub& hub);

// Stops the running broadcast; its error and log are then how it ended. With nothing running
// (also after an encoder that died by itself) the last run's error and log stay, until the next start.
StreamStatus stop_stream(const StreamHub& hub, const Environment& env);
StreamStatus stop_stream(const StreamHub& hub);

// The last `count` characters of a log, starting at a line's start when the cut fell inside a
// line and a whole line follows.
std::string log_tail(std::string_view text, std::size_t count);

// The RTMP target as "rtmp://***/***", then the key as "***"; nothing without a key.
std::string mask_stream_secrets(std::string_view text, const std::optional<std::string>& key,
                                const std::optional<std::string>& target);

// The last `count` characters (code points) of UTF-8 text.
std::string last_characters(std::string_view text, std::size_t count);

// Reads the encoder's error output to its end (and closes `fd`), then stores its masked last
// `keep` characters in `log_buffer` (from a line's start with `from_line_start`, see log_tail) and
// calls `closed` (when given) on that thread. Each line (ended by a line feed or a carriage
// return) goes masked to `line_seen`, when given, as it comes. With `levelled` the output's lines
// carry their levels (split_log_level): the log keeps only the kept levels, without the marks.
// Each of `renamed`'s first texts (an address with its port) is written as its second, in the lines
// and the log, after the masking: the relay's address as the server's (relay_renames).
Worker spawn_stderr_reader(Shared<std::string> log_buffer, std::optional<std::string> key,
                           std::optional<std::string> target, int fd, std::function<void()> closed = {},
                           std::size_t keep = kStreamLogChars, std::function<void(const std::string&)> line_seen = {},
                           bool from_line_start = false, bool levelled = false,
                           std::vector<std::pair<std::string, std::string>> renamed = {});

}  // namespace zx::video
