// The program's three encoders (the sermon recorder, the program output, the broadcast) against
// every fault of their peer and their child, with Debian's ffmpeg and nginx-rtmp: what the status
// says within a bound while it lasts, what it says after the end, and that the local file plays.
// The rows are independent and run side by side, a few at a time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "core/temp_dir.h"
#include "core/testing/deadline.h"
#include "core/testing/rtmp_server.h"
#include "model/slide.h"
#include "presenter/presenter.h"
#include "video/program_encoder.h"
#include "video/sermon_recorder.h"
#include "video/stream_hub.h"
#include "video/stream_process.h"
#include "video/stream_run.h"
#include "video/stream_status.h"
#include "video/tcp_progress.h"
#include "video/test_support.h"

namespace zx::video {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Encoder { Recorder, ProgramOutput, Broadcast };
enum class Fault {
  PeerRefuses,            // nothing listens at the stream's address
  PeerNeverAnswers,       // it takes the connection and never answers
  PeerKilled,             // nginx killed while the stream flows
  PeerPausedSlow,         // nginx stopped (SIGSTOP) while the stream flows at the test picture's rate
  PeerPaused,             // nginx stopped while the stream flows at the broadcast's full rate
  PeerClosesMidStream,    // the server's connection closed (FIN) while the stream flows
  PeerResetsMidStream,    // the server's connection reset (RST) while the stream flows
  PeerClosesInHandshake,  // rtmp:// to an rtmps server (TLS before nginx), which closes in the plain handshake
  RtmpsToPlainServer,     // rtmps:// to nginx-rtmp's plain port, which waits for a handshake of its own
  RtmpsToSilentServer,    // rtmps:// to a server that takes the connection and never answers
  ChildFrozen,            // the encoder's ffmpeg stopped (SIGSTOP)
  ChildKilled,            // the encoder's ffmpeg killed (SIGKILL)
  DiskFull,               // the recording's folder on a small file system
  DiskFullUnderHls,       // the broadcast's folder on a small file system, its HLS on the same one
  DiskFullHlsAlone,       // the broadcast's HLS alone (no MP4) on a small file system
  FfmpegMissing,          // no ffmpeg at all
  FfmpegHung,             // an ffmpeg that never answers its probe
};

const char* encoder_name(Encoder e) {
  switch (e) {
    case Encoder::Recorder: return "inspelning";
    case Encoder::ProgramOutput: return "programutgång";
    case Encoder::Broadcast: return "sändning";
  }
  return "?";
}

const char* fault_name(Fault f) {
  switch (f) {
    case Fault::PeerRefuses: return "servern vägrar";
    case Fault::PeerNeverAnswers: return "servern svarar aldrig";
    case Fault::PeerKilled: return "servern dödas";
    case Fault::PeerPausedSlow:
      return "servern pausas (testbildens bithastighet)";
    case Fault::PeerPaused:
      return "servern pausas (full bithastighet)";
    case Fault::PeerClosesMidStream:
      return "servern stänger mitt i strömmen";
    case Fault::PeerResetsMidStream:
      return "servern återställer mitt i strömmen";
    case Fault::PeerClosesInHandshake:
      return "rtmp:// till en rtmps-server";
    case Fault::RtmpsToPlainServer:
      return "rtmps:// till nginx-rtmp";
    case Fault::RtmpsToSilentServer:
      return "rtmps:// till en tyst server";
    case Fault::ChildFrozen: return "ffmpeg fryses";
    case Fault::ChildKilled: return "ffmpeg dödas";
    case Fault::DiskFull: return "disken full";
    case Fault::DiskFullUnderHls:
      return "disken full under MP4 och HLS";
    case Fault::DiskFullHlsAlone:
      return "disken full under HLS ensam";
    case Fault::FfmpegMissing: return "ffmpeg saknas";
    case Fault::FfmpegHung: return "ffmpeg hänger";
  }
  return "?";
}

bool is_peer_fault(Fault f) {
  return f == Fault::PeerRefuses || f == Fault::PeerNeverAnswers || f == Fault::PeerKilled ||
         f == Fault::PeerPausedSlow || f == Fault::PeerPaused || f == Fault::PeerClosesMidStream ||
         f == Fault::PeerResetsMidStream || f == Fault::PeerClosesInHandshake || f == Fault::RtmpsToPlainServer ||
         f == Fault::RtmpsToSilentServer;
}

// A fault that comes once the stream flows to the server.
bool comes_mid_stream(Fault f) {
  return f == Fault::PeerKilled || f == Fault::PeerPausedSlow || f == Fault::PeerPaused ||
         f == Fault::PeerClosesMidStream || f == Fault::PeerResetsMidStream;
}

Shared<presenter::Presenter> faults_presenter() {
  Shared<presenter::Presenter> shared;
  auto p = shared.lock();
  model::Slide slide;
  slide.kind = model::ServiceItemKind::Custom;
  slide.title = "Välkommen";
  slide.body = {"rad ett"};
  p->slides = {slide};
  p->slide_items = {"1"};
  return shared;
}

// One encoder behind the same few questions, whichever it is.
class EncoderUnderTest {
 public:
  virtual ~EncoderUnderTest() = default;
  // Starts it (with the stream's address for the program output and the broadcast); the refusal.
  virtual std::optional<std::string> start(const std::optional<std::string>& rtmp) = 0;
  // What its status says now: the error, else the hint.
  virtual std::string said() = 0;
  virtual pid_t child() = 0;
  // Stops it; what its status says afterwards.
  virtual std::string stop() = 0;
  // The local file of the run (once started).
  virtual std::optional<fs::path> file() = 0;
  // Its status's log.
  virtual std::string log() = 0;
};

class RecorderUnderTest : public EncoderUnderTest {
 public:
  RecorderUnderTest(const fs::path& data, const std::string& program, FfmpegProbeBounds bounds) {
    RecorderOptions options;
    options.program = program;
    options.probe_bounds = bounds;
    options.stop_wait = zx::testing::scaled(2000ms);
    recorder_ = create_sermon_recorder(data, std::nullopt, std::nullopt, options);
  }
  std::optional<std::string> start(const std::optional<std::string>&) override {
    auto started = start_sermon_recording(recorder_);
    if (!started) return started.error();
    return std::nullopt;
  }
  std::string said() override {
    const auto status = recording_status(recorder_);
    return status.error.value_or(status.hint.value_or(""));
  }
  pid_t child() override {
    auto state = recorder_.state.lock();
    return state->child ? state->child->pid() : -1;
  }
  std::string stop() override {
    (void)stop_sermon_recording(recorder_, std::nullopt);  // one that ended by itself has nothing to stop
    return said();
  }
  std::optional<fs::path> file() override { return recorder_.state.lock()->file; }
  std::string log() override { return recording_status(recorder_).log.value_or(""); }

 private:
  SermonRecorder recorder_;
};

class ProgramUnderTest : public EncoderUnderTest {
 public:
  ProgramUnderTest(const fs::path& data, const std::string& program, VideoEncoderProbe probe) : data_(data) {
    ProgramEncoderOptions options;
    options.program = program;
    options.kill_after = zx::testing::scaled(3000ms);
    encoder_.emplace(data, std::move(probe), options);
    attach_encoder_presenter(*encoder_, faults_presenter());
  }
  std::optional<std::string> start(const std::optional<std::string>& rtmp) override {
    auto started = start_encoder(*encoder_, rtmp);
    if (!started) return started.error();
    return std::nullopt;
  }
  std::string said() override {
    const auto status = program_encoder_status(*encoder_);
    return status.error.value_or(status.hint);
  }
  pid_t child() override {
    auto s = encoder_->state.lock();
    return s->run && s->run->child ? s->run->child->pid() : -1;
  }
  std::string stop() override {
    const auto status = stop_encoder(*encoder_);
    return status.error.value_or(status.hint);
  }
  std::optional<fs::path> file() override {
    const auto name = encoder_->state.lock()->file;
    if (!name) return std::nullopt;
    return data_ / "sandning" / *name;
  }
  std::string log() override { return program_encoder_status(*encoder_).log.value_or(""); }

 private:
  fs::path data_;
  std::optional<ProgramEncoder> encoder_;
};

class BroadcastUnderTest : public EncoderUnderTest {
 public:
  BroadcastUnderTest(const fs::path& data, const std::string& program, FfmpegProbe probe)
      : data_(data), hub_(data, std::move(probe)) {
    options_.program = program;
    options_.kill_after = zx::testing::scaled(3000ms);
    auto s = hub_.state.lock();
    for (auto& slot : s->cameras) slot.source = TestPattern{};
    s->width = 640;
    s->height = 360;
    s->fps = 10;
    s->hls = false;
  }
  // Pictures as large and as many as the broadcast takes: the stream's packets fill a paused
  // server's buffers within seconds.
  void at_full_rate() {
    auto s = hub_.state.lock();
    s->width = 1920;
    s->height = 1080;
    s->fps = 30;
  }
  void with_hls() { hub_.state.lock()->hls = true; }
  void hls_alone() {
    auto s = hub_.state.lock();
    s->hls = true;
    s->backup = false;
  }
  std::optional<std::string> start(const std::optional<std::string>& rtmp) override {
    if (rtmp) {
      const std::size_t slash = rtmp->rfind('/');
      env_ = Environment{{"ZINTRA_STREAM_URL", rtmp->substr(0, slash)}, {"ZINTRA_STREAM_KEY", rtmp->substr(slash + 1)}};
    }
    auto started = start_stream(hub_, env_, options_);
    if (!started) return started.error();
    return std::nullopt;
  }
  std::string said() override {
    const auto status = stream_status(hub_, env_);
    return status.error.value_or(status.hint.value_or(""));
  }
  pid_t child() override {
    auto s = hub_.state.lock();
    return s->current_run && s->current_run->encoder_child ? s->current_run->encoder_child->pid() : -1;
  }
  std::string stop() override {
    const auto status = stop_stream(hub_, env_);
    return status.error.value_or(status.hint.value_or(""));
  }
  std::optional<fs::path> file() override {
    const auto name = hub_.state.lock()->file;
    if (!name) return std::nullopt;
    return data_ / "sandning" / *name;
  }
  std::string log() override { return stream_status(hub_, env_).log; }

 private:
  fs::path data_;
  StreamHub hub_;
  StreamRunOptions options_;
  Environment env_;
};

struct Row {
  Encoder encoder;
  Fault fault;
  std::string while_it_lasts;  // what the status says within the bound (a part of it)
  std::string after_the_end;   // what it says after the stop, or after the start's refusal
  bool plays = true;           // the local file plays
  // What the log says after the end (a part of it): the relay's cause beside ffmpeg's words.
  std::string in_log = {};
};

// What one row found, for the test's own thread to judge.
struct Outcome {
  std::string failure;  // empty when the row holds
  double shown_after = 0;  // seconds from the fault to the status saying so
};

class Limit {
 public:
  explicit Limit(int at_once) : free_(at_once) {}
  void acquire() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return free_ > 0; });
    --free_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      ++free_;
    }
    changed_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int free_;
};

// Waits until what the encoder says holds `text`; what it said last when it never did.
std::optional<std::string> wait_to_say(EncoderUnderTest& e, const std::string& text, std::chrono::seconds bound) {
  std::string last;
  if (zx::testing::wait_until([&] { return (last = e.said()).find(text) != std::string::npos; }, bound)) {
    return std::nullopt;
  }
  return last;
}

Outcome run_row(const Row& row, const fs::path& dir) {
  Outcome out;
  auto fail = [&](const std::string& what) {
    out.failure = what;
    return out;
  };
  const fs::path data = dir / "data";
  fs::create_directories(data);
  std::string program = "ffmpeg";
  FfmpegProbe probe{true, "libx264"};
  // Debian's ffmpeg is waited for as long as it takes: on a busy machine its answer may come
  // after any bound of the product's.
  FfmpegProbeBounds bounds{.slow_after = 10min, .dead_after = 10min};
  if (row.fault == Fault::FfmpegMissing) {
    program = (dir / "saknas" / "ffmpeg").string();
    probe = probe_ffmpeg(program);
  } else if (row.fault == Fault::FfmpegHung) {
    // Silent for good: dead once the (shortened) long bound of silence has passed.
    program = testing::write_script(dir / "ffmpeg", "exec sleep 600");
    bounds = {.slow_after = 20ms, .dead_after = 100ms};
    probe = probe_ffmpeg(program, bounds);
  }
  // The recording's folder on a small file system of its own.
  testing::SmallDisks disks;
  const bool disk_full =
      row.fault == Fault::DiskFull || row.fault == Fault::DiskFullUnderHls || row.fault == Fault::DiskFullHlsAlone;
  if (disk_full) {
    const fs::path folder = data / (row.encoder == Encoder::Recorder ? "predikan" : "sandning");
    // Not root: nothing to judge.
    // With the HLS beside it, room for the MP4's first fragment before the pieces fill the rest;
    // the HLS alone has room for a few of its pieces, then fills it and goes on into a full disk.
    const std::string size = row.fault == Fault::DiskFullUnderHls   ? "96k"
                             : row.fault == Fault::DiskFullHlsAlone ? "64k"
                             : row.encoder == Encoder::Broadcast    ? "48k"
                                                                    : "32k";
    if (!disks.mount(folder, size)) return out;
  }
  std::unique_ptr<EncoderUnderTest> e;
  switch (row.encoder) {
    case Encoder::Recorder:
      e = std::make_unique<RecorderUnderTest>(data, program, bounds);
      break;
    case Encoder::ProgramOutput: e = std::make_unique<ProgramUnderTest>(data, program, video_encoder_of(probe)); break;
    case Encoder::Broadcast: {
      auto broadcast = std::make_unique<BroadcastUnderTest>(data, program, probe);
      if (row.fault == Fault::PeerPaused) broadcast->at_full_rate();
      if (row.fault == Fault::DiskFullUnderHls) broadcast->with_hls();
      if (row.fault == Fault::DiskFullHlsAlone) broadcast->hls_alone();
      e = std::move(broadcast);
      break;
    }
  }

  // The stream's peer.
  std::optional<zx::testing::RtmpServer> nginx;
  std::optional<testing::SilentStreamServer> mute;
  std::optional<testing::CuttingLink> link;
  std::optional<testing::TlsFront> tls_front;
  std::optional<std::string> rtmp;
  if (row.fault == Fault::PeerRefuses) {
    rtmp = "rtmp://127.0.0.1:" + std::to_string(testing::free_port()) + "/live/nyckel";
  } else if (row.fault == Fault::PeerNeverAnswers) {
    mute.emplace();
    rtmp = mute->address() + "/nyckel";
  } else if (row.fault == Fault::RtmpsToSilentServer) {
    mute.emplace();
    rtmp = "rtmps://" + mute->address().substr(7) + "/nyckel";
  } else if (is_peer_fault(row.fault)) {
    nginx.emplace(dir);
    if (!nginx->ready()) return fail("nginx startade inte");
    rtmp = nginx->address() + "/nyckel";
    if (row.fault == Fault::PeerClosesMidStream || row.fault == Fault::PeerResetsMidStream) {
      link.emplace(nginx->port());
      rtmp = link->address() + "/nyckel";
    } else if (row.fault == Fault::PeerClosesInHandshake) {
      tls_front.emplace(nginx->port(), dir);
      rtmp = "rtmp://127.0.0.1:" + std::to_string(tls_front->port()) + "/live/nyckel";
    } else if (row.fault == Fault::RtmpsToPlainServer) {
      rtmp = "rtmps://" + nginx->address().substr(7) + "/nyckel";
    }
  }

  // A dead verdict refuses the start; it is there once the status tells it.
  if (row.fault == Fault::FfmpegHung) {
    if (auto said = wait_to_say(*e, row.while_it_lasts, 30s)) return fail("före starten: " + *said);
  }
  if (auto refused = e->start(rtmp)) {
    if (refused->find(row.after_the_end) == std::string::npos || testing::raw_line_in(*refused)) {
      return fail("starten: " + *refused);
    }
    if (auto said = wait_to_say(*e, row.while_it_lasts, 30s)) return fail("status: " + *said);
    return out;
  }
  const pid_t child = e->child();
  // A fault of the running child or peer comes once the run flows.
  if (comes_mid_stream(row.fault)) {
    // The stream's connection to the server is the encoder's own, or this program's when it goes
    // through a relay here.
    const auto port = rtmp_port(*rtmp);
    if (!zx::testing::wait_until(
            [&] {
              for (const pid_t holder : {child, ::getpid()}) {
                const auto counts = tcp_counts(holder, *port);
                if (counts && counts->bytes_acked > 6000) return true;
              }
              return false;
            },
            60s)) {
      return fail("strömmen kom aldrig i gång: " + e->said());
    }
    // On a busy machine the server's first answers may come late, and the status tells a stall
    // until they do: the fault comes once the server has answered, so that the stall told
    // afterwards is the fault's own, not that slow start's.
    if (!zx::testing::wait_until([&] { return e->said().find(row.while_it_lasts) == std::string::npos; }, 60s)) {
      return fail("servern svarade aldrig: " + e->said());
    }
  } else if (row.fault == Fault::ChildFrozen || row.fault == Fault::ChildKilled) {
    // Some seconds of the recording are on disk.
    if (!zx::testing::wait_until([&] {
          const auto path = e->file();
          std::error_code error;
          return path && fs::file_size(*path, error) > 8000 && !error;
        }, 60s)) {
      return fail("inspelningen kom aldrig i gång: " + e->said());
    }
  }
  const auto fault_at = std::chrono::steady_clock::now();
  switch (row.fault) {
    case Fault::PeerKilled: nginx.reset(); break;
    case Fault::PeerPausedSlow:
    case Fault::PeerPaused: nginx->pause(); break;
    case Fault::PeerClosesMidStream:
      link->cut(false);
      break;
    case Fault::PeerResetsMidStream:
      link->cut(true);
      break;
    case Fault::ChildFrozen: ::kill(child, SIGSTOP); break;
    case Fault::ChildKilled: ::kill(child, SIGKILL); break;
    default: break;
  }
  const auto bound = 60s;
  if (auto said = wait_to_say(*e, row.while_it_lasts, bound)) return fail("medan det pågår: " + *said);
  if (const std::string said = e->said(); testing::raw_line_in(said)) return fail("medan det pågår, rå rad: " + said);
  out.shown_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - fault_at).count();
  // A child that ended by itself (killed, or on a full disk) has told its end already; the stop
  // that follows finds nothing to stop (and, for the broadcast, clears the error as a stop with
  // nothing running does).
  const bool ended_by_itself = e->child() < 0;
  // A fault told at once (a server that never answers) may come before the first fragment of the
  // MP4 on a busy machine: the stop comes once the file holds pictures, as it would after the
  // operator has read the status. A full disk takes no more pictures: on a slow machine it may
  // fill before the first fragment, and the encoder may still be ending when the fault is told.
  if (row.plays && !ended_by_itself && !disk_full && row.encoder != Encoder::Recorder) {
    if (!zx::testing::wait_until(
            [&] {
              const auto path = e->file();
              return path && mp4_holds_pictures(*path);
            },
            60s)) {
      return fail("MP4-filen fick aldrig en bild: " + e->said());
    }
  }
  // The stop comes while the fault is still told (a paused server stays paused, so its stall is
  // told again at the latest a window of the stream later, whatever came late before).
  if (!ended_by_itself) {
    if (auto said = wait_to_say(*e, row.while_it_lasts, bound)) return fail("före stoppet: " + *said);
  }
  const std::string ended = ended_by_itself ? e->said() : e->stop();
  if (ended_by_itself) (void)e->stop();
  if (nginx && (row.fault == Fault::PeerPausedSlow || row.fault == Fault::PeerPaused)) nginx->resume();
  if (ended.find(row.after_the_end) == std::string::npos) return fail("efter stoppet: " + ended);
  // What the operator reads is Swedish: ffmpeg's and the peer's own lines stay in the log.
  if (const auto raw = testing::raw_line_in(ended)) {
    return fail("efter stoppet, «" + *raw + "» hör till loggen: " + ended);
  }
  if (ended.find("vidare") != std::string::npos) return fail("efter stoppet, inte sant längre: " + ended);
  // The log names the stream server, never the relay's own address before it.
  if (rtmp) {
    const std::string log = e->log();
    if (log.find(row.in_log) == std::string::npos) return fail("loggen: " + log);
    const std::string server = "127.0.0.1:" + std::to_string(rtmp_port(*rtmp).value_or(0));
    for (std::size_t at = log.find("127.0.0.1:"); at != std::string::npos; at = log.find("127.0.0.1:", at + 1)) {
      const std::size_t end = log.find_first_not_of("0123456789", at + 10);
      if (log.substr(at, end - at) != server) return fail("loggen nämner inte servern " + server + ": " + log);
    }
  }
  if (row.plays) {
    const auto path = e->file();
    // A disk that fills before the MP4 holds a whole fragment on a busy machine leaves nothing that
    // plays: then no file is named and none is left behind.
    if (!path && disk_full) {
      for (const auto& entry : fs::recursive_directory_iterator(data)) {
        if (entry.path().extension() == ".mp4")
          return fail("en fil som inte spelas finns kvar: " + entry.path().string());
      }
      return out;
    }
    if (!path || testing::decodable_seconds(*path) <= 0) {
      return fail("filen spelas inte: " + (path ? path->string() + " (" + testing::decoding_of(*path) + ")" : ""));
    }
    // An MP4 a full disk or a kill cut short is cut back to its last whole fragment: it decodes to
    // its end, never into a cut "mdat".
    const bool cut_short = disk_full || row.fault == Fault::ChildKilled;
    if (cut_short && row.encoder != Encoder::Recorder) {
      if (const std::string errors = testing::decoding_errors(*path); !errors.empty()) {
        return fail("filen slutar inte helt: " + errors);
      }
    }
  }
  return out;
}

TEST(EncoderFaults, EveryEncoderTellsEveryFaultAndKeepsItsFile) {
  using E = Encoder;
  using F = Fault;
  // An rtmp:// address whose server speaks TLS (it closes or resets in the plain handshake), and an
  // rtmps:// one whose server never answers TLS.
  const std::string kHandshakeClosed =
      " anslutningen under handskakningen — kontrollera adressen (en rtmps-server "
      "behöver rtmps://)";
  const std::string kTlsUnanswered = ": TLS-handskakningen misslyckades — kontrollera att adressen är en rtmps-server";
  const std::vector<Row> rows = {
      {E::Recorder, F::ChildFrozen, "inspelningen står still: ffmpeg har inte skrivit något",
       "inspelningen stod still före stoppet"},
      {E::Recorder, F::ChildKilled, "inspelningen stoppades: ffmpeg avslutades (signal 9, SIGKILL)", "» ("},
      {E::Recorder, F::DiskFull, "inspelningen stoppades: disken är full", "disken är full"},
      {E::Recorder, F::FfmpegMissing, "", "ffmpeg saknas (behövs för MP3)", false},
      {E::Recorder, F::FfmpegHung, "ffmpeg svarar inte", "ffmpeg svarar inte (behövs för MP3)", false},

      // The relay before the server refused the encoder, and says why; the log names the server.
      {E::ProgramOutput, F::PeerRefuses, "kunde inte nås: anslutningen nekades; MP4 spelas in vidare",
       "RTMP-strömmen avbröts under körningen: servern 127.0.0.1:", true, "(reläet: Connection refused)"},
      {E::ProgramOutput, F::PeerNeverAnswers,
       "RTMP-strömmen står still: servern tar inte emot något; MP4 spelas in vidare",
       "RTMP-strömmen stod still vid stoppet"},
      {E::ProgramOutput, F::PeerPausedSlow,
       "RTMP-strömmen står still: servern tar inte emot något; MP4 spelas in vidare",
       "RTMP-strömmen stod still vid stoppet"},
      // Every end of the server's connection is told with its cause.
      {E::ProgramOutput, F::PeerKilled, "anslutningen; MP4 spelas in vidare",
       "RTMP-strömmen avbröts under körningen: servern 127.0.0.1:", true, "(reläet: "},
      {E::ProgramOutput, F::PeerClosesMidStream,
       "RTMP-strömmen avbröts: servern 127.0.0.1:", " stängde anslutningen; «", true, "(reläet: closed by the server)"},
      {E::ProgramOutput, F::PeerResetsMidStream, " bröt anslutningen; MP4 spelas in vidare", " bröt anslutningen; «",
       true, "(reläet: Connection reset by peer)"},
      {E::ProgramOutput, F::PeerClosesInHandshake, kHandshakeClosed + "; MP4 spelas in vidare", kHandshakeClosed, true,
       "(reläet: "},
      {E::ProgramOutput, F::RtmpsToPlainServer, kTlsUnanswered + "; MP4 spelas in vidare", kTlsUnanswered, true,
       "(reläet: TLS handshake unanswered)"},
      {E::ProgramOutput, F::RtmpsToSilentServer, kTlsUnanswered + "; MP4 spelas in vidare", kTlsUnanswered, true,
       "(reläet: TLS handshake unanswered)"},
      {E::ProgramOutput, F::ChildFrozen, "programinspelningen står still: ffmpeg har inte tagit emot någon bild",
       "den stod still före stoppet"},
      {E::ProgramOutput, F::ChildKilled, "programinspelningen stoppades: ffmpeg avslutades (signal 9, SIGKILL)",
       "» är sparad"},
      {E::ProgramOutput, F::DiskFull, "disken är full", "disken är full"},
      {E::ProgramOutput, F::FfmpegMissing, "ffmpeg saknas", "ffmpeg saknas (behövs för MP4 och RTMP)", false},
      {E::ProgramOutput, F::FfmpegHung, "ffmpeg svarar inte", "ffmpeg svarar inte (behövs för MP4 och RTMP)", false},

      // The relay before the server refused the encoder, and says why; the log names the server.
      {E::Broadcast, F::PeerRefuses, "kunde inte nås: anslutningen nekades; MP4 spelas in vidare",
       "RTMP-strömmen avbröts under körningen: servern 127.0.0.1:", true, "(reläet: Connection refused)"},
      {E::Broadcast, F::PeerNeverAnswers, "RTMP-strömmen står still: servern tar inte emot något; MP4 spelas in vidare",
       "RTMP-strömmen stod still vid stoppet"},
      {E::Broadcast, F::PeerKilled, "anslutningen; MP4 spelas in vidare",
       "RTMP-strömmen avbröts under körningen: servern 127.0.0.1:", true, "(reläet: "},
      {E::Broadcast, F::PeerClosesMidStream, "RTMP-strömmen avbröts: servern 127.0.0.1:", " stängde anslutningen; «",
       true, "(reläet: closed by the server)"},
      {E::Broadcast, F::PeerResetsMidStream, " bröt anslutningen; MP4 spelas in vidare", " bröt anslutningen; «", true,
       "(reläet: Connection reset by peer)"},
      {E::Broadcast, F::PeerClosesInHandshake, kHandshakeClosed + "; MP4 spelas in vidare", kHandshakeClosed, true,
       "(reläet: "},
      {E::Broadcast, F::RtmpsToPlainServer, kTlsUnanswered + "; MP4 spelas in vidare", kTlsUnanswered, true,
       "(reläet: TLS handshake unanswered)"},
      {E::Broadcast, F::RtmpsToSilentServer, kTlsUnanswered + "; MP4 spelas in vidare", kTlsUnanswered, true,
       "(reläet: TLS handshake unanswered)"},
      {E::Broadcast, F::PeerPausedSlow, "RTMP-strömmen står still: servern tar inte emot något; MP4 spelas in vidare",
       "RTMP-strömmen stod still vid stoppet"},
      {E::Broadcast, F::PeerPaused, "RTMP-strömmen står still", "RTMP-strömmen stod still vid stoppet"},
      {E::Broadcast, F::ChildFrozen, "sändningen står still: ffmpeg har inte tagit emot någon bild",
       "den stod still före stoppet"},
      {E::Broadcast, F::ChildKilled, "sändningen stoppades: ffmpeg avslutades av signal 9 (SIGKILL)", "» är sparad"},
      {E::Broadcast, F::DiskFull, "disken är full", "disken är full"},
      // The HLS on the same disk is stopped by it too, though ffmpeg goes on writing empty pieces.
      {E::Broadcast, F::DiskFullUnderHls, "HLS-strömmen avbröts: disken är full",
       "HLS-strömmen avbröts under körningen: disken är full"},
      // The HLS alone: ffmpeg writes no error, the program finds the full disk in the pieces.
      {E::Broadcast, F::DiskFullHlsAlone, "HLS-strömmen avbröts: disken är full; inget spelas in längre",
       "HLS-strömmen avbröts under körningen: disken är full", false},
      {E::Broadcast, F::FfmpegMissing, "", "ffmpeg saknas", false},
      {E::Broadcast, F::FfmpegHung, "ffmpeg svarar inte", "ffmpeg svarar inte", false},
  };
  // Every encoder meets every fault that concerns it. The recorder has no stream peer; the program
  // output has only its slide picture's rate (about 13 kbit/s), so it has no full-rate pause.
  for (const E encoder : {E::Recorder, E::ProgramOutput, E::Broadcast}) {
    for (int f = 0; f <= static_cast<int>(F::FfmpegHung); ++f) {
      const F fault = static_cast<F>(f);
      if (encoder == E::Recorder && is_peer_fault(fault)) continue;
      if (encoder == E::ProgramOutput && fault == F::PeerPaused) continue;
      // The broadcast alone has HLS.
      if (encoder != E::Broadcast && (fault == F::DiskFullUnderHls || fault == F::DiskFullHlsAlone)) continue;
      const bool listed = std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.encoder == encoder && r.fault == fault; });
      EXPECT_TRUE(listed) << encoder_name(encoder) << " × " << fault_name(fault);
    }
  }
  const TempDir dir(*make_temp_dir("zx-encoder-faults-"));
  Limit limit(4);
  std::vector<std::future<Outcome>> running;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const fs::path row_dir = dir.path() / std::to_string(i);
    fs::create_directories(row_dir);
    running.push_back(std::async(std::launch::async, [&limit, row = rows[i], row_dir] {
      limit.acquire();
      Outcome outcome;
      try {
        outcome = run_row(row, row_dir);
      } catch (const std::exception& error) {
        outcome.failure = error.what();
      }
      limit.release();
      return outcome;
    }));
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Outcome outcome = running[i].get();
    const std::string name = std::string(encoder_name(rows[i].encoder)) + " × " + fault_name(rows[i].fault);
    EXPECT_EQ(outcome.failure, "") << name;
    if (outcome.failure.empty() && outcome.shown_after > 0) {
      std::cout << name << ": visat efter " << outcome.shown_after << " s\n";
    }
  }
}

// A phone's SRT stream of one colour, sent until the test ends (started again when it came before
// its listener and gave up).
class PhoneSender {
 public:
  explicit PhoneSender(std::uint16_t port) : port_(port) {}
  void keep_sending() {
    if (child_ && !child_->try_wait()) return;
    auto child = ChildProcess::spawn(
        "ffmpeg", {"-hide_banner", "-loglevel", "quiet", "-re", "-f", "lavfi", "-i", "color=c=red:size=640x360:rate=10",
                   "-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-f", "mpegts",
                   "srt://127.0.0.1:" + std::to_string(port_) + "?mode=caller"});
    if (child) child_.emplace(std::move(*child));
  }
  // The phone's sending killed (as a dropped phone's ends) and started again.
  void restart() {
    if (child_) {
      child_->kill();
      child_->wait();
      child_.reset();
    }
    keep_sending();
  }

 private:
  std::uint16_t port_;
  std::optional<ChildProcess> child_;
};

// The children of this process that have ended and are not reaped.
int zombie_children() {
  int zombies = 0;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    std::ifstream in(it->path() / "stat");
    std::string text;
    if (!std::getline(in, text)) continue;
    const auto name_end = text.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(text.substr(name_end + 1));
    char state = '?';
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == ::getpid() && state == 'Z') ++zombies;
  }
  return zombies;
}

// A start is never refused because ffmpeg's verdict is late: with a probe past its short bound
// (slow, still waited for), every encoder says so, starts its ffmpeg and records.
TEST(EncoderFaults, ASlowVerdictNeverRefusesAStart) {
  for (const Encoder encoder : {Encoder::Recorder, Encoder::ProgramOutput, Encoder::Broadcast}) {
    SCOPED_TRACE(encoder_name(encoder));
    auto made = make_temp_dir("zx-slow-ffmpeg-");
    ASSERT_TRUE(made);
    const TempDir dir(*made);
    const fs::path data = dir.path() / "data";
    fs::create_directories(data);
    // Debian's ffmpeg, whose "-version" and "-encoders" answer only when the test lets them.
    const fs::path release = dir.path() / "svara";
    const std::string program = testing::write_script(
        dir.path() / "ffmpeg", "case \"$1 $2\" in -version*|*-encoders) while [ ! -e '" + release.string() +
                                   "' ]; do sleep 0.02; done;; esac\nexec /usr/bin/ffmpeg \"$@\"");
    FfmpegProbe slow;
    slow.slow = true;
    std::unique_ptr<EncoderUnderTest> e;
    switch (encoder) {
      case Encoder::Recorder:
        e = std::make_unique<RecorderUnderTest>(data, program,
                                                FfmpegProbeBounds{.slow_after = 20ms, .dead_after = 10min});
        break;
      case Encoder::ProgramOutput:
        e = std::make_unique<ProgramUnderTest>(data, program, video_encoder_of(slow));
        break;
      case Encoder::Broadcast:
        e = std::make_unique<BroadcastUnderTest>(data, program, slow);
        break;
    }
    EXPECT_FALSE(wait_to_say(*e, std::string(kFfmpegSlowText), 60s));
    const auto refused = e->start(std::nullopt);
    EXPECT_FALSE(refused) << *refused;
    if (!refused) {
      EXPECT_GT(e->child(), 0);
      // It records: its file grows.
      EXPECT_TRUE(zx::testing::wait_until(
          [&] {
            const auto file = e->file();
            std::error_code error;
            return file && fs::file_size(*file, error) > 0 && !error;
          },
          60s))
          << e->said();
      (void)e->stop();
    }
    std::ofstream(release).put('x');
  }
}

// Each outside camera that gives no picture is named with its reason while the broadcast runs:
// one whose decoder ended (refused, killed: reaped at once, no zombie waits for the stop, and
// started again), one that froze, one that never got a stream.
TEST(EncoderFaults, ACameraWithoutAPictureIsNamedWithItsReason) {
  const TempDir dir(*make_temp_dir("zx-camera-faults-"));
  StreamHub hub(dir.path() / "data", FfmpegProbe{true, "libx264"});
  const std::uint16_t phone = testing::free_port(SOCK_DGRAM);
  const std::uint16_t silent_phone = testing::free_port(SOCK_DGRAM);
  {
    auto s = hub.state.lock();
    s->cameras[0].source = MobileSrtListener{silent_phone};
    s->cameras[1].source = MobileNetworkUrl{"rtsp://127.0.0.1:" + std::to_string(testing::free_port()) + "/kamera"};
    s->cameras[2].source = MobileSrtListener{phone};
    s->width = 640;
    s->height = 360;
    s->fps = 10;
    s->hls = false;
  }
  ASSERT_TRUE(start_stream(hub, Environment{}));
  PhoneSender sender(phone);
  auto reason_of = [&](std::uint8_t camera) {
    sender.keep_sending();
    const auto status = stream_status(hub, Environment{});
    for (const auto& c : status.video_off_air.value_or(std::vector<CameraWithoutPicture>{})) {
      if (c.id == camera) return c.reason;
    }
    return std::string();
  };
  auto decoder_pid = [&](std::uint8_t camera) {
    auto s = hub.state.lock();
    for (const auto& d : s->current_run->decoders) {
      std::lock_guard lock(d->mutex);
      if (d->camera == camera && d->child) return d->child->pid();
    }
    return -1;
  };
  // The reason is Swedish only: the decoder's own last word is the status's log.
  const std::string refused_remedy =
      " — kontrollera att telefonen sänder på sin adress; kameran hämtas igen av sig själv";
  EXPECT_TRUE(testing::eventually([&] {
    const std::string reason = reason_of(2);
    return reason.starts_with("kamera 2 ger ingen bild: ffmpeg avslutades (kod ") &&
           reason.ends_with(")" + refused_remedy);
  })) << reason_of(2);
  EXPECT_FALSE(testing::raw_line_in(reason_of(2))) << reason_of(2);
  EXPECT_TRUE(testing::eventually([&] {
    const std::string log = stream_status(hub, Environment{}).log;
    const std::size_t line = log.find("kamera 2: ");
    return line != std::string::npos &&
           log.substr(line, log.find('\n', line) - line).find("Connection refused") != std::string::npos;
  })) << stream_status(hub, Environment{}).log;
  EXPECT_EQ(zombie_children(), 0);
  // The phone's camera gives pictures, then its decoder freezes, then it is killed.
  ASSERT_TRUE(testing::eventually([&] {
    sender.keep_sending();
    const auto on_air = stream_status(hub, Environment{}).video_on_air.value_or(std::vector<std::uint8_t>{});
    return std::find(on_air.begin(), on_air.end(), 3) != on_air.end();
  }));
  const pid_t decoder = decoder_pid(3);
  ASSERT_GT(decoder, 0);
  ::kill(decoder, SIGSTOP);
  EXPECT_TRUE(testing::eventually([&] { return reason_of(3).starts_with("kamera 3 står still: ingen bild sedan "); }))
      << reason_of(3);
  // Ended at the stall bound, not left frozen: without the phone sending again the camera stays
  // away, and the operator is told what to do; its decoder has been reaped and started again (its
  // listener is open).
  auto quiet_reason_of = [&](std::uint8_t camera) {
    const auto status = stream_status(hub, Environment{});
    for (const auto& c : status.video_off_air.value_or(std::vector<CameraWithoutPicture>{})) {
      if (c.id == camera) return c.reason;
    }
    return std::string();
  };
  EXPECT_TRUE(testing::eventually([&] {
    const auto reason = quiet_reason_of(3);
    return reason.starts_with("kamera 3 står still: ingen bild sedan ") &&
           reason.ends_with(" — starta sändningen i telefonen igen (SRT till port " + std::to_string(phone) + ")");
  })) << quiet_reason_of(3);
  EXPECT_TRUE(testing::eventually([&] { return decoder_pid(3) > 0 && decoder_pid(3) != decoder; }));
  // The phone sends again: the camera is back on the air list, and nothing names it any more.
  sender.restart();
  EXPECT_TRUE(testing::eventually([&] {
    sender.keep_sending();
    const auto on_air = stream_status(hub, Environment{}).video_on_air.value_or(std::vector<std::uint8_t>{});
    return std::find(on_air.begin(), on_air.end(), 3) != on_air.end() && reason_of(3).empty();
  })) << reason_of(3);
  // The refused camera's decoder is started again and again: each one is reaped.
  EXPECT_TRUE(testing::eventually([&] { return zombie_children() == 0; }));
  // A phone that never sends.
  EXPECT_TRUE(testing::eventually([&] { return reason_of(1).starts_with("kamera 1 ger ingen bild sedan "); })) << reason_of(1);
  const auto status = stream_status(hub, Environment{});
  ASSERT_TRUE(status.hint);
  EXPECT_NE(status.hint->find("kamera 2 ger ingen bild"), std::string::npos) << *status.hint;
  EXPECT_NE(write_stream_status(status).find(R"("video_off_air":[{"id":1,"reason":"kamera 1 ger ingen bild sedan )"),
            std::string::npos)
      << write_stream_status(status);
  const StreamStatus stopped = stop_stream(hub, Environment{});
  EXPECT_FALSE(stopped.video_off_air);
}

}  // namespace
}  // namespace zx::video
