/*
 * Reads FFmpeg's log text: splits off a line's level mark, chooses the levels to keep, and
 * recognises a dropped tee output and a full disk. The functions share no state. kept_log_level
 * takes the level split_log_level returns, which is empty for a line without a mark.
 */
#include "video/ffmpeg_log_lines.h"

#include <cerrno>
#include <cstring>

#include "core/unicode.h"

namespace zx::video {

LevelledLine split_log_level(std::string_view line) {
  // The level's mark stands first or right after the context's "[name @ 0x...] "; the earliest
  // such mark is the line's.
  std::optional<std::size_t> best;
  std::string_view best_level;
  for (const std::string_view level :
       {"quiet", "panic", "fatal", "error", "warning", "info", "verbose", "debug", "trace"}) {
    const std::string mark = "[" + std::string(level) + "] ";
    std::size_t at = line.find(mark);
    // Skips a mark inside the message, one neither at the start nor right after "] ".
    while (at != std::string_view::npos && at != 0 && !(at >= 2 && line.substr(at - 2, 2) == "] ")) {
      at = line.find(mark, at + 1);
    }
    if (at != std::string_view::npos && (!best || at < *best)) {
      best = at;
      best_level = level;
    }
  }
  if (!best) return {"", std::string(line)};
  // The 3 covers both brackets and the space: "[tee @ 0x5] [error] x" gives "error" and "[tee @
  // 0x5] x".
  const std::size_t length = best_level.size() + 3;
  return {std::string(best_level), std::string(line.substr(0, *best)) + std::string(line.substr(*best + length))};
}

bool kept_log_level(std::string_view level) {
  return level.empty() || level == "warning" || level == "error" || level == "fatal" || level == "panic";
}

std::optional<TeeOutputFailure> tee_output_failure(std::string_view line) {
  constexpr std::string_view kStart = "Slave muxer #";
  const std::size_t at = line.find(kStart);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + kStart.size());
  std::size_t output = 0;
  std::size_t digits = 0;
  // Six digits at most, so output cannot overflow; a seventh makes the " failed: " check fail.
  while (digits < rest.size() && digits < 6 && rest[digits] >= '0' && rest[digits] <= '9') {
    output = output * 10 + static_cast<std::size_t>(rest[digits] - '0');
    ++digits;
  }
  rest.remove_prefix(digits);
  constexpr std::string_view kFailed = " failed: ";
  if (digits == 0 || !rest.starts_with(kFailed)) return std::nullopt;
  rest.remove_prefix(kFailed.size());
  // The last match, in case the reason contains these words itself.
  const std::size_t going_on = rest.rfind(", continuing with");
  if (going_on == std::string_view::npos) return std::nullopt;  // not dropped: the encoder ends
  return TeeOutputFailure{output, std::string(trim_white_space(rest.substr(0, going_on)))};
}

bool tells_of_full_disk(std::string_view log) {
  // strerror may answer in the process's language, so the English text is tried too.
  return log.find(std::strerror(ENOSPC)) != std::string_view::npos ||
         log.find("No space left on device") != std::string_view::npos;
}

}  // namespace zx::video
