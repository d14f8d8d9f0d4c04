/*
 * Turns the slides of a service file into SRT or WebVTT text and sends it to the chosen output.
 * Both commands read the service first and return its error before any output is touched, and both
 * share one writer that converts a failed write into the application's error.
 */
#include "app/commands/captions.h"

#include "app/commands/output.h"
#include "app/commands/service_files.h"
#include "translation/caption_files.h"

namespace zx::app::commands {
namespace {

Result<void, AppError> write_text(const std::optional<std::filesystem::path>& out, std::string_view text) {
  if (auto written = write_output(out, text); !written) return fail(app_error(written.error()));
  return {};
}

}  // namespace

Result<void, AppError> captions_srt(const cli::CaptionsSubcommand::Srt& command) {
  auto service = read_service_file(command.file);
  if (!service) return fail(app_error(service.error()));
  return write_text(command.out, translation::write_captions_srt(*service, command.seconds, translation::kCaptionGapSeconds));
}

Result<void, AppError> captions_vtt(const cli::CaptionsSubcommand::Vtt& command) {
  auto service = read_service_file(command.file);
  if (!service) return fail(app_error(service.error()));
  // WebVTT is written from cues, so these are built first with the same timing as for SRT.
  return write_text(command.out,
                    translation::write_webvtt(translation::build_caption_cues(*service, command.seconds, translation::kCaptionGapSeconds)));
}

}  // namespace zx::app::commands
