/*
 * Turns request bodies into typed records and writes the list of room notices. Each record type
 * has a json_record overload that ties JSON keys to members, and the readers at the end hand the
 * body to the JSON reader, which works by that table. The readers differ in one point: some take
 * an empty body as a record with nothing given, the others pass it on to be refused. Writing goes
 * through separate borrowed types, because the written key order is not the order in which a
 * request is read.
 */
#include "api/records.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"

namespace zx::api {

namespace json = zx::json;

// The order of the fields is part of the format, since a record may also be sent as an array: [2,
// null] gives delta 2 and no semitones. Moving a line here changes what such a body means.
auto json_record(json::Tag<TransposeIn>) {
  return json::record<TransposeIn>(json::optional("delta", &TransposeIn::delta),
                                   json::optional("semitones", &TransposeIn::semitones));
}

// Every field is optional, so the endpoint can tell "not given" from a given false: {} leaves
// follow without a value, while {"follow": false} turns it off.
auto json_record(json::Tag<ProgramUpdateIn>) {
  return json::record<ProgramUpdateIn>(
      json::optional("action", &ProgramUpdateIn::action), json::optional("rtmp", &ProgramUpdateIn::rtmp),
      json::optional("follow", &ProgramUpdateIn::follow), json::optional("scene", &ProgramUpdateIn::scene),
      json::optional("lower_third", &ProgramUpdateIn::lower_third));
}

// The member has no absent state, so the key is required; otherwise a body without it would pass
// as camera 0.
auto json_record(json::Tag<CutIn>) { return json::record<CutIn>(json::required("camera", &CutIn::camera)); }

auto json_record(json::Tag<AlertIn>) { return json::record<AlertIn>(json::optional("text", &AlertIn::text)); }

auto json_record(json::Tag<ObsUpdateIn>) {
  return json::record<ObsUpdateIn>(json::optional("follow", &ObsUpdateIn::follow),
                                   json::optional("scene", &ObsUpdateIn::scene));
}

auto json_record(json::Tag<ObsConfigureIn>) {
  return json::record<ObsConfigureIn>(json::optional("url", &ObsConfigureIn::url),
                                      json::optional("ndi_name", &ObsConfigureIn::ndi_name));
}

auto json_record(json::Tag<MixerGainIn>) {
  return json::record<MixerGainIn>(
      json::optional("channel", &MixerGainIn::channel), json::optional("db", &MixerGainIn::db),
      json::optional("mixbus", &MixerGainIn::mixbus), json::optional("action", &MixerGainIn::action),
      json::optional("host", &MixerGainIn::host));
}

auto json_record(json::Tag<MixerSettingsIn>) {
  return json::record<MixerSettingsIn>(
      json::optional("count", &MixerSettingsIn::count), json::optional("names", &MixerSettingsIn::names),
      json::optional("channel", &MixerSettingsIn::channel), json::optional("name", &MixerSettingsIn::name));
}

auto json_record(json::Tag<RoomNotice>) {
  return json::record<RoomNotice>(json::required("room", &RoomNotice::room), json::required("text", &RoomNotice::text),
                                  json::defaulted("child", &RoomNotice::child));
}

namespace {

// A notice as the lists write it: keys written in byte order (the request's order is room, text,
// child), borrowed from the notice.
struct WrittenRoomNotice {
  std::optional<std::string_view> child;
  std::string_view room;
  std::string_view text;
};

auto json_record(json::Tag<WrittenRoomNotice>) {
  using N = WrittenRoomNotice;
  // The fields stand in the byte order of their keys, child, room, text, and a new one has to be
  // put in its place in that order. A notice without a child is written with null, not without the
  // key.
  return json::sorted_record<N>(json::optional("child", &N::child), json::required("room", &N::room),
                                json::required("text", &N::text));
}

struct RoomNoticeList {
  std::vector<WrittenRoomNotice> notices;
};

auto json_record(json::Tag<RoomNoticeList>) {
  return json::record<RoomNoticeList>(json::required("notices", &RoomNoticeList::notices));
}

// Endpoints that do not read an empty body take it as a record with every field absent.
template <class T>
Result<T, ReadError> read_unless_empty(std::string_view body) {
  // Only a body of zero bytes counts as empty; a single space still goes to the JSON reader. This
  // fits only records whose fields are all optional, as T{} must mean that nothing was asked for.
  if (body.empty()) return T{};
  return json::read_record<T>(body);
}

}  // namespace

Result<TransposeIn, ReadError> read_transpose_request(std::string_view body) {
  return read_unless_empty<TransposeIn>(body);
}

Result<ProgramUpdateIn, ReadError> read_program_update_request(std::string_view body) {
  return read_unless_empty<ProgramUpdateIn>(body);
}

Result<CutIn, ReadError> read_cut_request(std::string_view body) { return json::read_record<CutIn>(body); }

Result<AlertIn, ReadError> read_alert_request(std::string_view body) { return read_unless_empty<AlertIn>(body); }

Result<ObsUpdateIn, ReadError> read_obs_update_request(std::string_view body) {
  return read_unless_empty<ObsUpdateIn>(body);
}

Result<ObsConfigureIn, ReadError> read_obs_configure_request(std::string_view body) {
  return read_unless_empty<ObsConfigureIn>(body);
}

Result<MixerGainIn, ReadError> read_mixer_gain_request(std::string_view body) {
  // All fields are optional here too, yet an empty body is refused: the client has to send at
  // least {}.
  return json::read_record<MixerGainIn>(body);
}

Result<MixerSettingsIn, ReadError> read_mixer_settings_request(std::string_view body) {
  return json::read_record<MixerSettingsIn>(body);
}

Result<RoomNotice, ReadError> read_room_notice_request(std::string_view body) {
  return json::read_record<RoomNotice>(body);
}

// One notice for "hall" with the text "Hej" and no child becomes {"notices": [{"child": null,
// "room": "hall", "text": "Hej"}]}; an empty span gives an empty array.
std::string write_room_notices_json(std::span<const RoomNotice> notices) {
  RoomNoticeList list;
  list.notices.reserve(notices.size());
  // The loop variable must stay a reference. The list keeps views into each notice's strings, and
  // views into a copy would dangle before the list is written.
  for (const auto& notice : notices) {
    list.notices.push_back(
        {notice.child ? std::optional<std::string_view>(*notice.child) : std::nullopt, notice.room, notice.text});
  }
  return json::write_record(list);
}

}  // namespace zx::api
