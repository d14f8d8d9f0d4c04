/*
 * Pairs the name of each settings file with a function that tries to read it. Each function calls
 * the loader of its own module, drops the loaded value and hands back only the error text, with
 * nullopt meaning that the file was read. They share one signature, so a single table can hold
 * them.
 */
#include "api/backup_settings.h"

#include <optional>
#include <string>

#include "api/bible_display.h"
#include "mixer/mixer_settings.h"
#include "songs/ccli.h"
#include "songs/song_error.h"
#include "translation/translate_settings.h"

namespace zx::api {
namespace {

namespace fs = std::filesystem;
using Failure = std::optional<std::string>;

// Works from the path and ignores the text, as the next two readers do, because their loaders take
// a file.
Failure read_ccli_settings(std::string_view, const fs::path& file) {
  if (auto read = songs::load_ccli_settings_file(file); !read) return songs::display_text(read.error());
  return std::nullopt;
}

Failure read_ccli_usage(std::string_view, const fs::path& file) {
  if (auto read = songs::load_usage_file(file); !read) return songs::display_text(read.error());
  return std::nullopt;
}

Failure read_translate(std::string_view, const fs::path& file) {
  if (auto read = zx::translation::read_translate_settings(file); !read) return std::move(read.error());
  return std::nullopt;
}

// Their loaders take a file that does not read as the defaults: the archive would lose them.
Failure read_bible_display(std::string_view text, const fs::path&) {
  if (auto read = read_bible_display_file(text); !read) return std::move(read.error().message);
  return std::nullopt;
}

Failure read_mixer(std::string_view text, const fs::path&) {
  if (auto read = mixer::read_mixer_settings_file(text); !read) return std::move(read.error().message);
  return std::nullopt;
}

}  // namespace

std::span<const services::BackupSettingsReader> backup_settings_readers() {
  // Static, so the returned span stays valid after the call. The flag is true for the three
  // readers that use the path and false for the two that use the text.
  static const services::BackupSettingsReader kReaders[] = {
      {"ccli.json", true, read_ccli_settings},  {"ccli-usage.json", true, read_ccli_usage},
      {"translate.json", true, read_translate}, {"bible-display.json", false, read_bible_display},
      {"mixer.json", false, read_mixer},
  };
  return kReaders;
}

}  // namespace zx::api
