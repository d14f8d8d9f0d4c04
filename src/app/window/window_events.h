#pragma once
// The events posted to the control window (post_refresh, post_result_ready): "refresh the current
// tab" and "a background result is ready".
#include <QEvent>

namespace zx::window {

inline constexpr QEvent::Type kRefreshEvent = static_cast<QEvent::Type>(QEvent::User + 1);
inline constexpr QEvent::Type kResultReadyEvent = static_cast<QEvent::Type>(QEvent::User + 2);

}  // namespace zx::window
