/*
 * Each command hands a built message to one shared printer, which makes it indented JSON and ends
 * it with a line feed; the scene and record requests carry the same fixed id, while identify is
 * built without one.
 */
#include "app/commands/obs.h"

#include "app/commands/output.h"
#include "obs/obs_messages.h"

namespace zx::app::commands {
namespace {

namespace obs = zx::obs;

// Every request printed here carries this id.
constexpr std::string_view kRequestId = "cli";

// Always reports success, since print_out gives no stream errors back.
Result<void, AppError> print_message(const obs::ObsMessage& message) {
  print_out(obs::obs_message_text(message, json::JsonStyle::Pretty) + "\n");
  return {};
}

}  // namespace

Result<void, AppError> obs_identify(const cli::ObsSubcommand::Identify&) {
  return print_message(obs::build_obs_identify(1));
}

Result<void, AppError> obs_scene(const cli::ObsSubcommand::Scene& command) {
  return print_message(obs::build_set_scene_request(kRequestId, command.name));
}

Result<void, AppError> obs_start_record(const cli::ObsSubcommand::StartRecord&) {
  return print_message(obs::build_start_record_request(kRequestId));
}

Result<void, AppError> obs_stop_record(const cli::ObsSubcommand::StopRecord&) {
  return print_message(obs::build_stop_record_request(kRequestId));
}

}  // namespace zx::app::commands
