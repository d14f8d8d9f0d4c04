#pragma once
// The control window's vocabulary and layout: one record per control, created in table order.
// Commands and views address controls only by these ids; a lookup by id takes the first record
// (the ids 180 to 184 occur twice: the "Sändning" and "Mixer" controls come first).
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zx::window {

enum class ControlKind : std::uint8_t {
  Button = 0,
  Edit = 1,
  MultiLineEdit = 2,
  ReadOnlyText = 3,
  ListBox = 4,
  Trackbar = 5,
  Label = 6,
  End = 7,
};

inline constexpr std::uint8_t kEveryTab = 255;
inline constexpr int kTabCount = 12;

struct ControlSpec {
  std::string_view label;
  std::int32_t id;
  std::int32_t x;
  std::int32_t y;
  std::int32_t width;
  std::int32_t height;
  std::uint8_t tab;
  ControlKind kind;
};

// The 186 records in creation order.
std::span<const ControlSpec> control_table();

// The first record with the id, or null.
const ControlSpec* find_control_record(std::int32_t id);

// The captions right above the edits that hold a value, as label records (the id is the edit's):
// kCaptionHeight pixels high, as wide as the edit (at least 58, the room from one narrow edit to
// the next). Not part of the table: no lookup by id finds them.
inline constexpr std::int32_t kCaptionHeight = 14;
const std::vector<ControlSpec>& caption_table();

// What an edit holds, shown in it while it is empty (and as its tool tip); empty for other ids.
std::string_view edit_placeholder(std::int32_t id);

// The button that acts on what a one-line edit holds, which Return or Enter in the edit presses
// ("Öppna paket" for the package's path); 0 for an edit that no one button acts on.
std::int32_t edit_button(std::int32_t edit);
struct EditButton {
  std::int32_t edit;
  std::int32_t button;
};
std::span<const EditButton> edit_buttons();

// "Gudstjänst", "Bibliotek", … "Backup", by tab index.
const std::array<std::string_view, kTabCount>& tab_names();

// The CCLI reporting site that its button (kOpenCcliSiteButton) opens; the label is "Öppna " and the host.
inline constexpr std::string_view kCcliReportingHost = "reporting.ccli.com";
inline constexpr std::string_view kCcliReportingUrl = "https://reporting.ccli.com/";

}  // namespace zx::window
