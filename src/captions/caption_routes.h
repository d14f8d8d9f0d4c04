#pragma once
// The four caption routes of the live router: the event stream, the overlay page, its script and
// its fonts.
//
//   LiveRoutes routes;
//   plug_caption_routes(routes, controller_bus, std::make_shared<CaptionStreams>());
//   auto router = live_router(std::move(routes));
#include <memory>

#include "captions/live_router.h"
#include "captions/live_stream.h"
#include "translation/event_bus.h"

namespace zx::captions {

// Fills the stream, overlay page, overlay script and font handlers of `routes`. A font name is
// percent-decoded first; one that is not UTF-8 then is refused with 400 before the font lookup.
void plug_caption_routes(LiveRoutes& routes, std::shared_ptr<zx::translation::EventBus> bus,
                         std::shared_ptr<CaptionStreams> streams);

}  // namespace zx::captions
