#pragma once
// Requests that can wait on a service outside the program (translation, OBS, NDI, mixer, stream,
// recording, CCLI, and every upload, download and backup) run on a thread of their own, one at a
// time: the window stays live, the status label says what runs, and what `work` hands back is run
// on the window's thread once it has finished. While one runs, a press is run or refused at once,
// never kept for later: the service tab's commands run, unless the request changes the running
// order (`holds_service`); every other command is refused.
//
// Every request to the program's own API (the commands and slide keys, the tabs' reads and polls)
// runs in the background too, in line: one at a time, commands before reads. The next to go is
// the oldest command waiting, else the oldest read, so a command waits at most for the one request
// already on its way, the slide keys keep their order, and a read sees what every command before
// it did. A read of a tab the operator has left is dropped while it waits (it would not be shown).
// No request ever runs on the window's thread, so a server that answers slowly or never leaves
// the window live.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/window/window_state.h"
#include "core/result.h"

namespace zx::window {

using ShowResult = std::function<void(ControlWindowState&)>;
// How a background request runs: on a thread of its own beside the others (a device or service
// outside the program), in line with the other requests to the program's API (a command), or in
// line as a tab's read (never shown as waiting, never holding a command).
enum class RequestLane : std::uint8_t { Own, InLine, Read };
void run_in_background(ControlWindowState& state, std::string waiting,
                       std::function<ShowResult(const ControlEndpoint&)> work, bool holds_service = false,
                       RequestLane lane = RequestLane::Own);

// The forms the commands start: a request with a JSON reply whose outcome `show` gets on the
// window's thread; a POST; an upload of `bytes` under `name`; a download saved in the download
// folder, whose status says where it went or why not.
using Outcome = Result<nlohmann::json, std::string>;
using ShowOutcome = std::function<void(ControlWindowState&, const Outcome&)>;
void request_in_background(ControlWindowState& state, std::string waiting,
                           std::function<Outcome(const ControlEndpoint&)> request, ShowOutcome show,
                           bool holds_service = false);
void post_in_background(ControlWindowState& state, std::string waiting, std::string path, std::string body,
                        ShowOutcome show);
void upload_in_background(ControlWindowState& state, std::string path, std::string name, std::string bytes,
                          ShowOutcome show, bool holds_service = false);
void download_in_background(ControlWindowState& state, std::string path, std::string default_name);

// A command on the program's own API, in line (see above); the status says what waits while it
// does: the label of the command's control and "…".
void request_in_line(ControlWindowState& state, std::function<Outcome(const ControlEndpoint&)> request,
                     ShowOutcome show);
void post_in_line(ControlWindowState& state, std::string path, std::string body, ShowOutcome show);
// A read for `tab` (its refresh, or its poll), in line. A poll is not started while a read of the
// same tab is on its way (a hung server gathers no pile of reads); what `work` hands back is shown
// only while the tab is the one shown. A failed read says so in the status label
// (show_read_failure), and a read that succeeds takes that text away again. True when the read
// was started.
bool read_in_background(ControlWindowState& state, unsigned tab, std::function<ShowResult(const ControlEndpoint&)> work,
                        bool poll = false);
// Between two requests of one read (work of read_in_background): a command asked meanwhile goes
// first. Kept: the read goes on. Yielded: a command went, so what the read had read may be older
// than the command's result and it starts again. Dropped: its tab was left meanwhile (or the
// window closed); it ends and nothing of it is shown.
enum class LineTurn : std::uint8_t { Kept, Yielded, Dropped };
LineTurn let_commands_go_first();
// The tab shown has changed: the reads of every other tab that still wait are dropped.
void drop_reads_of_tabs_left(ControlWindowState& state);
// The requests in line (commands and reads) of every window that have not been shown yet.
std::size_t requests_in_line_on_way();

// The program's own server as the window's requests find it. While requests in line wait, one
// that has had no reply for kServerSlowAfter finds it slow: the status label says
// "kontrollservern svarar långsamt (väntat N s) …" and the window goes on waiting. Only when not
// a byte has come back for kServerSilentAfter does it say "kontrollservern svarar inte (väntat N
// s) …". Either text goes once it is no longer true (an answer, or nothing waits). Judged at each
// poll and each result shown, by the window's clock. A command in line counts its own wait from
// its press: it is told slow after kServerSlowAfter, however many other answers came meanwhile.
inline constexpr std::chrono::seconds kServerSlowAfter{2};
inline constexpr std::chrono::seconds kServerSilentAfter{10};
void judge_server_wait(ControlWindowState& state);

// The running request that keeps command `id` from running now, or null when it may run: a
// command whose own request still runs is not taken again, a request that changes the running
// order holds every command, any other holds every command but the service tab's.
const ControlWindowState::RunningRequest* blocking_request(const ControlWindowState& state, std::int32_t id);
// Whether command `id` may run now (see above).
bool command_allowed(const ControlWindowState& state, std::int32_t id);
// Whether the tab shown must wait for the running request before it is read again.
bool tab_waits_for_request(const ControlWindowState& state);
// The window's handling of "a background result is ready": the request has ended, its result is
// shown, and a tab that waited for it is read again.
void show_background_result(ControlWindowState& state);
// A window that background results are posted to, from its start to its close; each gets only
// the results of the requests it started. A result of a request started under a window that has
// closed since is dropped.
void register_result_window(QWidget* window);
void unregister_result_window(QWidget* window);

}  // namespace zx::window
