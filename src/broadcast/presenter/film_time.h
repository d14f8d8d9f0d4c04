#pragma once
// Film times as the operator reads them: whole seconds as m:ss, or h:mm:ss from one hour on, and
// a film range as "start–end", "från start" or "till end".
#include <cstdint>
#include <optional>
#include <string>

#include "services/package.h"

namespace zx::broadcast::presenter {

// 5 -> "0:05", 75 -> "1:15", 3599 -> "59:59", 3600 -> "1:00:00", 3725 -> "1:02:05".
std::string format_duration(std::uint32_t seconds);

// "10:00–20:00" (en dash), "från 10:00", "till 20:00"; none for a range without ends.
std::optional<std::string> format_clip_range(const services::PackageClip& range);

}  // namespace zx::broadcast::presenter
