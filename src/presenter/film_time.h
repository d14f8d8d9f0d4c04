#pragma once
// Film times as the operator reads them: whole seconds as m:ss, or h:mm:ss from one hour on, and
// a film range as "start–end", "från start" or "till end".
#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "services/package.h"

namespace zx::presenter {

// 5 -> "0:05", 75 -> "1:15", 3599 -> "59:59", 3600 -> "1:00:00", 3725 -> "1:02:05".
std::string format_duration(std::uint32_t seconds);

// "10:00–20:00" (en dash), "från 10:00", "till 20:00"; none for a range without ends.
std::optional<std::string> format_clip_range(const services::PackageClip& range);

// The address with the range as a media-fragment time: "#t=600,1200", "#t=600", "#t=0,1200";
// the address alone for a range without ends.
std::string media_url_with_clip(std::string_view address, const services::PackageClip& range);

// Only the ASCII digits and capital "T" of the text, in order: 2024-05-12T10:30:00Z gives
// 20240512T103000 (bible backup file names).
std::string compact_timestamp(std::string_view text);

// At most the first `count` characters of the text that are not control characters (U+0000 to
// U+001F, U+007F to U+009F); control characters are dropped and not counted. Bytes that are not
// UTF-8 count as U+FFFD.
std::string take_printable_chars(std::string_view text, std::size_t count);

}  // namespace zx::presenter
