#pragma once
// The control window's state and the operations on its controls by id. Everything here runs on
// the window's thread; the widgets stay behind a forward declaration so that the tab refresh and
// the commands compile without Qt.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/window/control_client.h"
#include "app/window/control_table.h"
#include "app/window/reply_views.h"
#include "core/result.h"

class QWidget;

namespace zx::window {

struct CreatedControl {
  std::int32_t id = 0;
  std::uint8_t tab = 0;
  ControlKind kind = ControlKind::Label;
  QWidget* widget = nullptr;
};

struct ControlWindowState {
  std::string theme_background_url;
  std::vector<std::string> media_ids;
  std::vector<CreatedControl> controls;
  // The captions of caption_table(), in its order (their id is the edit's they name).
  std::vector<CreatedControl> captions;
  QWidget* window = nullptr;
  unsigned current_tab = 0;
  std::int64_t editing_song_id = 0;
  ControlEndpoint api;
  // One record per background request that runs (commands.h): what it does (shown while it
  // runs), the command and the tab it was started from, and whether it holds the service tab (it
  // changes the running order).
  struct RunningRequest {
    std::uint64_t number = 0;
    std::int32_t command = 0;
    std::string text;
    unsigned tab = 0;
    bool holds_service = false;
    // A command on the program's own API, in line with the others (background_requests.h).
    bool in_line = false;
    // When it was started, by the window's clock.
    std::chrono::steady_clock::time_point started{};
  };
  std::vector<RunningRequest> running;
  bool request_running() const { return !running.empty(); }
  // The command being run by on_command (0 outside it): the command a request started now belongs to.
  std::int32_t command_now = 0;
  // A tab shown while a request it waits for ran was not re-read, and is once it has finished.
  bool refresh_after_request = false;
  // What background results wrote into the status label, kept there until the operator acts (a
  // command, a tab switch, the fader), so that a refresh does not wipe it.
  bool status_held = false;
  std::string held_status;
  // While a background result is shown, its status text is gathered here instead (the last
  // written counts), so that results that arrive together are all shown.
  std::optional<std::string> status_capture;
  // The window's clock (tests move it).
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
  // The reads on their way, by tab, with when each started (a poll is not started while one is).
  std::multimap<unsigned, std::chrono::steady_clock::time_point> reads_on_way;
  // How the requests to the program's own server (reads and commands in line) are waiting: since
  // when (the first of them started while none waited), and when the window last saw a whole
  // reply and a reply's byte come back (counted in the endpoint's traffic, as last seen). The
  // judge (server_wait.h) tells the server slow or silent from these.
  struct ServerWait {
    std::optional<std::chrono::steady_clock::time_point> since;
    std::chrono::steady_clock::time_point last_reply{};
    std::chrono::steady_clock::time_point last_byte{};
    std::uint64_t replies_seen = 0;
    std::uint64_t bytes_seen = 0;
    // The text the judge put into the status label, taken away once it is no longer true.
    std::string told;
  };
  ServerWait server_wait;
  // What the status label says before what the running requests do.
  std::string status_base;
  // A tab's message is shown on that tab only: what the label said on a tab left (its read
  // failures and warnings aside, which its reads find again), and the results of its commands
  // that came while another tab was shown (held), shown again when it is.
  struct TabMessage {
    std::string text;
    bool held = false;
  };
  std::map<unsigned, TabMessage> tab_messages;
  // How serious the warning of each tab's device was at its last poll since its last command's
  // result (0 none, 1 degraded, 2 stopped or failing): a poll that finds it worse is news that
  // replaces even a held result ("klart" of a start that failed a second later).
  std::map<unsigned, int> polled_rank;
  // The text a failed read (or a read that waits) wrote into the status label; a read that
  // succeeds takes it away again. Set by show_read_failure while a read's result is shown.
  std::string read_failure;
  bool read_failed_now = false;
  // Set while a list box is refilled, so that its own selection signals run nothing.
  bool filling_list = false;
  bool mixer_ready = false;
  // The desk's unconfirmed gain as the last mixer reply named it ("gain … skickad — mixern har
  // inte bekräftat den än"); the status label loses that text once the desk confirms.
  std::string mixer_pending;
  // When the server that sent the last state started ("server_start", Unix milliseconds): a
  // state with another one comes from a server started again since.
  std::optional<std::uint64_t> server_start;
  // The slide live on the server as the service tab shows it (the last state reply).
  std::optional<LiveItem> shown_live;
  // The running order's rows as the last state gave them (the part around the live slide), and
  // the part the operator asked to see instead (read from "/api/playlist"), shown until a slide
  // is gone to.
  std::vector<ListLine> running_order_window;
  std::shared_ptr<const nlohmann::json> running_order_page;
  // The "Nästa" preview as the last state reply gave it, whole (show_preview cuts its head).
  std::string preview_head;
  std::string preview_lines;
  // The forms of stored settings (settings_forms.h), by their save button: what each opened with
  // (the values its edits showed, at the keys its key edits held, and every stored value by slot),
  // and the values, at their keys, that the operator was told someone else saved (a second press
  // saves over them).
  struct OpenedForm {
    std::vector<std::string> values;
    std::vector<std::string> keys;
    std::map<std::string, std::string> stored;
    // The versions the server gave those stored values (key, or key "." entry → version): a save
    // of this form names these, never those of a later read.
    std::map<std::string, std::string> versions;
    std::optional<std::vector<std::string>> told;
    std::vector<std::string> told_keys;
    // The server refused the last save: another operator had saved meanwhile. The next press
    // saves anyway, with the versions it reads then.
    bool refused = false;
  };
  std::map<std::int32_t, OpenedForm> opened_forms;
  // Set while "Uppdatera" runs: a form whose save was held back is filled with the stored values.
  bool reload_told_forms = false;
  // The channel the console had selected at its last answer.
  std::optional<std::uint8_t> mixer_channel;
  // The gain the operator chose with the fader (in tenths of a dB) and has not sent yet, with the
  // channel it was chosen on: "Sätt gain" sends it for that channel even when the console has
  // selected another one meanwhile. The fader follows the console only while there is none.
  struct ChosenGain {
    int tenths = 0;
    std::optional<std::uint8_t> channel;
    bool operator==(const ChosenGain&) const = default;
  };
  std::optional<ChosenGain> chosen_gain;

  // Where downloads and backups without a path are saved: the executable's folder.
  std::filesystem::path download_folder;
  // The open-file dialog (title, filter pairs); none when cancelled. Tests replace it.
  std::function<std::optional<std::string>(const std::string& title, const std::string& filter)> file_dialog;
  // Asks the operator before a step that replaces what is stored (yes: true). Tests replace it;
  // without one the step is taken.
  std::function<bool(const std::string& title, const std::string& text)> confirm_dialog;
  // Opens an address or file outside the program; the error text on failure. The window sets
  // `open_with_shell`; tests replace it.
  std::function<std::optional<std::string>(const std::string& target)> open_target;
};

// The guard against nested handling (a command's file dialog runs its own event loop).
extern std::atomic<bool> ui_busy;
class UiBusy {
 public:
  UiBusy() : held_(!ui_busy.exchange(true)) {}
  ~UiBusy() {
    if (held_) ui_busy.store(false);
  }
  UiBusy(const UiBusy&) = delete;
  UiBusy& operator=(const UiBusy&) = delete;
  explicit operator bool() const { return held_; }

 private:
  bool held_;
};

const CreatedControl* find_control(const ControlWindowState& state, std::int32_t id);
// A multi-line text keeps its scroll position: an unchanged text is left alone, a text that grows
// gets the new part added at its end.
void set_control_text(const ControlWindowState& state, std::int32_t id, std::string_view text);
std::string get_control_text(const ControlWindowState& state, std::int32_t id);
std::string trimmed_control_text(const ControlWindowState& state, std::int32_t id);
// Empties the list box and adds the lines with their values; `filling_list` is set meanwhile.
void fill_list_box(ControlWindowState& state, std::int32_t id, const std::vector<ListLine>& lines);
std::optional<int> selected_row(const ControlWindowState& state, std::int32_t id);
std::optional<std::int64_t> selected_item_value(const ControlWindowState& state, std::int32_t id);
void select_row(const ControlWindowState& state, std::int32_t id, int row);
// The slider: minimum, maximum, then position.
void set_slider(const ControlWindowState& state, std::int32_t id, std::int64_t minimum, std::int64_t maximum,
                std::int64_t position);
// True while the operator holds the slider.
bool slider_held(const ControlWindowState& state, std::int32_t id);
void enable_control(const ControlWindowState& state, std::int32_t id, bool enabled);
bool control_enabled(const ControlWindowState& state, std::int32_t id);
void set_tool_tip(const ControlWindowState& state, std::int32_t id, std::string_view text);
// Draws a text control in the warning colours while `warn` holds (what it shows needs the
// operator's eye: a broadcast that runs without sound, say).
void mark_warning(const ControlWindowState& state, std::int32_t id, bool warn);
// The frame of an edit or a text view: a light frame while it has the keyboard's focus (the
// colour of a focused button's), in the warning colours while `warning` holds.
void frame_edit(QWidget* widget, bool warning = false);
// True while the operator is changing the one-line edit's text (it has the focus, or was typed
// into since the program last set it).
bool edit_in_use(const ControlWindowState& state, std::int32_t id);
// Shows the controls of `tab` (and those of every tab), hides the others.
void show_tab_controls(const ControlWindowState& state, unsigned tab);

// The "Nästa" preview: its head cut with "…" to one line of the control's width (the whole head
// is its tool tip), the slide's lines below it, so a long title never pushes them out of view.
// Called again when the window's size changes.
void show_preview(const ControlWindowState& state);

// The status label's font fits its text in the label's two lines (smaller for a longer text).
void fit_status_text(const ControlWindowState& state);
// The status label, with what the running requests do after it. Also ends a held result: a
// command's own status replaces it.
void set_status(ControlWindowState& state, std::string_view text);
// Writes the label as it is, with what the running requests do after it; held results stay held.
void write_status(ControlWindowState& state, std::string_view text);
// A status written by a tab refresh: never over a background result the operator has not acted on.
void set_refresh_status(ControlWindowState& state, std::string_view text);
// A read failed (or waits too long): the status label says so, until a read succeeds.
void show_read_failure(ControlWindowState& state, std::string_view text);
// A text in the status label that is no longer true gives way to `now` (held or not).
void replace_status_text(ControlWindowState& state, std::string_view was, std::string_view now);
// The operator acted: a held result may now be replaced.
void release_status(ControlWindowState& state);
// The tab shown changes from `from` to `to`: the label's message stays with `from`, and `to`'s own
// message (or nothing) is shown.
void change_tab_status(ControlWindowState& state, unsigned from, unsigned to);
// "klart" or the error text in the status label; the outcome is handed back.
const Result<nlohmann::json, std::string>& show_api_result(ControlWindowState& state,
                                                           const Result<nlohmann::json, std::string>& outcome);

// True when the edit names an existing file, after the dialog when it did not.
bool choose_file(ControlWindowState& state, std::int32_t id, const std::string& title, const std::string& filter);
std::optional<std::string> read_file_from_control(ControlWindowState& state, std::int32_t id);
void open_page_in_browser(ControlWindowState& state, std::string_view path);
// xdg-open with an argument vector, for http(s) addresses and existing files only.
std::optional<std::string> open_with_shell(const std::string& target);
// Saves a download in `folder` under the name the server offers (else `default_name`); the text
// for the status label. Touches no control, so it runs on any thread.
std::string save_download(const ControlEndpoint& api, std::string_view path, std::string_view default_name,
                          const std::filesystem::path& folder);
std::filesystem::path backup_target_path(const ControlWindowState& state);
// Writes a download through a temporary file and a rename, never over the running program.
std::optional<std::string> write_download(const std::filesystem::path& target, std::string_view bytes);

// Posts "refresh the current tab" or "a background result is ready" to the window.
void post_refresh(QWidget* window);
void post_result_ready(QWidget* window);

}  // namespace zx::window
