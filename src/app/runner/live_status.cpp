/*
 * Builds the Swedish texts that the live start-up and the operator console show; the functions
 * return strings and print nothing themselves. status_line pads a label so that values line up,
 * and obs_status_line composes its text and hands it there. address_block_text derives one base
 * URL from display_host and the port and puts it in front of the page paths. console_slide_text
 * calls render_parallel_columns and uses the result to avoid showing the same text twice. No state
 * is kept between calls, so they may come in any order.
 */
#include "app/runner/live_status.h"

#include "app/commands/output.h"
#include "core/platform.h"
#include "core/utf8.h"
#include "obs/obs_state.h"
#include "presenter/snapshot.h"

namespace zx::app::runner {
namespace {

// Counted in characters. The address block carries its padding inside its own literals, so a
// change here leaves those lines as they are.
constexpr std::size_t kStatusLabelWidth = 19;

}  // namespace

bool is_wildcard_bind(std::string_view bind) { return bind == "::" || bind == "[::]" || bind == "0.0.0.0"; }

// The brackets keep the address's colons apart from the port's: "::1" with 4316 gives
// "[::1]:4316". A bind that already has brackets does not count as IPv6 text and passes unchanged,
// so "[::1]" gets no second pair.
std::string format_listen_address(std::string_view bind, std::uint16_t port) {
  std::string out;
  if (platform::is_ipv6_address_text(bind)) {
    out = "[";
    out += bind;
    out += "]";
  } else {
    out = std::string(bind);
  }
  out += ":" + std::to_string(port);
  return out;
}

std::string display_host(std::string_view bind) {
  // A wildcard is something to listen on, not an address to open, so the loopback stands in. The
  // test comes before the stripping, which would turn "[::]" into "::".
  if (is_wildcard_bind(bind)) return "127.0.0.1";
  const auto first = bind.find_first_not_of("[]");
  // Empty text or brackets alone leave nothing to show; going on would call substr with npos,
  // which throws.
  if (first == std::string_view::npos) return {};
  const auto last = bind.find_last_not_of("[]");
  // For "[::1]" first is 1 and last is 3, so three characters from position 1 remain: "::1".
  return std::string(bind.substr(first, last - first + 1));
}

std::string obs_status_line(const obs::ObsStatus& status) {
  using obs::ObsMode;
  switch (status.mode) {
    case ObsMode::Live:
      return status_line("obs:", status.host.value_or("127.0.0.1") + ":" + std::to_string(status.port) + " \u00b7 " +
                                     (status.connected ? "kopplad" : "ansluter\u2026") +
                                     (status.follow_scenes ? " \u00b7 följer scener" : ""));
    case ObsMode::Demo:
      return status_line("obs:", "demo \u00b7 följer scener \u00b7 " + status.scene);
    // Leaves the switch, so the advice below also serves a mode value that no case names.
    case ObsMode::Off:
      break;
  }
  return status_line("obs:", "(ingen \u2014 --obs demo eller --obs 127.0.0.1)");
}

std::string status_line(std::string_view label, std::string_view value) {
  std::string out(label);
  // Counting bytes would misplace the values: "sångbibliotek:" has 14 characters but 15 bytes and
  // needs five spaces. A label of 19 characters or more gets none, and its value follows directly.
  for (auto n = count_scalars(label); n < kStatusLabelWidth; ++n) out += ' ';
  out += value;
  out += '\n';
  return out;
}

std::string window_operator_line() {
  return "Operatör:           zintrax eget kontrollfönster på den här datorn (inte webbläsare)\n";
}

std::string address_block_text(const AddressBlock& block) {
  const std::string base = "http://" + display_host(block.bind) + ":" + std::to_string(block.port);
  std::string out;
  out += "Live-översättning:  " + base + "/overlay/live?lang=fa  (fa, ar, es, eller sv,fa)\n";
  out += "operatörstoken:    " + block.token + "\n";
  out += "                   inloggning: " + base +
         "/login?token=… (tokenen visas bara här, aldrig i diagnos.txt)\n";
  // The token requirement is tested first, so a wildcard bind that requires the token gets this
  // line and not the warning.
  if (block.require_token) {
    // Only the live translation routes read a token from the query; every other write takes it
    // from the header or the cookie.
    out += "--require-token:   alla skrivande anrop kräver tokenen (Authorization: Bearer eller kaka; "
           "?token= bara för /api/live/…)\n";
  } else if (is_wildcard_bind(block.bind)) {
    out += "VARNING: servern lyssnar på " + block.bind +
           " (hela nätverket) utan --require-token. Alla på nätet kan styra gudstjänsten. Starta med "
           "--require-token, eller --bind 127.0.0.1 om bara den här datorn ska nå den.\n";
  }
  out += "Slides i webbläsare: " + base + "/overlay\n";
  out += "Lower Thirds-vy:    " + base + "/overlay/lower-third\n";
  out += "Projektor (HDMI 2): " + base + "/projector\n";
  out += "Stage (lovsång):    " + base + "/stage\n";
  out += "TV i rummen:        " + base + "/tv?room=fika (lekrum, foaje)\n";
  out += "Mobilkamera:        " + base + "/camera?slot=2 (eller 3)\n";
  if (block.window_operator) {
    out += window_operator_line();
  } else {
    out += "Operatör:           " + base + "/control\n";
  }
  out += "Predikan QR:        " + base + "/install\n";
  if (block.ui_dir) {
    out += "operatörs-UI:       " + commands::display_path(*block.ui_dir) + "\n";
  } else {
    out += "operatörs-UI:       inbyggd i programmet (alla flikar)\n";
  }
  if (block.console) {
    out += "State JSON:         " + base + "/api/state\n";
    out += "CCLI-rapport:       " + base + "/api/ccli/report.csv\n";
    out += "SRT:                " + base + "/api/captions.srt\n";
    out += "tangenter: n nästa · p föregående · b blank · l live · q avsluta · siffra = slide\n";
  }
  return out;
}

std::string render_parallel_columns(const presenter::PresenterSnapshot& snapshot) {
  if (snapshot.columns.size() < 2) return {};
  std::string out;
  for (std::size_t i = 0; i < snapshot.columns.size(); ++i) {
    // One line feed ends the previous column's last line, the other makes the empty line. The text
    // ends without a line feed.
    if (i > 0) out += "\n\n";
    out += snapshot.columns[i].heading;
    for (const auto& line : snapshot.columns[i].body) out += "\n" + line;
  }
  return out;
}

std::string console_slide_text(const presenter::PresenterSnapshot& snapshot) {
  std::string out = "[" + std::to_string(snapshot.index) + "/" + std::to_string(snapshot.total) + "] " + snapshot.title;
  if (snapshot.label) out += " · " + *snapshot.label;
  out += "  (OBS: " + snapshot.obs_scene + ")";
  if (snapshot.blank) out += " BLANK";
  out += "\n";
  // A blanked slide shows its header alone, without lines, translations or columns.
  if (snapshot.blank) return out;
  // A parallel slide's lines are its columns' text (headings, verses, an empty line between
  // columns): shown once, as the columns.
  std::vector<std::string> columns;
  const std::string text = render_parallel_columns(snapshot);
  // Splits at line feeds and keeps empty pieces, so "A\n\nB" gives "A", "" and "B" and can be
  // compared with the snapshot's lines one to one. Without columns the text is empty and the loop
  // is not entered.
  for (std::size_t at = 0; !text.empty();) {
    const std::size_t end = text.find('\n', at);
    columns.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // The snapshot's own lines are left out just when they equal the columns exactly; one differing
  // line prints both.
  if (columns.empty() || snapshot.lines != columns) {
    for (const auto& line : snapshot.lines) out += "  " + line + "\n";
  }
  for (const auto& line : snapshot.translated) out += "    " + line + "\n";
  // An empty line between columns stays bare, without trailing indentation.
  for (const auto& line : columns) out += line.empty() ? "\n" : "  " + line + "\n";
  return out;
}

}  // namespace zx::app::runner
