#pragma once
// Sound files of spoken Swedish for tests of the live engine: each sentence spoken by espeak-ng's
// Swedish voice, with a stretch of digital silence (sox) after it, in one mono WAV file.
#include <filesystem>
#include <string>
#include <vector>

namespace zx::testing {

// Writes `file` (22,050 Hz mono 16-bit WAV): sentence, silence, sentence, silence, ...
// Throws when espeak-ng or sox fails.
void make_speech_wav(const std::filesystem::path& file, const std::vector<std::string>& sentences,
                     double silence_seconds = 1.2);

}  // namespace zx::testing
