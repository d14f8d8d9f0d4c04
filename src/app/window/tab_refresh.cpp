#include "app/window/tab_refresh.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/window/background_requests.h"
#include "app/window/control_ids.h"
#include "app/window/control_requests.h"
#include "app/window/settings_forms.h"

namespace zx::window {

std::int64_t tenths(const nlohmann::json* number, std::int64_t fallback) {
  if (!number || !number->is_number()) return fallback;
  const double value = std::round(number->get<double>() * 10.0);  // halves away from zero
  if (std::isnan(value)) return 0;
  if (value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

namespace {

// A state whose "server_start" differs from the last one seen comes from a server started again
// since: what it shows is the order it was started with, from its first slide, whatever this
// window showed before. The status label says so until the operator acts.
void tell_server_restart(ControlWindowState& state, const nlohmann::json& reply) {
  const auto start = json_u64(reply, "server_start");
  if (!start) return;
  const bool restarted = state.server_start && *state.server_start != *start;
  state.server_start = start;
  if (!restarted) return;
  const std::string note =
      "servern startades om – ordningen är den sparade, slide " + json_field_text(reply, "index") + " visas";
  // A command's reply: the note is its result, held with it.
  if (state.status_capture) {
    *state.status_capture = note;
    return;
  }
  release_status(state);
  write_status(state, note);
  state.status_held = true;
  state.held_status = note;
}

}  // namespace

void apply_state_reply(ControlWindowState& state, const nlohmann::json& reply) {
  tell_server_restart(state, reply);
  const auto view = format_state_view(reply);
  state.shown_live = live_item(reply);
  set_control_text(state, kServiceHeaderLabel, view.header);
  set_control_text(state, kMediaLineLabel, format_media_line(reply));
  set_control_text(state, kLiveText, view.live_text);
  state.preview_head = view.preview_head;
  state.preview_lines = view.preview_lines;
  show_preview(state);
  state.running_order_window = view.playlist;
  show_running_order(state);
}

void show_running_order(ControlWindowState& state) {
  if (!find_control(state, kRunningOrderList)) return;
  if (!state.running_order_page) return fill_list_box(state, kRunningOrderList, state.running_order_window);
  const auto total = state.shown_live ? state.shown_live->total : 0;
  std::optional<std::int64_t> live;
  if (state.shown_live) live = state.shown_live->index;
  auto lines = running_order_lines(*state.running_order_page, total, live);
  lines.insert(lines.begin(), ListLine{"↺ till live", 0});
  fill_list_box(state, kRunningOrderList, lines);
}

void show_running_order_page(ControlWindowState& state, std::int64_t from) {
  const std::string path = "/api/playlist?from=" + std::to_string(from) + "&count=" + std::to_string(kRunningOrderPage);
  read_in_background(state, kServiceTab, [path](const ControlEndpoint& api) -> ShowResult {
    auto reply = std::make_shared<const Outcome>(control_json(api, "GET", path));
    return [reply](ControlWindowState& state) {
      if (!*reply) return set_status(state, reply->error());
      if (!(*reply)->is_array()) return;
      state.running_order_page = std::make_shared<const nlohmann::json>(**reply);
      show_running_order(state);
    };
  });
}

namespace {

// The library tab's header from a "/api/library" reply; the song count as the status shows it.
std::string apply_library_header(const ControlWindowState& state, const nlohmann::json& reply) {
  auto count = json_u64(reply, "song_count");
  if (count == 0u) count.reset();
  set_control_text(state, kLibraryText, format_library_header(count, json_string_field(reply, "library_path")));
  return format_song_count(count);
}

}  // namespace

void refresh_library_header(ControlWindowState& state) {
  read_in_background(state, kLibraryTab, [](const ControlEndpoint& api) -> ShowResult {
    auto reply = std::make_shared<const Outcome>(control_json(api, "GET", "/api/library"));
    return [reply](ControlWindowState& state) {
      if (*reply) apply_library_header(state, **reply);
    };
  });
}

void apply_mixer_reply(ControlWindowState& state, const nlohmann::json& reply, const nlohmann::json* names) {
  set_control_text(state, kMixerText, format_mixer_view(reply));
  if (!state.mixer_ready && trimmed_control_text(state, kMixerHostEdit).empty()) {
    set_control_text(state, kMixerHostEdit, json_string_field(reply, "host"));
  }
  state.mixer_ready = true;
  // The fader, the channel and its name follow the console, except while the operator holds the fader
  // or has chosen a gain not sent yet, and while the name is being edited. A reply without a gain
  // (no mixer, or one that has not answered) leaves the fader where it is, and it cannot be moved.
  if (find_control(state, kGainFader)) {
    const nlohmann::json* db = json_member(reply, "db");
    const std::int64_t minimum = tenths(json_member(reply, "min_db"), -120);
    const std::int64_t maximum = tenths(json_member(reply, "max_db"), 600);
    const bool known = db != nullptr && db->is_number() && minimum < maximum;
    enable_control(state, kGainFader, known);
    set_tool_tip(state, kGainFader, known ? "gain i tiondels dB" : "mixern har inte svarat: gain kan inte ändras");
    if (known && !state.chosen_gain && !slider_held(state, kGainFader)) {
      set_slider(state, kGainFader, minimum, maximum, tenths(db, 0));
    }
  }
  const auto channel = json_u64(reply, "channel");
  state.mixer_channel = channel && *channel <= 255 ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*channel))
                                                   : std::nullopt;
  // The channel too, and the name stored for it (a form of stored settings, read from the mixer's
  // overview), so that "Spara namn" names the channel shown.
  // While a channel's name is being edited, the channel it is for is held.
  const auto* name_form = settings_form_of_button(kSaveChannelNameButton);
  const bool name_edited = edit_in_use(state, kChannelNameEdit) || (name_form && form_being_edited(state, *name_form));
  if (channel && find_control(state, kChannelEdit) && !edit_in_use(state, kChannelEdit) && !name_edited) {
    set_control_text(state, kChannelEdit, json_field_text(reply, "channel"));
  }
  if (names != nullptr && find_control(state, kChannelNameEdit) && !edit_in_use(state, kChannelNameEdit)) {
    follow_tab_forms(state, kMixerTab, "/api/mixer", *names);
  }
  // A gain sent that the desk has confirmed since is no longer waiting.
  std::string pending = mixer_pending_text(reply);
  if (pending.empty()) replace_status_text(state, state.mixer_pending, "mixern har bekräftat gain " + decibel_field_text(reply, "db") + " dB");
  state.mixer_pending = std::move(pending);
}

void apply_ndi_reply(ControlWindowState& state, const nlohmann::json& reply) {
  set_control_text(state, kNdiText, format_ndi_view(reply));
  follow_tab_forms(state, kNdiTab, "/api/ndi", reply);
}

void apply_obs_reply(ControlWindowState& state, const nlohmann::json& reply) {
  set_control_text(state, kObsText, format_obs_tab_text(reply));
  follow_tab_forms(state, kObsTab, "/api/obs", reply);
}

void apply_stream_reply(ControlWindowState& state, const nlohmann::json& reply) {
  set_control_text(state, kStreamText, format_stream_tab_text(reply));
  mark_warning(state, kStreamText, !stream_warning(reply).empty());
}

void apply_record_reply(ControlWindowState& state, const nlohmann::json& reply) {
  set_control_text(state, kRecordText, format_record_view(reply));
  mark_warning(state, kRecordText, !record_warning(reply).empty());
}

void apply_translate_reply(ControlWindowState& state, const nlohmann::json& reply) {
  set_control_text(state, kTranslateText, format_translate_view(reply));
  follow_tab_forms(state, kTranslateTab, "/api/translate", reply);
}

void apply_ccli_reply(ControlWindowState& state, const nlohmann::json& reply) {
  set_control_text(state, kCcliText, format_ccli_view(reply));
  follow_tab_forms(state, kCcliTab, "/api/ccli", reply);
}

// The tabs' reads.

namespace {

// What a tab reads, in order: the first path is the tab's own view (a refresh says why it could
// not be read); a poll reads `polled` of them (the song list is read at a refresh only, so that a
// poll never undoes a search).
struct TabReads {
  unsigned tab;
  std::vector<std::string> paths;
  std::size_t polled;
};

const std::vector<TabReads>& tab_reads() {
  static const std::vector<TabReads> reads = {
      {kServiceTab, {"/api/state", "/api/library", library_search_path("")}, 1},
      {kLibraryTab, {"/api/library", library_search_path("")}, 1},
      {kBibleTab, {"/api/library"}, 1},
      {kMixerTab, {"/api/mixer/gain", "/api/mixer"}, 2},
      {kStreamTab, {"/api/stream/status", "/api/program", "/api/hardware"}, 3},
      {kNdiTab, {"/api/ndi"}, 1},
      {kObsTab, {"/api/obs"}, 1},
      {kRecordTab, {"/api/record"}, 1},
      {kTranslateTab, {"/api/translate"}, 1},
      {kCcliTab, {"/api/ccli"}, 1},
      {kHallTab, {"/api/hall"}, 1},
  };
  return reads;
}

using Replies = std::vector<Outcome>;

// Writes a tab's replies into its controls; the text for the status label when its view was read.
std::string show_tab_replies(ControlWindowState& state, unsigned tab, const Replies& replies) {
  const auto at = [&replies](std::size_t i) -> const nlohmann::json* {
    return i < replies.size() && replies[i] ? &*replies[i] : nullptr;
  };
  switch (tab) {
    case kServiceTab:
      apply_state_reply(state, *at(0));
      if (at(2)) fill_list_box(state, kSongList, song_hit_lines(*at(2)));
      return at(1) ? format_song_count(json_u64(*at(1), "song_count")) : std::string();
    case kLibraryTab: {
      std::string text = apply_library_header(state, *at(0));
      if (at(1)) fill_list_box(state, kSongList, song_hit_lines(*at(1)));
      return text;
    }
    case kBibleTab:
      set_control_text(state, kBibleListText, format_bible_list(*at(0)));
      follow_tab_forms(state, kBibleTab, "/api/library", *at(0));
      break;
    case kMixerTab: apply_mixer_reply(state, *at(0), at(1)); break;
    case kStreamTab:
      apply_stream_reply(state, *at(0));
      if (at(1)) set_control_text(state, kProgramText, format_program_view(*at(1)));
      if (at(2)) follow_tab_forms(state, kStreamTab, "/api/hardware", *at(2));
      break;
    case kNdiTab: apply_ndi_reply(state, *at(0)); break;
    case kObsTab: apply_obs_reply(state, *at(0)); break;
    case kRecordTab: apply_record_reply(state, *at(0)); break;
    case kTranslateTab: apply_translate_reply(state, *at(0)); break;
    case kCcliTab: apply_ccli_reply(state, *at(0)); break;
    case kHallTab: apply_hall_reply(state, *at(0)); break;
    default: break;
  }
  return {};
}

// What the tab's replies say that the operator must see now, with how serious it is: a view that
// could not be read (kUnread), a warning a device's state carries (the stream's, the program
// output's, the recording's): an output that fails, has stopped or stands still (kFault) before
// one that runs degraded (kDegraded), whichever output it is.
enum Seriousness : int { kUnread = -1, kNothing = 0, kDegraded = 1, kFault = 2 };
struct PolledWarning {
  std::string text;
  int rank = kNothing;
};
PolledWarning polled_warning(unsigned tab, const Replies& replies) {
  if (replies.empty()) return {};
  if (!replies[0]) return {replies[0].error(), kUnread};
  const auto first = [](const std::string& text) { return text.substr(0, text.find('\n')); };
  if (tab == kStreamTab) {
    std::string faults = stream_fault(*replies[0]);
    if (replies.size() > 1 && replies[1]) {
      if (const std::string program = first(program_warning(*replies[1])); !program.empty()) {
        faults += (faults.empty() ? "" : "  ·  ") + program;
      }
    }
    if (!faults.empty()) return {faults, kFault};
    if (std::string degraded = stream_degradation(*replies[0]); !degraded.empty()) return {first(degraded), kDegraded};
    return {};
  }
  if (tab == kRecordTab) {
    if (const std::string warning = first(record_warning(*replies[0])); !warning.empty()) return {warning, kFault};
  }
  return {};
}

void read_tab(ControlWindowState& state, bool poll) {
  const unsigned tab = state.current_tab;
  const auto found = std::find_if(tab_reads().begin(), tab_reads().end(), [tab](const auto& r) { return r.tab == tab; });
  if (found == tab_reads().end()) return;
  std::vector<std::string> paths(found->paths.begin(),
                                 found->paths.begin() + static_cast<std::ptrdiff_t>(poll ? found->polled : found->paths.size()));
  const bool reload = state.reload_told_forms;
  read_in_background(
      state, tab, [tab, poll, reload, paths = std::move(paths)](const ControlEndpoint& api) -> ShowResult {
    auto replies = std::make_shared<Replies>();
    for (std::size_t at = 0; at < paths.size(); ++at) {
      if (at > 0) {
        // A command given meanwhile goes first; the tab is then read again from its first path,
        // so that nothing it shows is older than the command's result.
        const LineTurn turn = let_commands_go_first();
        if (turn == LineTurn::Dropped) return {};
        if (turn == LineTurn::Yielded) {
          replies->clear();
          at = 0;
        }
      }
      replies->push_back(control_json(api, "GET", paths[at]));
      // A tab whose own view cannot be read is not read further.
      if (!replies->front()) break;
    }
    return [tab, poll, reload, replies](ControlWindowState& state) {
      const bool before = std::exchange(state.reload_told_forms, reload);
      std::string text;
      if (replies->front()) text = show_tab_replies(state, tab, *replies);
      state.reload_told_forms = before;
      const auto [warning, rank] = polled_warning(tab, *replies);
      if (rank != kUnread) {
        // Worse than at the tab's last poll since its last command's result: news, which replaces
        // even a held result.
        const auto last = state.polled_rank.find(tab);
        if (rank > (last == state.polled_rank.end() ? kNothing : last->second)) release_status(state);
        state.polled_rank[tab] = rank;
      }
      if (!warning.empty()) {
        if (!replies->front() && !poll && tab == kLibraryTab) set_control_text(state, kLibraryText, warning);
        return show_read_failure(state, warning);
      }
      if (!poll && !text.empty()) set_refresh_status(state, text);
    };
  }, poll);
}

}  // namespace

std::vector<std::string> tab_read_paths(unsigned tab, bool poll) {
  for (const auto& reads : tab_reads()) {
    if (reads.tab == tab) return {reads.paths.begin(), reads.paths.begin() + static_cast<std::ptrdiff_t>(poll ? reads.polled : reads.paths.size())};
  }
  return {};
}

void refresh_library_tab(ControlWindowState& state) {
  if (state.current_tab == kLibraryTab) read_tab(state, false);
}

void refresh_current_tab(ControlWindowState& state) {
  if (state.current_tab == kBackupTab && trimmed_control_text(state, kBackupFileEdit).empty()) {
    set_control_text(state, kBackupFileEdit, (state.download_folder / "voved-backup.zinxbak").string());
  }
  read_tab(state, false);
}

void poll_current_tab(ControlWindowState& state) { read_tab(state, true); }

}  // namespace zx::window
