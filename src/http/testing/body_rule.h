#pragma once
// A body rule shaped like the program's, for the server's own tests (the program's comes from the
// API's route table): POST (any ASCII case) to "/api/import" and "/api/slide/image" takes up to
// 256 MiB, "/api/camera/frame" 4 MiB (without "slot" in its query refused 400 "ange ?slot="
// before its body), "/api/media/subtitle" 2 MiB (413 with kSubtitleTooLargeMessage), "/api/alert" and
// "/api/theme" 64 KiB; PUT to "/api/songs/12" 64 KiB. No other request has a body.
#include <optional>
#include <string_view>

#include "http/server.h"

namespace zx::http::testing {

std::optional<BodyRule> sample_body_rule(std::string_view method, std::string_view target);

}  // namespace zx::http::testing
