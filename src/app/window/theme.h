#pragma once
// The window's dark theme, as RGB: one place for every colour the frame, the edits' style sheets
// and the tests use. A focus frame adds a border in the focus colour and changes nothing else.
#include <string>

namespace zx::window::theme {

struct Rgb {
  int red = 0;
  int green = 0;
  int blue = 0;
  bool operator==(const Rgb&) const = default;
  // "rgb(r, g, b)", as a style sheet names a colour.
  std::string css() const {
    return "rgb(" + std::to_string(red) + ", " + std::to_string(green) + ", " + std::to_string(blue) + ")";
  }
};

inline constexpr Rgb kWindow{22, 24, 28};   // window background, labels, trackbar
inline constexpr Rgb kEdit{30, 34, 40};     // edits, list boxes, read-only texts
inline constexpr Rgb kText{244, 241, 234};  // text everywhere but on "Live"
inline constexpr Rgb kButton{42, 46, 54};
inline constexpr Rgb kButtonPressed{58, 64, 80};
inline constexpr Rgb kLive{201, 162, 39};
inline constexpr Rgb kLivePressed{168, 134, 28};
inline constexpr Rgb kLiveText{26, 20, 8};
inline constexpr Rgb kBlank{58, 36, 36};
inline constexpr Rgb kBlankPressed{78, 48, 48};
inline constexpr Rgb kCaption{190, 186, 176};  // the names above the edits
inline constexpr Rgb kFocus{120, 180, 255};    // the frame of whatever has the keyboard's focus
inline constexpr Rgb kEditBorder{64, 70, 82};
// A view that needs the operator's eye: an amber frame on dark brown, its text the theme's.
inline constexpr Rgb kWarningBorder{230, 150, 30};
inline constexpr Rgb kWarning{58, 40, 18};
// A control that cannot be used now.
inline constexpr Rgb kDisabledText{112, 112, 112};

}  // namespace zx::window::theme
