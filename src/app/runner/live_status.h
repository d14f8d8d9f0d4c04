#pragma once
// The texts of the live start-up: listen address, printed host, the status lines and the block of
// page addresses on standard error, and the console's slide printout.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zx::presenter {
struct PresenterSnapshot;
}
namespace zx::obs {
struct ObsStatus;
}

namespace zx::app::runner {

// Exactly "::", "[::]" and "0.0.0.0".
bool is_wildcard_bind(std::string_view bind);

// "[bind]:port" when the bind text is an IPv6 address, else "bind:port".
std::string format_listen_address(std::string_view bind, std::uint16_t port);

// "127.0.0.1" for a wildcard bind, else the bind text without its leading and trailing brackets.
std::string display_host(std::string_view bind);

// A status line: the label padded with spaces to 19 characters (not bytes), the value, a line
// feed.
std::string status_line(std::string_view label, std::string_view value);

// The "obs:" status line of OBS control's mode: live "{host}:{port} · kopplad|ansluter…[ · följer
// scener]", demo "demo · följer scener · {scene}", off the advice to start it.
std::string obs_status_line(const obs::ObsStatus& status);

struct AddressBlock {
  std::string bind;
  std::uint16_t port = 0;
  std::string token;
  bool require_token = false;
  // The operator's line names the program's own window instead of the "/control" page.
  bool window_operator = false;
  // The console's lines at the end: State JSON, CCLI report, SRT and the keys.
  bool console = false;
  std::optional<std::filesystem::path> ui_dir;
};

// The page addresses, printed once the server runs.
std::string address_block_text(const AddressBlock& block);

// The window-mode "Operatör:" line.
std::string window_operator_line();

// The console's printout of a snapshot: the header line, and unless blanked the lines (two
// spaces), the translations (four) and the parallel columns (two).
std::string console_slide_text(const presenter::PresenterSnapshot& snapshot);

// The parallel columns as plain text: each column's heading and lines, columns separated by an
// empty line; empty below two columns.
std::string render_parallel_columns(const presenter::PresenterSnapshot& snapshot);

}  // namespace zx::app::runner
