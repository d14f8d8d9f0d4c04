/*
 * Turns start-up text, environment variables and later setting changes into one NdiState, and
 * reports that state back as a plain status copy. start_ndi picks the mode, fills in the settings
 * and then, when a runtime was found, initializes it from them, so the settings must be in place
 * first. The set_ functions share one pattern: lock, edit the record, push the result to the
 * runtime if one is loaded, unlock, and return ndi_status. Without a runtime the same edits simply
 * stay in the record, so callers need no separate path for the demo and off modes.
 */
#include "video/ndi_state.h"

#include "core/ascii.h"
#include "core/unicode.h"
#include "core/utf8.h"

namespace zx::video {
namespace {

// One accepted spelling and its value. Several rows may share a value, so a synonym is just
// another row; its ASCII letters must be lower case, because look_up lowers them in the input
// before comparing.
template <class E>
struct Word {
  std::string_view word;
  E value;
};

// Scans the table from the top and returns the first match; N is deduced, so a table can grow
// without a count to maintain. For example " LT " becomes "lt" and gives LowerThird. Letters
// outside ASCII keep their case and match only as the table spells them.
template <class E, std::size_t N>
std::optional<E> look_up(std::string_view text, const Word<E> (&words)[N]) {
  const std::string key = ascii_lower(trim_white_space(text));
  for (const auto& w : words) {
    if (w.word == key) return w.value;
  }
  return std::nullopt;
}

// The general words "hdr" and "10bit" choose HLG; PQ has to be asked for by one of its own names.
constexpr Word<NdiHdrMode> kHdrWords[] = {
    {"sdr", NdiHdrMode::Sdr},     {"8bit", NdiHdrMode::Sdr},     {"8-bit", NdiHdrMode::Sdr},
    {"bt709", NdiHdrMode::Sdr},   {"bt.709", NdiHdrMode::Sdr},   {"hlg", NdiHdrMode::Hlg},
    {"hdr", NdiHdrMode::Hlg},     {"10bit", NdiHdrMode::Hlg},    {"10-bit", NdiHdrMode::Hlg},
    {"bt2100", NdiHdrMode::Hlg},  {"bt.2100", NdiHdrMode::Hlg},  {"pq", NdiHdrMode::Pq},
    {"hdr10", NdiHdrMode::Pq},    {"st2084", NdiHdrMode::Pq},
};

// Both "helskarm" and "helskärm" are listed because look_up does not fold accented letters.
constexpr Word<NdiLayout> kLayoutWords[] = {
    {"full", NdiLayout::Full},
    {"slide", NdiLayout::Full},
    {"program", NdiLayout::Full},
    {"helskarm", NdiLayout::Full},
    {"helskärm", NdiLayout::Full},
    {"lt", NdiLayout::LowerThird},
    {"tredjedel", NdiLayout::LowerThird},
    {"lower_third", NdiLayout::LowerThird},
    {"lower-third", NdiLayout::LowerThird},
    {"lowerthirds", NdiLayout::LowerThird},
};

constexpr Word<NdiWanQuality> kQualityWords[] = {
    {"lan", NdiWanQuality::Lan},    {"high", NdiWanQuality::Lan},   {"lokal", NdiWanQuality::Lan},
    {"highest", NdiWanQuality::Lan}, {"wan", NdiWanQuality::Wan},   {"moln", NdiWanQuality::Wan},
    {"lowest", NdiWanQuality::Wan}, {"stable", NdiWanQuality::Wan}, {"internet", NdiWanQuality::Wan},
};

// Both limits count bytes after the outer white space is trimmed, and a text of exactly the limit
// still passes.
constexpr std::size_t kMaxGroupBytes = 128;
constexpr std::size_t kMaxWanBytes = 512;

// A comma is not accepted, so the text cannot carry a list of groups.
bool group_character(char c) { return is_ascii_alnum(c) || c == ' ' || c == '-' || c == '.' || c == '_'; }

bool wan_character(char c) {
  return is_ascii_alnum(c) || c == ' ' || c == ',' || c == '-' || c == '.' || c == ':' || c == '_';
}

void set_discovery_variable(NdiState& state, const std::string& value) {
  // Calling an empty std::function throws std::bad_function_call, so a state given no setter skips
  // the step.
  if (state.set_variable) state.set_variable("NDI_DISCOVERY_SERVER", value);
}

// Only the Runtime text uses the path, with "laddad" in its place when none is known. Runtime
// leaves the switch by break, so the return after it serves that mode.
std::string mode_hint(NdiMode mode, const std::optional<std::string>& runtime_path) {
  switch (mode) {
    case NdiMode::Off:
      return "Installera NDI Runtime (" + std::string(kNdiRuntimeAddress) +
             ") på kyrkdatorn för att sända och ta emot video/ljud. zintrax har NDI inbyggt; OBS-NDI-plugin och NDI "
             "Screen Capture behövs inte. --ndi demo utan Runtime.";
    case NdiMode::Demo:
      return "Demo-läge: sänd och ta emot utan NDI Runtime. Lower Thirds = BGRA med transparent bakgrund (ersätter "
             "NDI Screen Capture). I kyrkan: NDI Runtime från " +
             std::string(kNdiRuntimeAddress) + " — 10-bit HDR, WAN och 6.3-övervakning, inget OBS-plugin.";
    case NdiMode::Runtime:
      break;
  }
  return "NDI Runtime " + runtime_path.value_or("laddad") +
         " — 10-bit HDR, WAN och 6.3-övervakning inbyggt. Lower Thirds sänds som BGRA med alpha. Inget "
         "insticksprogram.";
}

std::string_view monitor_hint(NdiAlertLevel alert) {
  switch (alert) {
    case NdiAlertLevel::Alarm:
      return "Larm: paketförlust eller jitter som kan synas i produktion. Byt till WAN-läge eller kabel.";
    case NdiAlertLevel::Warn:
      return "Varning: jitter eller lätt paketförlust — kolla switch/Wi-Fi innan gudstjänsten.";
    case NdiAlertLevel::Ok:
      break;
  }
  return "NDI 6.3-övervakning: inga paketförluster eller jitter som påverkar sändningen.";
}

}  // namespace

// Calls NDIlib_initialize and, when it succeeds, sets the runtime up for the state's network
// settings (no sender, no source). The state's lock is held.
bool initialize_runtime(NdiState& state, NdiRuntime& runtime) {
  if (!runtime.initialize()) return false;
  runtime.colour_info = std::string(ndi_colour_info(state.hdr));
  // The configured addresses and the discovery server go in as one list. Sending is passed as off
  // here; start_ndi makes the sender in a separate step afterwards.
  reconfigure_ndi_network(runtime, state.groups, ndi_extra_ips(state), state.wan_quality, state.hdr, false, "",
                          std::nullopt);
  return true;
}

// There are two ways to have no version: the runtime lacks the function, or the function returns
// null. Otherwise the text is decoded into a string of its own, so the result does not depend on
// the library's memory.
std::optional<std::string> runtime_version(const NdiRuntime& runtime) {
  if (runtime.version == nullptr) return std::nullopt;
  const char* text = runtime.version();
  if (text == nullptr) return std::nullopt;
  return decode_utf8_lossy(text);
}

// A state constructed directly gets the real process setter; start_ndi replaces it with the one it
// was passed.
NdiState::NdiState() : set_variable(set_process_variable) {}

// The body runs before any member is destroyed, so the stop is requested before `thread` goes
// away.
NdiState::~NdiState() { stop.request_stop(); }

// start_ndi puts these in `sources` in demo mode, which lets set_ndi_receive accept their names
// without a runtime.
std::vector<NdiSource> demo_ndi_sources() {
  return {{"Kamera predikan", "ndi://demo/predikan"}, {"OBS Program", "ndi://demo/obs"}, {"Kör", "ndi://demo/kor"}};
}

std::optional<NdiHdrMode> parse_ndi_hdr_mode(std::string_view text) { return look_up(text, kHdrWords); }
std::optional<NdiLayout> parse_ndi_layout(std::string_view text) { return look_up(text, kLayoutWords); }
std::optional<NdiWanQuality> parse_ndi_wan_quality(std::string_view text) { return look_up(text, kQualityWords); }

// Blank input succeeds with an empty string, which is how a caller clears the setting. For example
// " a.local , ,b.local:5961," yields the pieces "a.local", "", "b.local:5961" and "", and returns
// "a.local,b.local:5961".
Result<std::string, std::string> normalize_wan_addresses(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::string();
  if (trimmed.size() > kMaxWanBytes) return fail(std::string("WAN-adresserna är för långa"));
  for (const char c : trimmed) {
    if (!wan_character(c)) return fail(std::string("WAN tillåter bara värdnamn, IP och port"));
  }
  std::string joined;
  std::size_t from = 0;
  // The bound is inclusive because after a trailing comma `from` equals the size; substr still
  // allows that position and gives an empty piece, which is dropped.
  while (from <= trimmed.size()) {
    const auto comma = trimmed.find(',', from);
    const auto end = comma == std::string_view::npos ? trimmed.size() : comma;
    const std::string_view piece = trim_white_space(trimmed.substr(from, end - from));
    if (!piece.empty()) {
      if (!joined.empty()) joined += ',';
      joined += piece;
    }
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return joined;
}

// Trimming here matters because start_ndi stores the environment texts as they came. With
// "a.local" and "b.local" the result is "a.local,b.local"; when one is blank the other stands
// alone, without a comma.
std::string ndi_extra_ips(const NdiState& state) {
  std::string joined;
  for (const std::string_view part : {trim_white_space(state.extra_ips), trim_white_space(state.discovery_server)}) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += ',';
    joined += part;
  }
  return joined;
}

// Takes the mutex itself, and std::mutex is not recursive, so a caller must have released it
// first; this is why the set_ functions close their lock scope before calling here. The fields
// after the block are derived from the copy alone.
NdiStatus ndi_status(NdiState& state) {
  NdiStatus s;
  {
    std::lock_guard lock(state.mutex);
    s.mode = state.mode;
    if (state.runtime_path) s.runtime_path = state.runtime_path->string();
    s.send = state.send;
    s.send_name = state.send_name;
    s.send_audio = state.send_audio;
    s.receive_name = state.receive_name;
    s.program = state.program;
    s.frames_sent = state.frames_sent;
    s.frames_recv = state.frames_recv;
    s.audio_sent = state.audio_sent;
    s.audio_recv = state.audio_recv;
    s.peak_send = state.peak_send;
    s.peak_recv = state.peak_recv;
    s.sources = state.sources;
    s.hdr = state.hdr;
    s.wan = state.wan;
    s.wan_quality = state.wan_quality;
    s.extra_ips = state.extra_ips;
    s.groups = state.groups;
    s.discovery_server = state.discovery_server;
    s.layout = state.layout;
    s.monitor.connections = state.connections;
    s.monitor.fps_actual = state.fps_actual;
    s.monitor.packet_loss_pct = state.packet_loss_pct;
    s.monitor.jitter_ms = state.jitter_ms;
    s.monitor.dropped_video = state.dropped_video;
    s.monitor.dropped_audio = state.dropped_audio;
    s.monitor.queue_video = state.queue_video;
    s.monitor.sdk_version = state.sdk_version;
  }
  s.runtime = s.mode == NdiMode::Runtime;
  s.receive = s.receive_name.has_value();
  // Ten bits need both an HDR mode and the full layout: Hlg with Full gives 10, while Hlg with
  // LowerThird, or Sdr with either layout, gives 8.
  s.bit_depth = s.hdr != NdiHdrMode::Sdr && s.layout == NdiLayout::Full ? 10 : 8;
  s.alpha = s.layout == NdiLayout::LowerThird;
  s.hint = mode_hint(s.mode, s.runtime_path);
  // Graded from the copied values, so the alert agrees with the loss and jitter figures in the
  // same record.
  s.monitor.alert = grade_ndi_link(s.monitor.packet_loss_pct, s.monitor.jitter_ms);
  s.monitor.hint = std::string(monitor_hint(s.monitor.alert));
  return s;
}

// Copies the picture and layout under the lock and encodes after releasing it, so the BMP work
// does not hold up other users of the state.
std::vector<std::uint8_t> encode_ndi_preview(NdiState& state, bool received) {
  std::optional<BgraFrame> picture;
  NdiLayout layout = NdiLayout::Full;
  {
    std::lock_guard lock(state.mutex);
    picture = received ? state.last_received : state.last_sent;
    layout = state.layout;
  }
  if (!picture) {
    picture = blank_frame();
    if (layout == NdiLayout::Full) {
      // Each pixel is four bytes with alpha last, so starting at 3 and stepping by 4 makes the
      // blank frame opaque and leaves its colours alone.
      for (std::size_t i = 3; i < picture->pixels.size(); i += 4) picture->pixels[i] = 255;
    }
  }
  return encode_preview_bmp(*picture);
}

// The mode text is trimmed but compared with its case kept. "send" gives Runtime when one is found
// and Demo otherwise, sending in both cases; no text gives Runtime when found and Off otherwise.
// "demo", "off" and "nej" skip the search altogether.
std::shared_ptr<NdiState> start_ndi(std::optional<std::string> mode_text, const Environment& env,
                                    SetProcessVariable set_variable) {
  auto state = std::make_shared<NdiState>();
  state->environment = env;
  state->set_variable = std::move(set_variable);
  NdiState& s = *state;

  const std::string text(mode_text ? trim_white_space(*mode_text) : std::string_view());
  const bool demo = text == "demo";
  const bool off = text == "off" || text == "nej";
  std::optional<FoundNdiRuntime> found;
  if (!demo && !off) {
    if (auto searched = find_ndi_runtime(env)) found = std::move(*searched);
  }
  const bool asks_for_ndi = text == "send" || text == "on" || text == "runtime";
  if (found) {
    s.mode = NdiMode::Runtime;
  } else if (demo || asks_for_ndi) {
    s.mode = NdiMode::Demo;
  } else {
    s.mode = NdiMode::Off;
  }
  // "on" and "runtime" influence the mode only; sending then starts switched off.
  s.send = text == "send" || demo;

  if (const auto layout = env.get_text("ZINTRA_NDI_LAYOUT"); layout && parse_ndi_layout(*layout) == NdiLayout::LowerThird) {
    s.layout = NdiLayout::LowerThird;
    s.send_name = std::string(kNdiLowerThirdSendName);
  }
  // A word the table does not know falls back to Sdr.
  if (const auto hdr = env.get_text("ZINTRA_NDI_HDR")) s.hdr = parse_ndi_hdr_mode(*hdr).value_or(NdiHdrMode::Sdr);
  // The variable is a switch and may also carry addresses: "on" only turns WAN on, "0" turns it
  // off, and "cam.local:5961" turns it on and is kept as the extra address, since a dot or colon
  // marks it as one.
  if (const auto wan = env.get_text("ZINTRA_NDI_WAN")) {
    const std::string_view trimmed = trim_white_space(*wan);
    s.wan = !(trimmed.empty() || trimmed == "off" || trimmed == "nej" || trimmed == "0");
    if (wan->find('.') != std::string::npos || wan->find(':') != std::string::npos) s.extra_ips = *wan;
  }
  s.wan_quality = s.wan ? NdiWanQuality::Wan : NdiWanQuality::Lan;
  // The standard NDI variable wins over the program's own one when both are set.
  if (auto discovery = env.get_text("NDI_DISCOVERY_SERVER")) {
    s.discovery_server = std::move(*discovery);
  } else if (auto own = env.get_text("ZINTRA_NDI_DISCOVERY")) {
    s.discovery_server = std::move(*own);
  }
  // Done before initialize_runtime below, so the variable is already in place when the library
  // starts.
  if (const std::string_view trimmed = trim_white_space(s.discovery_server); !trimmed.empty()) {
    set_discovery_variable(s, std::string(trimmed));
  }
  if (s.mode == NdiMode::Demo) s.sources = demo_ndi_sources();

  if (found) {
    // initialize_runtime expects the lock to be held, so it is taken here even though the state
    // has not been handed out yet.
    std::lock_guard lock(s.mutex);
    s.runtime = std::move(found->runtime);
    s.runtime_path = std::filesystem::path(found->path);
    initialize_runtime(s, *s.runtime);
    if (s.send) create_ndi_sender(*s.runtime, s.send_name, true, s.groups);
    s.sdk_version = runtime_version(*s.runtime);
  }
  return state;
}

void signal_ndi_stop(NdiState& state) {
  std::lock_guard lock(state.mutex);
  state.stop.request_stop();
}

NdiStatus set_ndi_send(NdiState& state, std::optional<bool> send, const std::optional<std::string>& name) {
  {
    std::lock_guard lock(state.mutex);
    if (send) state.send = *send;
    if (name) {
      const std::string_view trimmed = trim_white_space(*name);
      if (!trimmed.empty()) state.send_name = std::string(trimmed);
    }
    // Runs even when only the name or only the switch changed, always passing the current value of
    // both; in demo mode just the record changes.
    if (state.runtime) create_ndi_sender(*state.runtime, state.send_name, state.send, state.groups);
  }
  return ndi_status(state);
}

// Switches the send name along with the layout, but only between the two built-in names; a name
// the user chose stays. For example "Voved (zintrax)" becomes "Voved Lower Thirds" and goes back
// with Full.
NdiStatus set_ndi_layout(NdiState& state, NdiLayout layout) {
  {
    std::lock_guard lock(state.mutex);
    // Compared before the layout is overwritten, so that choosing the current layout again does
    // not remake the sender.
    const bool changed = state.layout != layout;
    state.layout = layout;
    if (layout == NdiLayout::LowerThird && state.send_name == kNdiDefaultSendName) {
      state.send_name = std::string(kNdiLowerThirdSendName);
    } else if (layout == NdiLayout::Full && state.send_name == kNdiLowerThirdSendName) {
      state.send_name = std::string(kNdiDefaultSendName);
    }
    if (changed && state.runtime) create_ndi_sender(*state.runtime, state.send_name, state.send, state.groups);
  }
  return ndi_status(state);
}

// No name, or a blank one, stops receiving. Any other must equal the name of a listed source
// exactly after trimming, and a refusal returns before anything is changed.
Result<NdiStatus, std::string> set_ndi_receive(NdiState& state, const std::optional<std::string>& name) {
  {
    std::lock_guard lock(state.mutex);
    std::optional<std::string> wanted;
    if (name) {
      const std::string_view trimmed = trim_white_space(*name);
      if (!trimmed.empty()) wanted = std::string(trimmed);
    }
    if (wanted) {
      bool listed = false;
      for (const auto& source : state.sources) listed = listed || source.name == *wanted;
      if (!listed) return fail("hittade inte NDI-källan «" + *wanted + "»");
      state.receive_name = wanted;
    } else {
      state.receive_name.reset();
      // With no source there is nothing to show behind the overlay, and dropping the picture makes
      // the preview go back to the blank frame.
      state.program = false;
      state.last_received.reset();
    }
    if (state.runtime) connect_ndi_receiver(*state.runtime, wanted);
  }
  return ndi_status(state);
}

NdiStatus set_ndi_hdr(NdiState& state, NdiHdrMode hdr) {
  {
    std::lock_guard lock(state.mutex);
    state.hdr = hdr;
    if (state.runtime) {
      state.runtime->colour_info = std::string(ndi_colour_info(hdr));
      // The receiver is made for a particular picture mode, so it is created again and then
      // connected to the chosen source once more.
      create_ndi_receiver(*state.runtime, hdr, state.wan_quality);
      if (state.receive_name) connect_ndi_receiver(*state.runtime, state.receive_name);
    }
  }
  return ndi_status(state);
}

// An absent argument keeps its setting. The order of the steps decides conflicts, since later ones
// can override earlier ones: `wan` false together with a Wan quality ends with WAN on, because the
// quality is applied second.
Result<NdiStatus, std::string> set_ndi_network(NdiState& state, std::optional<bool> wan,
                                               const std::optional<std::string>& extra_ips,
                                               const std::optional<std::string>& groups,
                                               const std::optional<std::string>& discovery_server,
                                               std::optional<NdiWanQuality> wan_quality) {
  {
    std::lock_guard lock(state.mutex);
    if (wan) {
      state.wan = *wan;
      if (!*wan) {
        state.wan_quality = NdiWanQuality::Lan;
      } else if (state.wan_quality == NdiWanQuality::Lan) {
        state.wan_quality = NdiWanQuality::Wan;
      }
    }
    if (wan_quality) {
      state.wan_quality = *wan_quality;
      if (*wan_quality == NdiWanQuality::Wan) state.wan = true;
    }
    if (extra_ips) {
      auto normalized = normalize_wan_addresses(*extra_ips);
      if (!normalized) return fail(std::move(normalized.error()));
      state.extra_ips = std::move(*normalized);
      if (!state.extra_ips.empty()) state.wan = true;
    }
    if (groups) {
      const std::string_view trimmed = trim_white_space(*groups);
      if (trimmed.size() > kMaxGroupBytes) return fail(std::string("NDI-gruppen är för lång"));
      for (const char c : trimmed) {
        if (!group_character(c)) {
          return fail(std::string("NDI-grupp tillåter bara bokstäver, siffror och bindestreck"));
        }
      }
      state.groups = std::string(trimmed);
    }
    if (discovery_server) {
      auto normalized = normalize_wan_addresses(*discovery_server);
      if (!normalized) return fail(std::move(normalized.error()));
      state.discovery_server = std::move(*normalized);
      if (!state.discovery_server.empty()) {
        set_discovery_variable(state, state.discovery_server);
        state.wan = true;
      }
    }
    // Called once after all fields are settled, with the sender and source settings included, so
    // that sending and receiving carry on under the new network settings.
    if (state.runtime) {
      reconfigure_ndi_network(*state.runtime, state.groups, ndi_extra_ips(state), state.wan_quality, state.hdr,
                              state.send, state.send_name, state.receive_name);
    }
  }
  return ndi_status(state);
}

}  // namespace zx::video
