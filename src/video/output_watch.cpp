#include "video/output_watch.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "video/ffmpeg_log_lines.h"
#include "video/rtmp_relay.h"
#include "video/tcp_progress.h"

namespace zx::video {
namespace {

// What ffmpeg says when a stop's interrupt cuts a network output short: the stop itself.
constexpr std::string_view kInterruptedOutput = "Immediate exit requested";

// What still records: the local copies that have not been dropped, "; MP4 och HLS spelas in
// vidare"; "; inget spelas in längre" when every one of them has; empty without local copies.
std::string still_recording(const TeeOutputs& outputs, const std::vector<DroppedOutput>& dropped) {
  std::vector<std::string> kept;
  bool any_local = false;
  for (const auto& name : outputs.names) {
    if (name != "MP4" && name != "HLS") continue;
    any_local = true;
    const bool gone = std::any_of(dropped.begin(), dropped.end(), [&](const DroppedOutput& d) { return d.name == name; });
    if (!gone) kept.push_back(name);
  }
  if (!any_local) return "";
  if (kept.empty()) return "; inget spelas in längre";
  std::string text = "; " + kept[0];
  for (std::size_t i = 1; i < kept.size(); ++i) text += " och " + kept[i];
  return text + " spelas in vidare";
}

std::string stall_text(const TeeOutputs& outputs, const std::vector<DroppedOutput>& dropped) {
  return "RTMP-strömmen står still: servern tar inte emot något" + still_recording(outputs, dropped);
}

// The run's stream error from its dropped outputs: first what stopped and what still records, in
// one sentence ("RTMP-strömmen avbröts; MP4 och HLS spelas in vidare", "MP4-strömmen avbröts:
// disken är full; HLS spelas in vidare"). ffmpeg's own lines stay in the run's log.
std::string dropped_outputs_text(const TeeOutputs& outputs, const std::vector<DroppedOutput>& dropped) {
  std::string sentence;
  for (const auto& d : dropped) {
    if (!sentence.empty()) sentence += "; ";
    sentence += d.name + "-strömmen avbröts";
    if (!d.cause.empty()) {
      sentence += ": " + d.cause;
    } else if (tells_of_full_disk(d.reason)) {
      sentence += ": disken är full";
    }
  }
  return sentence + still_recording(outputs, dropped);
}

// The other local outputs whose folders lie on the same file system as the folder of output `at`.
std::vector<std::size_t> outputs_on_the_same_disk(const TeeOutputs& outputs, std::size_t at) {
  std::vector<std::size_t> same;
  if (at >= outputs.folders.size() || outputs.folders[at].empty()) return same;
  struct stat first {};
  if (::stat(outputs.folders[at].c_str(), &first) != 0) return same;
  for (std::size_t i = 0; i < outputs.folders.size() && i < outputs.names.size(); ++i) {
    struct stat other {};
    if (i == at || outputs.folders[i].empty() || ::stat(outputs.folders[i].c_str(), &other) != 0) continue;
    if (other.st_dev == first.st_dev) same.push_back(i);
  }
  return same;
}

// Sets the signals by `change` and the run's stall text from them.
template <class F>
void update_stall(const OutputWatch& watch, F change) {
  auto signals = watch.stall_signals.lock();
  change(*signals);
  const bool stalled = !signals->dropped && (signals->queue_full || signals->connection);
  watch.stall.replace(stalled ? std::optional<std::string>(stall_text(watch.outputs, watch.dropped.copy()))
                                     : std::nullopt);
}

// How often the stream's connection is looked at, and how long its server may take nothing
// while the encoder has data for it.
constexpr std::chrono::milliseconds kWatchInterval{250};
constexpr std::chrono::milliseconds kStallAfter{4000};

// Output `at` (its `name`) is gone for `reason` (ffmpeg's, or what the program saw), with the
// relay's `cause` when there is one: kept among the dropped ones, which make the run's stream
// error; a full disk takes every other local output on the same file system with it.
void drop_output(const OutputWatch& watch, std::size_t at, const std::string& name, const std::string& reason,
                 const std::string& cause, bool full_disk) {
  const auto& outputs = watch.outputs;
  std::vector<DroppedOutput> dropped;
  {
    auto list = watch.dropped.lock();
    const auto listed = [&](const std::string& n) {
      return std::any_of(list->begin(), list->end(), [&](const DroppedOutput& d) { return d.name == n; });
    };
    if (!listed(name)) list->push_back({name, reason, cause});
    if (full_disk) {
      for (const std::size_t other : outputs_on_the_same_disk(outputs, at)) {
        if (!listed(outputs.names[other])) list->push_back({outputs.names[other], reason});
      }
    }
    dropped = *list;
  }
  watch.error.replace(dropped_outputs_text(outputs, dropped));
  if (name == "RTMP") update_stall(watch, [](StallSignals& s) { s.dropped = true; });
}

// What a file system has room for, as the encoder (this program's user) may use it; none when it
// cannot be asked.
std::optional<std::uintmax_t> room_on_disk(const std::filesystem::path& folder) {
  struct statvfs disk {};
  if (::statvfs(folder.c_str(), &disk) != 0) return std::nullopt;
  const auto blocks = ::geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
  return static_cast<std::uintmax_t>(blocks) * disk.f_frsize;
}

// The room below which a disk counts as full: what a piece or two of the stream takes, and never
// less than a mebibyte (ffmpeg writes in pieces of tens of kilobytes).
std::uintmax_t full_disk_below(std::uintmax_t largest_piece) {
  return std::max<std::uintmax_t>(std::uintmax_t{1} << 20, 4 * largest_piece);
}

}  // namespace

HlsPieces look_at_hls_pieces(const std::filesystem::path& folder) {
  // The pieces by their number ("seg00012.ts"), with their sizes.
  std::vector<std::pair<std::uint64_t, std::uintmax_t>> pieces;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("seg") || !name.ends_with(".ts") || name.size() <= 6) continue;
    std::uint64_t number = 0;
    const char* first = name.data() + 3;
    const char* last = name.data() + name.size() - 3;
    const auto [stop, failed] = std::from_chars(first, last, number);
    if (failed != std::errc() || stop != last) continue;
    std::error_code size_error;
    const std::uintmax_t size = it->file_size(size_error);
    if (!size_error) pieces.emplace_back(number, size);  // one ffmpeg has just removed is passed over
  }
  std::sort(pieces.begin(), pieces.end());
  HlsPieces found;
  // The newest is still being written; every one before it is finished.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const auto [number, size] = pieces[i];
    if (size == 0 || size % kTransportPacketBytes != 0) {
      if (!found.cut) {
        char name[32];
        std::snprintf(name, sizeof name, "seg%05llu.ts", static_cast<unsigned long long>(number));
        found.cut = std::string(name) + ": " + std::to_string(size) + " bytes";
      }
    } else {
      found.largest_whole = std::max(found.largest_whole, size);
    }
  }
  return found;
}

void watch_local_outputs(const OutputWatch& watch, const StopToken& stop) {
  std::vector<std::size_t> watched;  // the HLS outputs, by their place
  for (std::size_t i = 0; i < watch.outputs.names.size() && i < watch.outputs.folders.size(); ++i) {
    if (watch.outputs.names[i] == "HLS" && !watch.outputs.folders[i].empty()) watched.push_back(i);
  }
  if (watched.empty()) return;
  using Clock = std::chrono::steady_clock;
  std::vector<std::optional<Clock::time_point>> full_at(watched.size());  // when each disk was last seen full
  std::vector<std::uintmax_t> largest(watched.size(), 0);
  while (!stop.stop_requested()) {
    for (std::size_t w = 0; w < watched.size(); ++w) {
      const std::size_t at = watched[w];
      const std::string& name = watch.outputs.names[at];
      const auto listed = [&] {
        const auto list = watch.dropped.lock();
        return std::any_of(list->begin(), list->end(), [&](const DroppedOutput& d) { return d.name == name; });
      };
      if (listed()) continue;
      const HlsPieces pieces = look_at_hls_pieces(watch.outputs.folders[at]);
      largest[w] = std::max(largest[w], pieces.largest_whole);
      const auto now = Clock::now();
      const auto room = room_on_disk(watch.outputs.folders[at]);
      if (room && *room < full_disk_below(largest[w])) full_at[w] = now;
      if (!pieces.cut) continue;
      // Pieces are cut where the disk filled; ffmpeg removes old ones meanwhile, so the room
      // seen a moment before counts too.
      const bool full = full_at[w] && now - *full_at[w] <= kStallAfter;
      const std::string reason =
          (full ? std::string(std::strerror(ENOSPC)) + " (" : std::string("cut pieces (")) + *pieces.cut + ")";
      drop_output(watch, at, name, reason, "", full);
    }
    stop.sleep_for(kWatchInterval);
  }
}

// One line of the encoder's log: a dropped output is kept among the run's dropped ones, which
// make its stream error; the queue of the stream filling up or moving again sets or clears the
// stall; an error line is kept as the one that explains a failed end.
void note_output_line(const OutputWatch& watch, const std::string& raw) {
  const LevelledLine line = split_log_level(raw);
  if (line.level == "error" || line.level == "fatal" || line.level == "panic") watch.last_error_line.replace(line.text);
  if (line.text.find("FIFO queue full") != std::string::npos) {
    update_stall(watch, [](StallSignals& s) { s.queue_full = true; });
  } else if (line.text.find("FIFO queue flushed") != std::string::npos) {
    update_stall(watch, [](StallSignals& s) { s.queue_full = false; });
  }
  const auto failure = tee_output_failure(line.text);
  if (!failure || failure->reason == kInterruptedOutput) return;
  const auto& outputs = watch.outputs;
  const std::string name = failure->output < outputs.names.size() ? outputs.names[failure->output] : "nätverks";
  // A refusal of the relay's carries its own cause (ffmpeg only saw its connection refused).
  std::string cause;
  std::string reason = failure->reason;
  if (name == "RTMP" && watch.relay) {
    if (const auto why = watch.relay->cause()) {
      cause = why->text;
      reason += " (reläet: " + why->detail + ")";
    }
  }
  drop_output(watch, failure->output, name, reason, cause, tells_of_full_disk(failure->reason));
}

// Until the run stops: whether the encoder's connection to the stream server moves. It stalls when
// the server has taken nothing for a few seconds while the encoder had data for it (judged by
// time, so at any bit rate), or when the system gives up on it (unanswered probes or resends).
void watch_stream_connection(const OutputWatch& watch, const StopToken& stop, pid_t encoder, std::uint16_t port) {
  TcpStallJudge judge(kStallAfter);
  while (!stop.stop_requested()) {
    const bool stalled = judge.stalled(tcp_counts(encoder, port), TcpStallJudge::Clock::now()) ||
                         tcp_connection_stalled(encoder, port);
    if (stalled != watch.stall_signals.lock()->connection) {
      update_stall(watch, [stalled](StallSignals& s) { s.connection = stalled; });
    }
    stop.sleep_for(kWatchInterval);
  }
}

std::string lag_text(std::chrono::seconds behind) {
  return "RTMP-strömmen släpar: servern ligger " + std::to_string(behind.count()) + " s efter";
}

void watch_stream_relay(const OutputWatch& watch, const StopToken& stop, std::shared_ptr<const RtmpRelay> relay) {
  while (!stop.stop_requested()) {
    const bool stalled = relay->stalled();
    if (stalled != watch.stall_signals.lock()->connection) {
      update_stall(watch, [stalled](StallSignals& s) { s.connection = stalled; });
    }
    const auto behind = relay->lag();
    const bool dropped = watch.stall_signals.lock()->dropped;
    watch.lag.replace(behind && !stalled && !dropped ? std::optional<std::string>(lag_text(*behind)) : std::nullopt);
    stop.sleep_for(kWatchInterval);
  }
  watch.lag.replace(std::nullopt);
}

std::optional<std::string> ended_outputs_text(const OutputWatch& watch, bool stalled_at_end) {
  const std::vector<DroppedOutput> dropped = watch.dropped.copy();
  std::string text;
  for (const auto& d : dropped) {
    if (!text.empty()) text += "; ";
    text += d.name + "-strömmen avbröts under körningen";
    if (!d.cause.empty()) {
      text += ": " + d.cause;
    } else if (tells_of_full_disk(d.reason)) {
      text += ": disken är full";
    }
  }
  const bool rtmp_dropped =
      std::any_of(dropped.begin(), dropped.end(), [](const DroppedOutput& d) { return d.name == "RTMP"; });
  if (stalled_at_end && !rtmp_dropped) {
    if (!text.empty()) text += "; ";
    text += "RTMP-strömmen stod still vid stoppet: servern tog inte emot något";
  }
  if (text.empty()) return std::nullopt;
  return text;
}

std::string dropped_outputs_log(const OutputWatch& watch) {
  std::string log;
  for (const auto& d : watch.dropped.copy()) {
    if (d.reason.empty()) continue;
    if (!log.empty()) log += '\n';
    log += d.name + ": " + d.reason;
  }
  return log;
}

}  // namespace zx::video
