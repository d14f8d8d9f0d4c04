// json-check RECORD FILE...
//
// Reads each file as the named record and prints one line per file: the file name, a tab, and
// "ok" or the refusal text exactly as the record's reader gives it. Exit status 0 when every file
// was read, 1 when a file was refused or could not be opened, 2 for a wrong command line.
// Every record the system reads is listed in kRecords below; add a row with each new record.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/bible_display.h"
#include "api/records.h"
#include "api/records_hardware.h"
#include "api/records_translate.h"
#include "bibles/module_file.h"
#include "captions/live_requests.h"
#include "mixer/mixer_settings.h"
#include "presenter/theme.h"
#include "services/backup.h"
#include "services/service_records.h"
#include "songs/ccli.h"
#include "songs/song_json.h"
#include "songs/song_records.h"
#include "translation/live_settings.h"
#include "translation/translate_reply.h"
#include "translation/translate_settings.h"
#include "video/hardware.h"
#include "video/records_stream.h"

namespace {

using Check = std::optional<std::string> (*)(std::string_view text);

template <auto Read>
std::optional<std::string> check(std::string_view text) {
  auto result = Read(text);
  if (result) return std::nullopt;
  return std::move(result.error().message);
}

namespace api = zx::api;

// A record read by its declaration alone (a library row's payload, a service file, a package
// manifest).
template <class T>
zx::Result<T, zx::json::ReadError> read_record_text(std::string_view text) {
  return zx::json::read_record<T>(text);
}

// The live routes parse the body into a generic value first and read the record from that value.
template <auto Read>
std::optional<std::string> check_parsed(std::string_view text) {
  auto value = zx::json::parse_value(text);
  if (!value) return std::move(value.error().message);
  auto result = Read(*value);
  if (result) return std::nullopt;
  return std::move(result.error().message);
}

// The manifest inside a backup archive ("backup.json"); its reader's refusal is the cause.
zx::Result<zx::services::BackupManifest, zx::json::ReadError> read_backup_manifest(std::string_view text) {
  auto manifest = zx::services::parse_backup_manifest_json(text);
  if (!manifest) return zx::fail(zx::json::ReadError{std::move(manifest.error().cause)});
  return std::move(*manifest);
}

struct RecordRow {
  std::string_view name;
  Check check;
};

constexpr RecordRow kRecords[] = {
    {"TransposeIn", check<api::read_transpose_request>},
    {"ProgramUpdateIn", check<api::read_program_update_request>},
    {"CutIn", check<api::read_cut_request>},
    {"AlertIn", check<api::read_alert_request>},
    {"ObsUpdateIn", check<api::read_obs_update_request>},
    {"ObsConfigureIn", check<api::read_obs_configure_request>},
    {"MixerGainIn", check<api::read_mixer_gain_request>},
    {"MixerSettingsIn", check<api::read_mixer_settings_request>},
    {"RoomNotice", check<api::read_room_notice_request>},
    {"SongDraft", check<zx::songs::read_song_draft>},
    {"StoredSong", check<read_record_text<zx::songs::StoredSong>>},
    {"CcliSettings", check<zx::songs::read_ccli_settings>},
    {"UsageFile", check<zx::songs::read_usage_file>},
    {"NdiUpdateIn", check<zx::video::read_ndi_update_request>},
    {"StreamConfigIn", check<zx::video::read_stream_config_request>},
    {"HardwareIn", check<api::read_hardware_request>},
    {"ChurchHardware", check<zx::video::read_church_hardware_file>},
    {"TranslateSettings", check<zx::translation::read_translate_settings_file>},
    {"CaptionIn", check<api::read_caption_request>},
    {"SlidesIn", check<api::read_slides_request>},
    {"ListenIn", check<api::read_listen_request>},
    {"LibreTranslateResponse", check<zx::translation::read_translate_reply>},
    {"StartRequest", check_parsed<zx::captions::read_start_request>},
    {"ConfigRequest", check_parsed<zx::captions::read_config_request>},
    {"SlideTheme", check<zx::presenter::read_slide_theme_file>},
    {"LiveSettings", check<zx::translation::read_live_settings_file>},
    {"MixerSettingsFile", check<zx::mixer::read_mixer_settings_file>},
    {"BibleDisplaySettings", check<zx::api::read_bible_display_file>},
    {"BibleModule", check<zx::bibles::module_from_json>},
    {"ServiceFile", check<read_record_text<zx::services::ServiceFile>>},
    {"PackageFile", check<read_record_text<zx::services::PackageFile>>},
    {"BackupManifest", check<read_backup_manifest>},
};

void usage(std::ostream& out) {
  out << "användning: json-check POST FIL...\n\nposter:";
  for (const auto& row : kRecords) out << ' ' << row.name;
  out << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    usage(std::cout);
    return 0;
  }
  if (argc < 3) {
    usage(std::cerr);
    return 2;
  }
  const std::string_view name = argv[1];
  const RecordRow* row = nullptr;
  for (const auto& r : kRecords) {
    if (r.name == name) row = &r;
  }
  if (row == nullptr) {
    std::cerr << "fel: okänd post «" << name << "»\n";
    usage(std::cerr);
    return 2;
  }
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    std::error_code ec;
    std::ifstream in(argv[i], std::ios::binary);
    std::string bytes;
    if (in && !std::filesystem::is_directory(argv[i], ec)) {
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!in.is_open() || in.bad() || std::filesystem::is_directory(argv[i], ec)) {
      std::cerr << "fel: kunde inte läsa fil: " << argv[i] << '\n';
      status = 1;
      continue;
    }
    const auto refusal = row->check(bytes);
    std::cout << argv[i] << '\t' << (refusal ? *refusal : "ok") << '\n';
    if (refusal) status = 1;
  }
  return status;
}
