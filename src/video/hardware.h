#pragma once
// "hardware.json": the devices of the church's video and sound chain.
//
//   auto hardware = read_church_hardware_file(text);   // Result<ChurchHardware, ReadError>
//
// Every key may be left out (also at the end of the array form) and then takes the default below;
// none accepts null. The mixer address and NDI word are read as written: an empty or "off" x32
// means no mixer, an empty, "off" or "nej" ndi means NDI off (any letter case, after trimming).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/reader.h"
#include "core/result.h"

namespace zx::video {

struct ChurchHardware {
  std::string decklink_input = "DeckLink Mini Recorder";  // SDI picture in
  std::string sdi_output = "DeckLink Mini Monitor";       // program out as SDI
  std::string x32_audio = "X-USB";                        // sound device carrying the mixer's audio
  std::string x32;                                        // the mixer's network address
  std::string ndi = "on";                                 // NDI mode word
  friend bool operator==(const ChurchHardware&, const ChurchHardware&) = default;
};

Result<ChurchHardware, json::ReadError> read_church_hardware_file(std::string_view text);

// The five keys in declared order (pretty JSON).
std::string write_church_hardware_file(const ChurchHardware& hardware);
// The same, compact: the reply of GET /api/hardware.
std::string serialize_church_hardware(const ChurchHardware& hardware);

ChurchHardware default_hardware();
// "hardware.json" of the data folder; none when it is missing, unreadable or refused.
std::optional<ChurchHardware> read_hardware(const std::filesystem::path& data_dir);
// The same, telling a missing file (none) from one that exists but cannot be used (the text
// "kunde inte läsa hardware.json: " and why), which a save must not overwrite.
Result<std::optional<ChurchHardware>, std::string> read_hardware_file(const std::filesystem::path& data_dir);
// Creates the data folder when missing and writes "hardware.json" atomically; the error text is
// "kunde inte skapa datamappen: " or "kunde inte spara hårdvaran: " with the system's text.
// A write that follows a read of the file goes through update_hardware instead.
Result<void, std::string> save_hardware(const ChurchHardware& hardware, const std::filesystem::path& data_dir);
// The one way to change "hardware.json": under the file's update lock, reads it (the defaults
// when it is missing), applies `change` and saves the result, which it returns. Two updates never
// lose each other's change. A file that exists but cannot be read is refused (read_hardware_file's
// text) and left as it is; the other texts are save_hardware's and the lock's.
Result<ChurchHardware, std::string> update_hardware(const std::filesystem::path& data_dir,
                                                    const std::function<void(ChurchHardware&)>& change);
// The saved record; the defaults when the file is missing (and then written, a failure ignored)
// or when it exists but cannot be used (then it is left as it is, never written over).
ChurchHardware load_hardware(const std::filesystem::path& data_dir);
// The NDI mode: the ndi text trimmed; none when empty, "off" or "nej" (any ASCII case).
std::optional<std::string> resolve_ndi_mode(const ChurchHardware& hardware);
// The mixer address: the x32 text trimmed; none when empty or "off" (any ASCII case).
std::optional<std::string> resolve_x32_address(const ChurchHardware& hardware);

}  // namespace zx::video
