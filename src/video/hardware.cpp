/*
 * Reads, writes and changes the settings in "hardware.json". An update makes the folder, takes the
 * lock, reads, applies the change and writes, in that order. read_hardware_file keeps a missing
 * file (an empty optional) apart from one that cannot be used (an error), and load_hardware relies
 * on this to write defaults only in the first case. The stored NDI and mixer words stay as typed;
 * the resolve functions interpret them when asked.
 */
#include "video/hardware.h"

#include <system_error>

#include "core/ascii.h"
#include "core/file_lock.h"
#include "core/io_error.h"
#include "core/read_capped.h"
#include "core/unicode.h"
#include "core/write_atomic.h"

#include "core/json/record.h"

namespace zx::video {

// The return type is deduced, so this must stand above the functions that read and write the
// record. The defaults come from a default-made ChurchHardware, which leaves the struct as the one
// place to change them.
auto json_record(json::Tag<ChurchHardware>) {
  using H = ChurchHardware;
  const H defaults;
  return json::record<H>(json::defaulted("decklink_input", &H::decklink_input, defaults.decklink_input),
                         json::defaulted("sdi_output", &H::sdi_output, defaults.sdi_output),
                         json::defaulted("x32_audio", &H::x32_audio, defaults.x32_audio),
                         json::defaulted("x32", &H::x32, defaults.x32), json::defaulted("ndi", &H::ndi, defaults.ndi));
}

Result<ChurchHardware, json::ReadError> read_church_hardware_file(std::string_view text) {
  return json::read_record<ChurchHardware>(text);
}

std::string write_church_hardware_file(const ChurchHardware& hardware) {
  return json::write_record(hardware, json::JsonStyle::Pretty);
}

std::string serialize_church_hardware(const ChurchHardware& hardware) { return json::write_record(hardware); }

ChurchHardware default_hardware() { return ChurchHardware{}; }

Result<std::optional<ChurchHardware>, std::string> read_hardware_file(const std::filesystem::path& data_dir) {
  // Five short names: far below this cap; a longer file is no settings file of ours.
  constexpr std::uint64_t kCap = 64 * 1024;
  const auto path = data_dir / "hardware.json";
  std::error_code error;
  // Looks at a link itself, not at its target. A link that points nowhere thus counts as existing
  // and fails in the read below, instead of passing for a missing file.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
    return std::optional<ChurchHardware>();
  }
  auto bytes = read_file_capped(path, kCap);
  if (!bytes) return fail("kunde inte läsa hardware.json: " + display_text(bytes.error()));
  // Exactly 65536 bytes are still accepted; only a larger size is refused.
  if (bytes->size() > kCap) return fail(std::string("kunde inte läsa hardware.json: filen är för stor"));
  auto hardware = read_church_hardware_file(*bytes);
  if (!hardware) return fail("kunde inte läsa hardware.json: " + hardware.error().message);
  return std::optional<ChurchHardware>(std::move(*hardware));
}

std::optional<ChurchHardware> read_hardware(const std::filesystem::path& data_dir) {
  auto read = read_hardware_file(data_dir);
  // Drops the reason, so callers cannot tell a missing file from a broken one here.
  if (!read) return std::nullopt;
  return *read;
}

namespace {

Result<void, std::string> make_data_folder(const std::filesystem::path& data_dir) {
  std::error_code error;
  // A folder that is already there is no error, so this can run before each save.
  std::filesystem::create_directories(data_dir, error);
  if (error) return fail("kunde inte skapa datamappen: " + swedish_reason(IoError{error}));
  return {};
}

// Takes no lock itself: update_hardware calls it with the lock held, save_hardware without one.
Result<void, std::string> write_hardware_file(const ChurchHardware& hardware, const std::filesystem::path& target) {
  auto written = write_atomic(target, write_church_hardware_file(hardware));
  if (!written) return fail("kunde inte spara hårdvaran: " + display_text(written.error()));
  return {};
}

}  // namespace

Result<void, std::string> save_hardware(const ChurchHardware& hardware, const std::filesystem::path& data_dir) {
  if (auto made = make_data_folder(data_dir); !made) return made;
  return write_hardware_file(hardware, data_dir / "hardware.json");
}

Result<ChurchHardware, std::string> update_hardware(const std::filesystem::path& data_dir,
                                                    const std::function<void(ChurchHardware&)>& change) {
  // Comes before the lock, which is asked for on a path inside this folder.
  if (auto made = make_data_folder(data_dir); !made) return fail(std::move(made.error()));
  const auto target = data_dir / "hardware.json";
  auto lock = lock_for_update(target);
  if (!lock) return fail(lock_failure_text(target, lock.error()));
  // Must follow the lock. Read earlier, the record could miss what another update saved in
  // between, and the write below would undo that change.
  auto read = read_hardware_file(data_dir);
  // Returns before `change` has run, so a refused file causes neither a call nor a write.
  if (!read) return fail(std::move(read.error()));
  ChurchHardware hardware = read->value_or(default_hardware());
  change(hardware);
  if (auto saved = write_hardware_file(hardware, target); !saved) return fail(std::move(saved.error()));
  return hardware;
}

ChurchHardware load_hardware(const std::filesystem::path& data_dir) {
  auto read = read_hardware_file(data_dir);
  if (!read) return default_hardware();  // unusable: kept for the operator, defaults for this run
  if (*read) return **read;
  // Written under the lock, so a file another writer made meanwhile is kept.
  auto written = update_hardware(data_dir, [](ChurchHardware&) {});
  // If the write fails, this run still gets the defaults. If it succeeds, the record may hold
  // another writer's values, because update_hardware reads the file again.
  return written ? *written : default_hardware();
}

std::optional<std::string> resolve_ndi_mode(const ChurchHardware& hardware) {
  const std::string_view mode = trim_white_space(hardware.ndi);
  if (mode.empty() || equal_ignoring_ascii_case(mode, "off") || equal_ignoring_ascii_case(mode, "nej")) {
    return std::nullopt;
  }
  // Other words keep their letter case: " NEJ " gives none, but " On " gives "On".
  return std::string(mode);
}

std::optional<std::string> resolve_x32_address(const ChurchHardware& hardware) {
  const std::string_view address = trim_white_space(hardware.x32);
  // Unlike the NDI word, "nej" has no special meaning here and would be returned as an address.
  if (address.empty() || equal_ignoring_ascii_case(address, "off")) return std::nullopt;
  return std::string(address);
}

}  // namespace zx::video
