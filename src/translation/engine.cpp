/*
 * Runs one translation session on two threads joined by a queue. The speech thread turns frames
 * into voice events and those into segments, publishes them and queues the usable final ones,
 * which the translation thread turns into caption lines. Each end of the queue is an object whose
 * destruction informs the other side, so a thread that ends, even through an exception, does not
 * leave its partner waiting. Counters, pause, stop and the first error live in EngineShared, held
 * by both threads and the caller.
 */
#include "translation/engine.h"

#include <cmath>
#include <deque>
#include <exception>
#include <thread>
#include <utility>

#include "core/unicode.h"
#include "translation/event_bus.h"

namespace zx::translation {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPausedIdle{25};
// Bounds each wait on the queue, so that a stop or a pause is noticed even when no segment comes.
constexpr milliseconds kReceiveWait{50};

// The unbounded first-in first-out queue between the two threads: one sender, one receiver.
struct SegmentChannel {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Segment> items;
  bool sender_gone = false;
  bool receiver_gone = false;
};

// The speech thread's end of the channel; destroying it tells the receiver no more will come.
class SegmentSender {
 public:
  explicit SegmentSender(std::shared_ptr<SegmentChannel> channel) : channel_(std::move(channel)) {}
  SegmentSender(const SegmentSender&) = delete;
  SegmentSender& operator=(const SegmentSender&) = delete;
  ~SegmentSender() {
    {
      // Set under the mutex: otherwise the change could fall between the receiver's check and its
      // wait, and the wake-up would be missed until the timeout.
      std::lock_guard lock(channel_->mutex);
      channel_->sender_gone = true;
    }
    channel_->cv.notify_all();
  }
  // False when the receiver has gone (the segment is not kept).
  bool send(const Segment& segment) {
    {
      std::lock_guard lock(channel_->mutex);
      // Checked under the same lock as the push, so nothing is added after the receiver's
      // destructor has cleared the queue.
      if (channel_->receiver_gone) return false;
      channel_->items.push_back(segment);
    }
    channel_->cv.notify_one();
    return true;
  }

 private:
  std::shared_ptr<SegmentChannel> channel_;
};

class SegmentReceiver {
 public:
  explicit SegmentReceiver(std::shared_ptr<SegmentChannel> channel) : channel_(std::move(channel)) {}
  SegmentReceiver(const SegmentReceiver&) = delete;
  SegmentReceiver& operator=(const SegmentReceiver&) = delete;
  ~SegmentReceiver() {
    std::lock_guard lock(channel_->mutex);
    channel_->receiver_gone = true;
    channel_->items.clear();
  }
  enum class Got { Segment, TimedOut, Closed };
  // Takes the oldest segment, waiting at most `wait`. Queued segments come before Closed, so what
  // was sent before the sender went is still delivered; `out` is written only for Got::Segment.
  Got receive(Segment& out, milliseconds wait) {
    std::unique_lock lock(channel_->mutex);
    channel_->cv.wait_for(lock, wait, [&] { return !channel_->items.empty() || channel_->sender_gone; });
    if (!channel_->items.empty()) {
      out = std::move(channel_->items.front());
      channel_->items.pop_front();
      return Got::Segment;
    }
    return channel_->sender_gone ? Got::Closed : Got::TimedOut;
  }

 private:
  std::shared_ptr<SegmentChannel> channel_;
};

// Codes match exactly: "es" passes, "ES" and "de" do not, and such targets are skipped without an
// error.
bool is_caption_target(const std::string& target) { return target == "fa" || target == "ar" || target == "es"; }

// The speech thread's state for its run. The sender is a member, so destroying this object closes
// the channel.
struct SpeechWork {
  SpeechWork(std::shared_ptr<EngineShared> shared_in, std::shared_ptr<EventBus> bus_in,
             std::chrono::steady_clock::time_point started_in, EngineClock clock_in,
             std::shared_ptr<SegmentChannel> channel)
      : shared(std::move(shared_in)),
        bus(std::move(bus_in)),
        started(started_in),
        clock(std::move(clock_in)),
        sender(std::move(channel)) {}

  std::shared_ptr<EngineShared> shared;
  std::shared_ptr<EventBus> bus;
  std::chrono::steady_clock::time_point started;
  EngineClock clock;
  SegmentSender sender;

  // Segments that end before they start or have no language are dropped whole; an equal start and
  // end pass. Partial and blank-text segments are published but go no further.
  void handle_recognized_segments(const std::vector<Segment>& segments) {
    for (const Segment& segment : segments) {
      if (segment.end_ms < segment.start_ms || is_blank(segment.lang)) continue;
      bus->publish_segment(segment);
      if (!segment.is_final || is_blank(segment.text)) continue;
      const auto elapsed = std::chrono::duration_cast<milliseconds>(clock.now() - started).count();
      const auto elapsed_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0));
      // Time since the start minus the segment's end: 5,400 ms elapsed and an end at 5,100 give
      // 300; an end still ahead gives 0 instead of wrapping. Stored before the segment count
      // rises, so a reader who sees the new count also finds the latency updated.
      shared->stt_latency_ms = elapsed_ms > segment.end_ms ? elapsed_ms - segment.end_ms : 0;
      shared->segments += 1;
      {
        std::lock_guard lock(shared->records->mutex);
        shared->records->segments.push_back(segment);
      }
      // Raised before the send: the translation thread may finish the segment at once, and its
      // decrement must not come first on an unsigned counter.
      shared->queue += 1;
      if (!sender.send(segment)) shared->queue -= 1;
    }
  }

  // False after a recogniser failure (recorded).
  bool feed_events(Recognizer& recognizer, const std::vector<VoiceEvent>& events) {
    for (const VoiceEvent& event : events) {
      auto segments = recognizer.feed(event);
      if (!segments) {
        record_engine_error(*shared, format_engine_error(segments.error()));
        return false;
      }
      handle_recognized_segments(*segments);
    }
    return true;
  }

  // Reads until a stop, the source's end or a failure. The first two lead to the flush unless
  // paused; a failure is recorded and ends the run without it.
  void run(FrameSource& source, Recognizer& recognizer, const EngineConfig& config) {
    VoiceSegmenter segmenter(clamp_engine_config(config));
    std::vector<VoiceEvent> events;
    while (!shared->stop.stop_requested()) {
      auto frame = source.next_frame();
      if (!frame) {
        record_engine_error(*shared, format_audio_error(frame.error()));
        return;
      }
      if (!*frame) break;
      shared->level = static_cast<float>(frame_level_db(**frame));
      if (!shared->paused) {
        events.clear();
        segmenter.push_frame(**frame, events);
        if (!feed_events(recognizer, events)) return;
      }
    }
    if (shared->paused) return;  // an open utterance is lost
    // Closes an utterance still open, so that its end reaches the recogniser before finish()
    // collects what is left.
    if (!feed_events(recognizer, segmenter.flush_segmenter())) return;
    auto rest = recognizer.finish();
    if (!rest) {
      record_engine_error(*shared, format_engine_error(rest.error()));
      return;
    }
    handle_recognized_segments(*rest);
  }
};

// Takes one segment at a time until the channel closes or the drain runs out. The limit is tested
// between segments only, so one under way is finished for all its targets, even past the limit.
void translate_worker(SegmentReceiver& receiver, EngineShared& shared, EventBus& bus, CaptionTranslator& translator,
                      const EngineClock& clock) {
  std::optional<std::chrono::steady_clock::time_point> drain_start;
  for (;;) {
    // Noted once, when this thread first sees the stop; renewing it on each pass would keep the
    // drain from running out.
    if (shared.stop.stop_requested() && !drain_start) drain_start = clock.now();
    if (drain_start && clock.now() - *drain_start > kTranslationDrain) break;
    // A stop overrides the pause, so segments queued earlier are still translated.
    if (shared.paused && !shared.stop.stop_requested()) {
      clock.sleep(kPausedIdle);
      continue;
    }
    Segment segment;
    const auto got = receiver.receive(segment, kReceiveWait);
    if (got == SegmentReceiver::Got::TimedOut) continue;
    if (got == SegmentReceiver::Got::Closed) break;
    std::vector<std::string> targets;
    {
      std::lock_guard lock(shared.languages_mutex);
      // Copied so that the lock is not held during translation; a change of languages counts from
      // the next segment.
      targets = shared.languages;
    }
    for (const std::string& target : targets) {
      if (segment.lang != "sv" || !is_caption_target(target)) continue;
      CaptionLine line = translator.translate(segment, target);
      if (line.untranslated) shared.api_errors += 1;
      // Published before the move below empties the line.
      bus.publish_translation(line);
      std::lock_guard lock(shared.records->mutex);
      shared.records->translations.push_back(std::move(line));
    }
    // Lowered after the last target, so the count includes the segment being translated.
    shared.queue -= 1;
  }
  shared.queue = 0;
}

// Runs a thread's body; whatever escapes it is recorded as `failure` and the thread ends normally.
template <class Body>
void run_guarded(EngineShared& shared, std::string_view failure, Body&& body) {
  // Catching here lets the thread's closure go on to release its end of the channel. The
  // exception's own text is not kept.
  try {
    body();
  } catch (...) {
    record_engine_error(shared, std::string(failure));
  }
}

}  // namespace

EngineClock system_engine_clock() {
  return EngineClock{[] { return std::chrono::steady_clock::now(); },
                     [](milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

EngineHandle start_live_engine(std::vector<std::string> languages, EngineParts parts, std::shared_ptr<EventBus> bus,
                               std::shared_ptr<SessionRecords> records, EngineClock clock) {
  auto shared = std::make_shared<EngineShared>();
  shared->records = std::move(records);
  shared->languages = std::move(languages);
  auto channel = std::make_shared<SegmentChannel>();
  const auto started = clock.now();

  auto receiver = std::make_shared<SegmentReceiver>(channel);
  std::shared_ptr<CaptionTranslator> translator = parts.translator;
  // The closure is mutable so that it can drop its receiver when the work ends, however long the
  // Worker object is kept.
  Worker translate_thread = Worker::start(
      "live-translate", shared->stop, [shared, bus, translator, clock, receiver](const StopToken&) mutable {
        run_guarded(*shared, "översättningen avbröts oväntat",
                    [&] { translate_worker(*receiver, *shared, *bus, *translator, clock); });
        receiver.reset();  // the speech thread's sends fail from here on
      });
  receiver.reset();

  auto work = std::make_shared<SpeechWork>(shared, bus, started, clock, channel);
  auto source = std::shared_ptr<FrameSource>(std::move(parts.source));
  auto recognizer = std::shared_ptr<Recognizer>(std::move(parts.recognizer));
  Worker speech_thread = Worker::start(
      "live-stt", shared->stop, [work, source, recognizer, config = parts.config](const StopToken&) mutable {
        run_guarded(*work->shared, "taligenkänningen avbröts oväntat",
                    [&] { work->run(*source, *recognizer, config); });
        work.reset();  // the sender goes with it: the translation thread sees the end
        source.reset();  // an ffmpeg source's child is stopped and reaped here
        recognizer.reset();
      });
  work.reset();

  EngineHandle handle{{}, shared};
  // Speech first, the order in which stop_engine waits. A thread that did not start is left out of
  // the handle, so nobody waits for it.
  for (Worker* thread : {&speech_thread, &translate_thread}) {
    if (auto failure = thread->start_error()) {
      record_engine_error(*shared, "kunde inte starta tråd: " + display_text(*failure));
    } else {
      handle.threads.push_back(std::move(*thread));
    }
  }
  return handle;
}

void stop_engine(const EngineHandle& engine) {
  engine.shared->stop.request_stop();
  for (const auto& thread : engine.threads) thread.wait();
  engine.shared->finished = true;
}

bool threads_finished(const EngineHandle& engine) {
  for (const auto& thread : engine.threads)
    if (!thread.finished()) return false;
  return true;
}

void set_paused(EngineShared& shared, bool paused) { shared.paused = paused; }
bool is_paused(const EngineShared& shared) { return shared.paused; }

void set_target_languages(EngineShared& shared, std::vector<std::string> languages) {
  std::lock_guard lock(shared.languages_mutex);
  shared.languages = std::move(languages);
}

EngineStatus engine_status(const EngineShared& shared) {
  EngineStatus status;
  status.level = shared.level;
  // Tested on the copy, so level and flag agree; false before the first frame, when the level is
  // minus infinity.
  status.level_finite = std::isfinite(status.level);
  status.stt_latency_ms = shared.stt_latency_ms;
  status.queue = shared.queue;
  status.api_errors = shared.api_errors;
  status.segments = shared.segments;
  return status;
}

// Returns a copy and leaves the error in place, so repeated calls give the same text.
std::optional<std::string> take_engine_error(EngineShared& shared) {
  std::lock_guard lock(shared.error_mutex);
  return shared.error;
}

void record_engine_error(EngineShared& shared, std::string text) {
  std::lock_guard lock(shared.error_mutex);
  if (!shared.error) shared.error = std::move(text);
}

}  // namespace zx::translation
