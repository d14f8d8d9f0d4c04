/*
 * Prints what a recording or a mixer probe would use, taking the plan straight from the command's
 * options and the packet from the OSC builder.
 */
#include "app/commands/record.h"

#include <cstdio>

#include "app/commands/output.h"
#include "mixer/osc.h"
#include "video/recording_command.h"

namespace zx::app::commands {
namespace {

// The X32's OSC port.
constexpr int kX32Port = 10023;

}  // namespace

Result<void, AppError> record_plan(const cli::RecordSubcommand::Plan& command) {
  const video::RecordingPlan plan{command.out, video::Device{command.device}, command.bitrate};
  print_out(video::format_recording_command(plan) + "\n");
  return {};
}

Result<void, AppError> record_x32_ping(const cli::RecordSubcommand::X32Ping&) {
  std::string hex;
  for (const std::uint8_t byte : mixer::build_osc_info()) {
    // Room for two hex digits and the terminating zero; a byte is at most ff, so nothing is cut
    // off.
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    // The space goes before every byte except the first, so the line has none at its end.
    if (!hex.empty()) hex += ' ';
    hex += digits;
  }
  print_out("UDP port " + std::to_string(kX32Port) + "\n" + hex + "\n");
  return {};
}

}  // namespace zx::app::commands
