#include "video/output_watch.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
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

}  // namespace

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
    if (const auto refusal = watch.relay->refusal()) {
      cause = refusal->text;
      reason += " (reläet: " + refusal->detail + ")";
    }
  }
  std::vector<DroppedOutput> dropped;
  {
    auto list = watch.dropped.lock();
    const auto listed = [&](const std::string& n) {
      return std::any_of(list->begin(), list->end(), [&](const DroppedOutput& d) { return d.name == n; });
    };
    if (!listed(name)) list->push_back({name, reason, cause});
    if (tells_of_full_disk(failure->reason)) {
      for (const std::size_t other : outputs_on_the_same_disk(outputs, failure->output)) {
        if (!listed(outputs.names[other])) list->push_back({outputs.names[other], failure->reason});
      }
    }
    dropped = *list;
  }
  watch.error.replace(dropped_outputs_text(outputs, dropped));
  if (name == "RTMP") update_stall(watch, [](StallSignals& s) { s.dropped = true; });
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
