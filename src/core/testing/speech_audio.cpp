/*
 * Builds one sound file from sentences by running espeak-ng and sox through run_program. The
 * pieces are made in a folder beside the target, joined in order and then removed.
 */
#include "core/testing/speech_audio.h"

#include <sstream>
#include <stdexcept>

#include "core/testing/run_program.h"

namespace zx::testing {
namespace {

// A tool that exits with anything but 0 throws with its error output, so no later step works on a
// missing piece.
void run_tool(const std::string& program, const std::vector<std::string>& args) {
  RunOptions options;
  options.env = {{"PATH", "/usr/bin:/bin"}};
  ProcessOutput out = run_program("/usr/bin/" + program, args, options);
  if (out.exit_code != 0) throw std::runtime_error(program + " failed: " + out.err);
}

}  // namespace

void make_speech_wav(const std::filesystem::path& file, const std::vector<std::string>& sentences,
                     double silence_seconds) {
  const std::filesystem::path parts = file.parent_path() / (file.filename().string() + ".parts");
  std::filesystem::create_directories(parts);
  std::ostringstream length;
  length << silence_seconds;
  const std::string silence = (parts / "silence.wav").string();
  // The silence has the rate and channel count of the speech, as sox joins only inputs that agree
  // in these.
  run_tool("sox", {"-n", "-r", "22050", "-c", "1", "-b", "16", silence, "trim", "0", length.str()});
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const std::string spoken = (parts / ("sentence-" + std::to_string(i) + ".wav")).string();
    // The "--" lets a sentence that begins with a dash be spoken instead of read as an option.
    run_tool("espeak-ng", {"-v", "sv", "-w", spoken, "--", sentences[i]});
    pieces.push_back(spoken);
    pieces.push_back(silence);
  }
  // sox takes the last name as its output, so the target must come after all the pieces.
  pieces.push_back(file.string());
  run_tool("sox", pieces);
  std::filesystem::remove_all(parts);
}

}  // namespace zx::testing
