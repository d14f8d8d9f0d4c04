/*
 * Translates the captions of a service file and writes them as SRT. The slides become timed cues,
 * which then take one of three ways: a dry run prints the requests and stops, a placeholder
 * address uses a small built-in glossary, and any other address uses the translation service. The
 * last two share the same translating and writing steps.
 */
#include "app/commands/captions_translate.h"

#include "app/commands/cue_translation.h"
#include "app/commands/output.h"
#include "app/commands/service_files.h"
#include "core/environment.h"
#include "core/settings.h"

namespace zx::app::commands {
namespace {

constexpr double kCueSeconds = 8.0;

LineTranslationCache demo_glossary(const std::string& target) {
  return {target,
          {{"Tryggare kan ingen vara", "Children of the heavenly father"},
           {"Amazing grace how sweet the sound", "Amazing grace how sweet the sound"}}};
}

}  // namespace

Result<void, AppError> captions_translate(const cli::CaptionsSubcommand::Translate& command) {
  auto service = read_service_file(command.file);
  if (!service) return fail(app_error(service.error()));
  auto cues = translation::build_caption_cues(*service, kCueSeconds, translation::kCaptionGapSeconds);

  // Requests go to standard output, one per caption line, and the notice to standard error, so the
  // requests can be piped on. Returning here means that nothing is sent or written.
  if (command.dry_run) {
    for (const auto& cue : cues) {
      for (const auto& line : cue.lines) {
        print_out(translation::serialize_translate_request(translation::new_translate_request(line, command.source, command.target)) +
                  "\n");
      }
    }
    print_err("POST " + command.api + "  (dry-run, inget anrop)\n");
    return {};
  }

  for (auto& cue : cues) cue.lang = command.source;
  const bool demo = is_placeholder_url(command.api);
  CueTranslator translator = demo_glossary(command.target);
  if (!demo) {
    // Replaces the glossary; the key is read from the environment on this path alone.
    translator = translation::TranslationService{command.api, Environment::from_process().get_text("ZINTRA_TRANSLATE_KEY")};
  }
  auto translated = translate_caption_cues(cues, translator, command.target);
  if (!translated) return fail(app_error(translated.error()));
  auto written = write_output(command.out, translation::write_srt(*translated));
  if (!written) return fail(app_error(written.error()));
  // Reported after the write, so a failed run does not claim success.
  if (demo) {
    print_err("använde inbyggd demo-ordlista. För riktig REST: --api http://192.168.1.10:5000/translate\n");
  } else {
    print_err("översatte via " + command.api + "  (" + command.source + " → " + command.target + ")\n");
  }
  return {};
}

}  // namespace zx::app::commands
