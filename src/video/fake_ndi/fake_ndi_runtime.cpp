// A stand-in for the NDI runtime, built by the tests as a shared library with the runtime's entry
// points (see CMakeLists.txt for its variants). It records every configuration call and every
// sent frame as one line, keeps the last sent picture and sound, and serves the frames, sources
// and link counters the test queued. Tests reach its controls (fake_ndi_*) by opening the same
// file again, which gives the same loaded copy.
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "video/ndi_sdk.h"

namespace {

using namespace zx::video::ndi_sdk;

// One result waiting for a capture. The payload stays in bytes for both kinds of frame; p_data is
// filled in only when NDIlib_recv_capture_v2 hands the frame out.
struct QueuedFrame {
  std::int32_t type = kFrameTypeNone;
  VideoFrame video;
  AudioFrame audio;
  std::vector<std::uint8_t> bytes;
  // Tells a frame with a null pointer from one with zero bytes, which still gets a valid pointer.
  bool null_data = false;
};

struct Fake {
  // Guards everything below. The entry points take it; record, new_instance and destroy expect it
  // to be held already. It is not recursive, so an entry point must not call another that locks.
  std::mutex mutex;
  bool initialize_result = true;
  bool logging = true;
  std::string log;
  // Backs the pointer fake_ndi_calls returns, so that lines added to log afterwards cannot move
  // the text a test is reading.
  std::string log_copy;
  int next_id = 1;
  // Ids created and not yet destroyed; finders, senders and receivers share the one set and one
  // number sequence.
  std::set<std::intptr_t> live;
  std::vector<std::string> source_texts;  // name, url pairs flattened; "\x01" for none
  // Their pointers lead into the strings of source_texts, so the two must be cleared and rebuilt
  // together.
  std::vector<Source> sources;
  std::int32_t connections = 0;
  Performance total;
  Performance dropped;
  Queue queue;
  std::deque<QueuedFrame> captures;
  // Goes up when a capture fills the caller's frame and down when a frame is freed.
  int outstanding = 0;
  std::vector<std::uint8_t> last_video;
  std::vector<float> last_audio;
  int video_sent = 0;
  int audio_sent = 0;
};

Fake& fake() {
  static Fake* instance = new Fake;  // never destroyed: the library may be unloaded and reloaded
  return *instance;
}

// Makes a null text printable; building a std::string from a null pointer is undefined.
const char* text_or_dash(const char* text) { return text != nullptr ? text : "-"; }

// The first character is the lowest byte: 0x59565955 gives 0x55, 0x59, 0x56, 0x59, which reads
// "UYVY".
std::string four_cc_text(std::uint32_t code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
  return text;
}

void record(Fake& f, const std::string& line) {
  if (f.logging) f.log += line + "\n";
}

// The handle is the id itself cast to Instance, so it points to nothing and must not be
// dereferenced. Ids start at 1, which keeps a handle from being null.
Instance new_instance(Fake& f) {
  const std::intptr_t id = f.next_id++;
  f.live.insert(id);
  return reinterpret_cast<Instance>(id);
}

std::string id_of(Instance instance) { return "#" + std::to_string(reinterpret_cast<std::intptr_t>(instance)); }

// erase returns 1 only for a live id, so destroying the same sender twice logs "send_destroy #1"
// and then "send_destroy #1 (unknown)".
void destroy(Fake& f, const char* what, Instance instance) {
  const auto id = reinterpret_cast<std::intptr_t>(instance);
  record(f, std::string(what) + " " + id_of(instance) + (f.live.erase(id) == 1 ? "" : " (unknown)"));
}

}  // namespace

extern "C" {

// The runtime's entry points.

__attribute__((visibility("default"))) bool NDIlib_initialize() {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  // Logged before the result is given, so a refused start shows up in the log too.
  record(f, "initialize");
  return f.initialize_result;
}

__attribute__((visibility("default"))) Instance NDIlib_find_create_v2(const FindSettings* settings) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  const Instance instance = new_instance(f);
  // settings must not be null, but its texts may be: without groups or addresses the line ends in
  // "groups=- extra_ips=-".
  record(f, "find_create " + id_of(instance) + " local=" + std::to_string(settings->show_local_sources) +
                " groups=" + text_or_dash(settings->p_groups) + " extra_ips=" + text_or_dash(settings->p_extra_ips));
  return instance;
}

__attribute__((visibility("default"))) void NDIlib_find_destroy(Instance instance) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  destroy(f, "find_destroy", instance);
}

__attribute__((visibility("default"))) const Source* NDIlib_find_get_current_sources(Instance, std::uint32_t* count) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  *count = static_cast<std::uint32_t>(f.sources.size());
  // The caller reads this array after the lock is gone. It stays valid until fake_ndi_set_sources
  // or fake_ndi_reset runs, so neither may run while the program is still reading. The instance is
  // ignored: every finder sees the same list.
  return f.sources.empty() ? nullptr : f.sources.data();
}

__attribute__((visibility("default"))) Instance NDIlib_send_create(const SendSettings* settings) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  const Instance instance = new_instance(f);
  record(f, "send_create " + id_of(instance) + " name=" + text_or_dash(settings->p_ndi_name) +
                " groups=" + text_or_dash(settings->p_groups) + " clock_video=" + std::to_string(settings->clock_video) +
                " clock_audio=" + std::to_string(settings->clock_audio));
  return instance;
}

__attribute__((visibility("default"))) void NDIlib_send_destroy(Instance instance) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  destroy(f, "send_destroy", instance);
}

__attribute__((visibility("default"))) void NDIlib_send_send_video_v2(Instance instance, const VideoFrame* frame) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  std::ostringstream line;
  // The synthesize constant is written as "synth", so an expected line need not spell out its
  // number.
  line << "send_video " << id_of(instance) << ' ' << frame->xres << 'x' << frame->yres << ' '
       << four_cc_text(frame->four_cc) << " stride=" << frame->line_stride_in_bytes << " rate=" << frame->frame_rate_n
       << '/' << frame->frame_rate_d << " aspect=" << frame->picture_aspect_ratio
       << " format=" << frame->frame_format_type
       << " timecode=" << (frame->timecode == kTimecodeSynthesize ? "synth" : std::to_string(frame->timecode))
       << " timestamp=" << frame->timestamp << " metadata=" << text_or_dash(frame->p_metadata);
  record(f, line.str());
  // A P216 picture is two planes of the stride each.
  std::size_t size = static_cast<std::size_t>(frame->line_stride_in_bytes) * static_cast<std::size_t>(frame->yres);
  // The size follows the stride, so row padding is kept. A 1920x1080 P216 frame with a stride of
  // 3840 gives 3840 * 1080 = 4147200 bytes, doubled to 8294400; the sender's buffer must hold all
  // of them.
  if (frame->four_cc == kFourCcP216) size *= 2;
  // The copy is made before returning, so the caller may reuse its buffer at once. A frame without
  // data leaves the previous picture in place, yet is still counted below.
  if (frame->p_data != nullptr) f.last_video.assign(frame->p_data, frame->p_data + size);
  ++f.video_sent;
}

__attribute__((visibility("default"))) void NDIlib_send_send_audio_v2(Instance instance, const AudioFrame* frame) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  std::ostringstream line;
  line << "send_audio " << id_of(instance) << " rate=" << frame->sample_rate << " channels=" << frame->no_channels
       << " samples=" << frame->no_samples << " stride=" << frame->channel_stride_in_bytes
       << " timecode=" << (frame->timecode == kTimecodeSynthesize ? "synth" : std::to_string(frame->timecode))
       << " timestamp=" << frame->timestamp << " metadata=" << text_or_dash(frame->p_metadata);
  record(f, line.str());
  // The count comes from the stride in bytes, not from no_samples: a stride of 1920 is 480 floats,
  // so 2 channels give 960. Padding after a channel's samples is therefore copied as well.
  const std::size_t count =
      static_cast<std::size_t>(frame->channel_stride_in_bytes / 4) * static_cast<std::size_t>(frame->no_channels);
  if (frame->p_data != nullptr) f.last_audio.assign(frame->p_data, frame->p_data + count);
  ++f.audio_sent;
}

__attribute__((visibility("default"))) Instance NDIlib_recv_create_v3(const ReceiveSettings* settings) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  const Instance instance = new_instance(f);
  // A receiver created without a source logs "source=-/-", the name and address each standing as a
  // dash.
  record(f, "recv_create " + id_of(instance) + " color=" + std::to_string(settings->color_format) +
                " bandwidth=" + std::to_string(settings->bandwidth) +
                " fields=" + std::to_string(settings->allow_video_fields) +
                " name=" + text_or_dash(settings->p_ndi_recv_name) +
                " source=" + text_or_dash(settings->source_to_connect_to.p_ndi_name) + "/" +
                text_or_dash(settings->source_to_connect_to.p_url_address));
  return instance;
}

__attribute__((visibility("default"))) void NDIlib_recv_destroy(Instance instance) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  destroy(f, "recv_destroy", instance);
}

__attribute__((visibility("default"))) void NDIlib_recv_connect(Instance instance, const Source* source) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  // A null source is logged as "none", which keeps it apart from a source record whose two texts
  // are null, logged as "-/-".
  if (source == nullptr) {
    record(f, "recv_connect " + id_of(instance) + " none");
  } else {
    record(f, "recv_connect " + id_of(instance) + " " + text_or_dash(source->p_ndi_name) + "/" +
                  text_or_dash(source->p_url_address));
  }
}

__attribute__((visibility("default"))) std::int32_t NDIlib_recv_capture_v2(Instance, VideoFrame* video,
                                                                           AudioFrame* audio, MetadataFrame*,
                                                                           std::uint32_t) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  // Returns at once and ignores the timeout, so a caller looping on an empty queue is not slowed
  // down here.
  if (f.captures.empty()) return kFrameTypeNone;
  // Taken out before pop_front, which destroys the queue's element.
  QueuedFrame next = std::move(f.captures.front());
  f.captures.pop_front();
  // Each frame's bytes sit in a block of exactly their size, so a read past them is caught.
  std::uint8_t* data = nullptr;
  if (!next.null_data) {
    // At least one byte is asked for, because malloc(0) may return null and an empty frame would
    // then look like one without data.
    data = static_cast<std::uint8_t*>(std::malloc(next.bytes.empty() ? 1 : next.bytes.size()));
    if (!next.bytes.empty()) std::memcpy(data, next.bytes.data(), next.bytes.size());
  }
  // The block now belongs to the caller, who gives it back through the matching free function.
  // Frames without data count as outstanding too and must also be given back.
  if (next.type == kFrameTypeVideo && video != nullptr) {
    *video = next.video;
    video->p_data = data;
    ++f.outstanding;
  } else if (next.type == kFrameTypeAudio && audio != nullptr) {
    *audio = next.audio;
    audio->p_data = reinterpret_cast<float*>(data);
    ++f.outstanding;
  } else {
    // Reached for other types, and for a frame whose output pointer the caller left null. That
    // frame is gone from the queue and its type is still returned, but nothing is owed for it.
    std::free(data);
  }
  return next.type;
}

__attribute__((visibility("default"))) void NDIlib_recv_free_video_v2(Instance, const VideoFrame* frame) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  // Takes only a pointer that a capture handed out, once per frame; for a frame without data this
  // is free(nullptr), which does nothing.
  std::free(frame->p_data);
  --f.outstanding;
  record(f, "free_video");
}

#ifndef ZX_FAKE_NDI_NO_FREE_AUDIO
// With ZX_FAKE_NDI_NO_FREE_AUDIO defined the library does not export this name, and looking it up
// fails.
__attribute__((visibility("default"))) void NDIlib_recv_free_audio_v2(Instance, const AudioFrame* frame) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  std::free(frame->p_data);
  --f.outstanding;
  record(f, "free_audio");
}
#endif

#ifndef ZX_FAKE_NDI_NO_OPTIONAL
// This and the three functions after it vanish together when ZX_FAKE_NDI_NO_OPTIONAL is defined.
// The text is a literal, so no lock is needed.
__attribute__((visibility("default"))) const char* NDIlib_version() { return "NDI SDK fake 6.3"; }

__attribute__((visibility("default"))) std::int32_t NDIlib_send_get_no_connections(Instance, std::uint32_t) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  return f.connections;
}

__attribute__((visibility("default"))) void NDIlib_recv_get_performance(Instance, Performance* total,
                                                                        Performance* dropped) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  // Either pointer may be null when the caller wants only the other set of counters.
  if (total != nullptr) *total = f.total;
  if (dropped != nullptr) *dropped = f.dropped;
}

__attribute__((visibility("default"))) void NDIlib_recv_get_queue(Instance, Queue* queue) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  if (queue != nullptr) *queue = f.queue;
}
#endif

// The test's controls.

__attribute__((visibility("default"))) void fake_ndi_reset() {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  // Restores every field except log_copy, so a pointer from fake_ndi_calls survives a reset.
  // Instances and captured frames should be given back first: ids start again at 1, so an old
  // handle may match a new instance, and a late free would take outstanding to -1.
  f.initialize_result = true;
  f.logging = true;
  f.log.clear();
  f.next_id = 1;
  f.live.clear();
  f.source_texts.clear();
  f.sources.clear();
  f.connections = 0;
  f.total = {};
  f.dropped = {};
  f.queue = {};
  f.captures.clear();
  f.outstanding = 0;
  f.last_video.clear();
  f.last_audio.clear();
  f.video_sent = 0;
  f.audio_sent = 0;
}

// The calls since the last reset, one line each; valid until the next call of this function.
__attribute__((visibility("default"))) const char* fake_ndi_calls() {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  // Copying under the lock gives a consistent snapshot while other threads go on recording.
  f.log_copy = f.log;
  return f.log_copy.c_str();
}

__attribute__((visibility("default"))) void fake_ndi_clear_log() {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  f.log.clear();
}

__attribute__((visibility("default"))) void fake_ndi_set_logging(bool on) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  // Affects the log lines only; frames sent meanwhile are still counted and kept.
  f.logging = on;
}

__attribute__((visibility("default"))) void fake_ndi_set_initialize(bool result) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  f.initialize_result = result;
}

// Sources as lines of "name<TAB>url"; a name "-" is a record without a name, a line without a
// tab one without an address.
__attribute__((visibility("default"))) void fake_ndi_set_sources(const char* lines) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  f.source_texts.clear();
  f.sources.clear();
  std::istringstream in(lines);
  std::string line;
  // For each source, whether its name and its address are there. Kept apart from the texts because
  // an address that is present but empty ("x<TAB>") must not turn into null.
  std::vector<std::pair<bool, bool>> present;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    // Without a tab, find gives npos and substr takes the whole line as the name.
    const std::string name = line.substr(0, tab);
    f.source_texts.push_back(name);
    // An empty text is stored even without an address, so source i always has its texts at 2 * i
    // and 2 * i + 1.
    f.source_texts.push_back(tab == std::string::npos ? std::string() : line.substr(tab + 1));
    present.emplace_back(name != "-", tab != std::string::npos);
  }
  // A second pass, because growing source_texts may move its strings and leave earlier c_str()
  // pointers dangling. For the lines "A<TAB>u" and "-", the texts are "A", "u", "-", "" and the
  // sources become A/u and null/null.
  for (std::size_t i = 0; i < present.size(); ++i) {
    Source source;
    source.p_ndi_name = present[i].first ? f.source_texts[2 * i].c_str() : nullptr;
    source.p_url_address = present[i].second ? f.source_texts[2 * i + 1].c_str() : nullptr;
    f.sources.push_back(source);
  }
}

__attribute__((visibility("default"))) void fake_ndi_set_connections(std::int32_t connections) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  f.connections = connections;
}

__attribute__((visibility("default"))) void fake_ndi_set_link(std::int64_t total_video, std::int64_t dropped_video,
                                                              std::int64_t dropped_audio, std::int32_t queued_video) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  // Only these four counters change; the others, such as the total of audio frames, keep their
  // values.
  f.total.video_frames = total_video;
  f.dropped.video_frames = dropped_video;
  f.dropped.audio_frames = dropped_audio;
  f.queue.video_frames = queued_video;
}

// A video frame for a later capture: its bytes are `size` bytes from `data` (none when data is
// null), whatever the size, format and stride say.
__attribute__((visibility("default"))) void fake_ndi_queue_video(std::uint32_t four_cc, std::int32_t xres,
                                                                 std::int32_t yres, std::int32_t stride,
                                                                 const std::uint8_t* data, std::size_t size) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  QueuedFrame frame;
  frame.type = kFrameTypeVideo;
  frame.video.xres = xres;
  frame.video.yres = yres;
  frame.video.four_cc = four_cc;
  // Queued pictures come at a fixed 30/1 frames per second.
  frame.video.frame_rate_n = 30;
  frame.video.frame_rate_d = 1;
  frame.video.line_stride_in_bytes = stride;
  frame.null_data = data == nullptr;
  // Copied, so the test's buffer may go away before the capture.
  if (data != nullptr) frame.bytes.assign(data, data + size);
  f.captures.push_back(std::move(frame));
}

// Planar sound: `samples` floats per channel, channel after channel.
__attribute__((visibility("default"))) void fake_ndi_queue_audio(std::int32_t channels, std::int32_t samples,
                                                                 const float* data) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  QueuedFrame frame;
  frame.type = kFrameTypeAudio;
  frame.audio.sample_rate = 48000;
  frame.audio.no_channels = channels;
  frame.audio.no_samples = samples;
  // Channels are packed without padding: 480 samples make a stride of 1920 bytes.
  frame.audio.channel_stride_in_bytes = samples * 4;
  frame.null_data = data == nullptr;
  if (data != nullptr) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    // 2 channels of 480 samples copy 2 * 480 * 4 = 3840 bytes. Neither number may be negative,
    // since the cast to size_t would make it huge.
    frame.bytes.assign(bytes, bytes + static_cast<std::size_t>(channels) * static_cast<std::size_t>(samples) * 4);
  }
  f.captures.push_back(std::move(frame));
}

// Something else for a capture to return (metadata 3, an error -1, a status change 100).
__attribute__((visibility("default"))) void fake_ndi_queue_other(std::int32_t type) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  QueuedFrame frame;
  frame.type = type;
  // Keeps the capture from allocating a block for something that carries no picture or sound.
  frame.null_data = true;
  f.captures.push_back(std::move(frame));
}

__attribute__((visibility("default"))) int fake_ndi_pending_captures() {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  // Reaches 0 once the last frame has been taken, which does not mean the program has finished
  // with it.
  return static_cast<int>(f.captures.size());
}

// Captured frames not freed yet.
__attribute__((visibility("default"))) int fake_ndi_outstanding_frames() {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  // Back at 0 when each frame handed out since the reset was freed.
  return f.outstanding;
}

__attribute__((visibility("default"))) int fake_ndi_instances() {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  // Counts finders, senders and receivers together.
  return static_cast<int>(f.live.size());
}

__attribute__((visibility("default"))) int fake_ndi_video_sent() {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  return f.video_sent;
}

__attribute__((visibility("default"))) int fake_ndi_audio_sent() {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  return f.audio_sent;
}

// Copies up to `capacity` bytes of the last sent picture; returns its whole size.
__attribute__((visibility("default"))) std::size_t fake_ndi_last_video(std::uint8_t* out, std::size_t capacity) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  // out may be null when capacity is 0, which is how a caller asks for the size. With 8 bytes kept
  // and room for 4, it copies 4 and returns 8.
  if (capacity > 0 && !f.last_video.empty()) std::memcpy(out, f.last_video.data(), std::min(capacity, f.last_video.size()));
  return f.last_video.size();
}

// Copies up to `capacity` floats of the last sent sound (planar); returns its whole count.
__attribute__((visibility("default"))) std::size_t fake_ndi_last_audio(float* out, std::size_t capacity) {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  if (capacity > 0 && !f.last_audio.empty()) {
    // capacity counts floats while memcpy counts bytes, hence the factor.
    std::memcpy(out, f.last_audio.data(), std::min(capacity, f.last_audio.size()) * sizeof(float));
  }
  return f.last_audio.size();
}

}  // extern "C"
