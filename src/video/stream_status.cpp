#include "video/stream_status.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/json/record.h"
#include "core/unicode.h"
#include "video/progress_watch.h"
#include "video/stream_hub.h"
#include "video/stream_process.h"

namespace zx::video {

std::optional<std::string> read_stream_key(const Environment& env) {
  const auto value = env.get_text("ZINTRA_STREAM_KEY");
  if (!value) return std::nullopt;
  return trimmed_nonempty(std::string_view(*value));
}

std::string read_stream_url(const Environment& env) {
  if (const auto value = env.get_text("ZINTRA_STREAM_URL")) {
    std::string_view url = trim_white_space(*value);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    if (url.starts_with("rtmp://") || url.starts_with("rtmps://")) return std::string(url);
  }
  return kDefaultStreamUrl;
}

std::optional<std::string> stream_hint(const std::string& start_note, std::uint64_t frames,
                                       std::uint64_t dropped) {
  std::string hint = start_note;
  const std::uint64_t all = frames + dropped;
  if (all >= kDroppedHintMinimum && dropped * 100 >= kDroppedHintPercent * all) {
    if (!hint.empty()) hint += " · ";
    hint += "kodaren hinner inte med: " + std::to_string(dropped * 100 / all) + " % av bilderna har hoppats över";
  }
  if (hint.empty()) return std::nullopt;
  return hint;
}

std::string lan_address() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "127.0.0.1";
  std::string result = "127.0.0.1";
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(80);
  ::inet_pton(AF_INET, "1.1.1.1", &target.sin_addr);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  char text[INET_ADDRSTRLEN] = {};
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
      ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr) {
    result = text;
  }
  ::close(fd);
  return result;
}

namespace {

// How long one probe of the LAN address serves the status: the address changes seldom, and every
// poll of every screen would otherwise cost five system calls.
constexpr std::chrono::seconds kLanAddressKept{2};

struct LanAddressVerdict {
  std::mutex mutex;
  std::optional<std::string> address;
  std::chrono::steady_clock::time_point probed;
  bool probing = false;
};

// The outside cameras of a run that give no picture now, each with why: its decoder ended (how)
// and the one started again has given no picture yet, it never gave one, or it has stood still;
// then what the operator can do meanwhile. The last word of an ended decoder is ffmpeg's own: it
// goes to `log`, one line per camera ("kamera 2: Connection refused"), never into the reason.
std::vector<CameraWithoutPicture> cameras_without_picture(const StreamRun& run,
                                                          std::chrono::steady_clock::time_point now, std::string& log) {
  std::vector<CameraWithoutPicture> cameras;
  for (const auto& decoder : run.decoders) {
    const std::string name = "kamera " + std::to_string(decoder->camera);
    const std::string remedy = decoder->remedy.empty() ? std::string() : " — " + decoder->remedy;
    std::lock_guard lock(decoder->mutex);
    const std::uint64_t pictures = decoder->pictures.load();
    // Back: the one started after the end gives pictures again.
    if (decoder->ended && decoder->child && pictures > decoder->pictures_at_start) decoder->ended.reset();
    if (decoder->stood_still && pictures > decoder->stood_still->pictures) decoder->stood_still.reset();
    // Ended because its pictures stopped: the one started after it waits for them again.
    if (decoder->stood_still) {
      cameras.push_back({decoder->camera, name + " står still: ingen bild " +
                                              since_text(decoder->stood_still->last_picture, now) + remedy});
      continue;
    }
    if (decoder->ended) {
      cameras.push_back({decoder->camera, name + " ger ingen bild: ffmpeg avslutades (" +
                                              child_end_text(decoder->ended) + ")" + remedy});
      // A signal ended it before it could say anything; otherwise its last word says why.
      const std::string why = *decoder->ended <= 128 ? ffmpeg_reason_line(decoder->log.copy()) : std::string();
      if (!why.empty()) log += (log.empty() ? "" : "\n") + name + ": " + why;
      continue;
    }
    if (!decoder->progress) decoder->progress.emplace(kStandStillAfter, kFirstProgressWithin, decoder->started);
    const auto since = decoder->progress->standing_since(pictures, now);
    if (!since) continue;
    cameras.push_back(
        {decoder->camera, (decoder->progress->moved() ? name + " står still: ingen bild " + since_text(*since, now)
                                                      : name + " ger ingen bild " + since_text(*since, now)) +
                              remedy});
  }
  return cameras;
}

// Everything the state holds: copies only, so the lock is held briefly.
StreamStatus status_from_state(const StreamHub& hub, const StreamState& state) {
  StreamStatus status;
  const StreamState* s = &state;
  const std::size_t active = hub.active_camera->load();
  status.ffmpeg = s->ffmpeg;
  status.running = s->running;
  if (s->current_run) {
    const auto elapsed = std::chrono::steady_clock::now() - s->current_run->started;
    status.uptime_secs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  }
  status.video = status_video_source(s->cameras);
  status.audio = s->audio;
  status.cameras = s->cameras;
  for (auto& slot : status.cameras) slot.on_air = slot.id == active;
  status.active_camera_id = active;
  status.audio_delay_ms = s->audio_delay_ms;
  status.encoder = s->encoder;
  status.encoder_active = s->encoder_active;
  status.width = s->width;
  status.height = s->height;
  status.fps = s->fps;
  status.backup = s->backup;
  status.hls = s->hls;
  status.file = s->file;
  status.sdi_output = s->sdi_output;
  status.multicast = s->multicast;
  status.log = s->log;
  status.error = s->error;
  status.frames = s->frames;
  status.frames_dropped = s->frames_dropped;
  if (s->current_run) {
    status.frames = s->current_run->pictures->written.load();
    status.frames_dropped = s->current_run->pictures->dropped.load();
    const StreamRun& run = *s->current_run;
    const auto now = std::chrono::steady_clock::now();
    // An encoder that takes no picture (frozen, hung) is the most serious: nothing goes out.
    if (auto judge = run.encoder_progress.lock(); *judge) {
      if (const auto since = (*judge)->standing_since(status.frames, now)) {
        status.error = "sändningen står still: ffmpeg har inte tagit emot någon bild " + since_text(*since, now) +
                       "; inget sänds eller spelas in";
      }
    }
    // A network output that failed while the local copies go on.
    if (!status.error) status.error = run.outputs.error.copy();
    // One that takes nothing for now.
    if (!status.error) status.error = run.outputs.stall.copy();
    std::string camera_log;
    if (auto cameras = cameras_without_picture(run, now, camera_log); !cameras.empty()) {
      status.video_off_air = std::move(cameras);
    }
    if (!camera_log.empty()) status.log += (status.log.empty() ? "" : "\n") + camera_log;
  }
  // A degradation is told only while it lasts: a stopped broadcast carries none of the run that
  // ended (its error, a failed stop's too, stays). Until ffmpeg has answered, the hint says so.
  if (s->ffmpeg_checking && !s->running) {
    status.hint = std::string(s->ffmpeg_slow ? kFfmpegSlowText : kFfmpegCheckingText);
  } else if (s->ffmpeg_hung && !s->running) {
    status.hint = std::string(kFfmpegHungText);
  } else if (s->running) {
    status.hint = stream_hint(s->start_note, status.frames, status.frames_dropped);
    // A stream server that keeps up too slowly, with how far behind it is.
    if (s->current_run) {
      if (auto lag = s->current_run->outputs.lag.copy())
        status.hint = (status.hint ? *status.hint + " · " : std::string()) + *lag;
    }
    // The cameras that give no picture, each with its reason.
    for (const auto& camera : status.video_off_air.value_or(std::vector<CameraWithoutPicture>{})) {
      status.hint = (status.hint ? *status.hint + " · " : std::string()) + camera.reason;
    }
  }
  if (s->running) {
    status.audio_on_air = s->audio_on_air;
    status.video_on_air.emplace();
    if (s->current_run) {
      for (const auto& slot : s->cameras) {
        if (slot.id < 1 || slot.id > 3) continue;
        if (!(*s->current_run->camera_inputs)[slot.id - 1u].load()) continue;
        // A camera named off the air is off the air, whatever its input still says.
        const auto& off = status.video_off_air;
        if (off && std::any_of(off->begin(), off->end(), [&](const auto& c) { return c.id == slot.id; })) continue;
        status.video_on_air->push_back(slot.id);
      }
    }
  }
  return status;
}

// What the state does not hold: the address and the environment's settings.
void add_surroundings(StreamStatus& status, const Environment& env) {
  status.lan_ip = recent_lan_address();
  status.stream_key_set = read_stream_key(env).has_value();
  status.stream_url = read_stream_url(env);
}

}  // namespace

std::string recent_lan_address() {
  static LanAddressVerdict verdict;
  {
    std::lock_guard lock(verdict.mutex);
    const bool fresh = std::chrono::steady_clock::now() - verdict.probed < kLanAddressKept;
    // While one caller probes, the others take the verdict it replaces.
    if (verdict.address && (fresh || verdict.probing)) return *verdict.address;
    verdict.probing = true;
  }
  std::string address;
  try {
    address = lan_address();
  } catch (...) {  // out of memory: the next caller probes
    std::lock_guard lock(verdict.mutex);
    verdict.probing = false;
    throw;
  }
  std::lock_guard lock(verdict.mutex);
  verdict.address = address;
  verdict.probed = std::chrono::steady_clock::now();
  verdict.probing = false;
  return address;
}

StreamStatus stream_status(const StreamHub& hub, const Environment& env) {
  StreamStatus status;
  {
    auto state = hub.state.lock();
    status = status_from_state(hub, *state);
  }
  add_surroundings(status, env);
  return status;
}

StreamStatus stream_status_of(const StreamHub& hub, const StreamState& state, const Environment& env) {
  StreamStatus status = status_from_state(hub, state);
  add_surroundings(status, env);
  return status;
}

StreamStatus stream_status(const StreamHub& hub) {
  return stream_status(hub, Environment::from_process({"ZINTRA_STREAM_KEY", "ZINTRA_STREAM_URL"}));
}

std::optional<StreamStatus> try_stream_status(const StreamHub& hub) {
  StreamStatus status;
  {
    auto state = hub.state.try_lock();
    if (!state) return std::nullopt;
    status = status_from_state(hub, **state);
  }
  const auto env = Environment::try_from_process({"ZINTRA_STREAM_KEY", "ZINTRA_STREAM_URL"});
  if (!env) return std::nullopt;
  add_surroundings(status, *env);
  return status;
}

std::string write_stream_status(const StreamStatus& status) { return json::write_record(status); }

}  // namespace zx::video
