#pragma once
// What one line of an encoder's log says: its level, an output the tee muxer dropped, a full
// disk. The log reader, the outputs' watch and the encoders' ends read their lines with these.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zx::video {

// A line of ffmpeg's log in which the tee muxer drops one of its outputs and goes on: the
// output's place in the list (from 0) and ffmpeg's reason.
struct TeeOutputFailure {
  std::size_t output = 0;
  std::string reason;
};
std::optional<TeeOutputFailure> tee_output_failure(std::string_view line);

// A line of an encoder that logs with levels ("[tee @ 0x1] [warning] text"): its level ("warning";
// empty when the line names none) and the line without the level's mark.
struct LevelledLine {
  std::string level;
  std::string text;
};
LevelledLine split_log_level(std::string_view line);
// Whether a level is kept in the log: warnings and worse, and lines without a level.
bool kept_log_level(std::string_view level);

// Whether ffmpeg's output says that a file's disk is full (ENOSPC).
bool tells_of_full_disk(std::string_view log);

}  // namespace zx::video
