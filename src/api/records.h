#pragma once
// Request records of the hall and control endpoints, read from the request body by the strict
// record rules of core/json (refusal texts go unchanged into the 400 reply's "error").
//
//   auto in = read_cut_request(body);   // Result<CutIn, zx::json::ReadError>
//   if (!in) return error_reply(400, in.error().message);
//
// Readers whose endpoint does not read an empty body (transpose, program update, alert, OBS
// update, OBS configure) return the record with every field absent for a body of zero bytes;
// the others refuse it ("EOF while parsing a value at line 1 column 0").
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/reader.h"
#include "core/result.h"

namespace zx::api {

using zx::json::ReadError;

// POST /api/transpose: semitones, when given, sets the transposition; otherwise delta is added.
struct TransposeIn {
  std::optional<std::int32_t> delta;
  std::optional<std::int32_t> semitones;
  friend bool operator==(const TransposeIn&, const TransposeIn&) = default;
};

// POST /api/program
struct ProgramUpdateIn {
  std::optional<std::string> action;  // "start" or "stop", checked by the endpoint
  std::optional<std::string> rtmp;
  std::optional<bool> follow;
  std::optional<std::string> scene;
  std::optional<bool> lower_third;
  friend bool operator==(const ProgramUpdateIn&, const ProgramUpdateIn&) = default;
};

// POST /api/stream/cut
struct CutIn {
  std::uint8_t camera = 0;  // 1, 2 or 3, checked by the endpoint
  friend bool operator==(const CutIn&, const CutIn&) = default;
};

// POST /api/alert: absent text sets an empty alert line.
struct AlertIn {
  std::optional<std::string> text;
  friend bool operator==(const AlertIn&, const AlertIn&) = default;
};

// POST /api/obs
struct ObsUpdateIn {
  std::optional<bool> follow;
  std::optional<std::string> scene;
  friend bool operator==(const ObsUpdateIn&, const ObsUpdateIn&) = default;
};

// POST /api/obs/configure
struct ObsConfigureIn {
  std::optional<std::string> url;
  std::optional<std::string> ndi_name;
  friend bool operator==(const ObsConfigureIn&, const ObsConfigureIn&) = default;
};

// POST /api/mixer/gain
struct MixerGainIn {
  std::optional<std::uint8_t> channel;
  std::optional<float> db;
  std::optional<std::uint8_t> mixbus;
  std::optional<std::string> action;  // the endpoint acts on "voice"
  std::optional<std::string> host;    // replaces the stored mixer address; "off" clears it
  friend bool operator==(const MixerGainIn&, const MixerGainIn&) = default;
};

// POST /api/mixer/settings
struct MixerSettingsIn {
  std::optional<std::uint8_t> count;
  std::optional<std::map<std::string, std::string>> names;  // keyed by channel number as text
  // One channel's name alone (the others stay as stored); an empty name takes the name away.
  std::optional<std::uint8_t> channel;
  std::optional<std::string> name;
  friend bool operator==(const MixerSettingsIn&, const MixerSettingsIn&) = default;
};

// POST /api/rooms/notices, and one notice of the listed room notices.
struct RoomNotice {
  std::string room;  // "fika", "lekrum", "foaje" or "hall", checked by the endpoint
  std::string text;
  std::optional<std::string> child;
  friend bool operator==(const RoomNotice&, const RoomNotice&) = default;
};

Result<TransposeIn, ReadError> read_transpose_request(std::string_view body);
Result<ProgramUpdateIn, ReadError> read_program_update_request(std::string_view body);
Result<CutIn, ReadError> read_cut_request(std::string_view body);
Result<AlertIn, ReadError> read_alert_request(std::string_view body);
Result<ObsUpdateIn, ReadError> read_obs_update_request(std::string_view body);
Result<ObsConfigureIn, ReadError> read_obs_configure_request(std::string_view body);
Result<MixerGainIn, ReadError> read_mixer_gain_request(std::string_view body);
Result<MixerSettingsIn, ReadError> read_mixer_settings_request(std::string_view body);
Result<RoomNotice, ReadError> read_room_notice_request(std::string_view body);

// {"notices": [...]}: each notice as {"child": <string or null>, "room": ..., "text": ...} (keys in
// byte order), in the list's order.
std::string write_room_notices_json(std::span<const RoomNotice> notices);

}  // namespace zx::api
