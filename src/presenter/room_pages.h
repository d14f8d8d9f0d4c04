#pragma once
// The room television page ("/tv") and the phone camera page ("/camera"), built by the server.
//
//   render_tv_page("lekrum", status.running);
//   render_camera_page(3, "Läktare", 9002, "192.168.1.20", "192.168.1.20:4316");
//
// Every text put into a page is escaped. The pages poll the server themselves.
#include <cstdint>
#include <string>
#include <string_view>

namespace zx::presenter {

// "Foajé", "Lekrum" or "Fika"; any other id is the foyer.
std::string_view room_display_name(std::string_view room);

// The projector page in a frame while no stream runs, the stream's picture while one runs, the
// room's notices as a banner and a child number as a badge.
std::string render_tv_page(std::string_view room, bool running);

// The tally lamp of the slot, the phone's rear camera sent four times a second as 320x180 RGBA,
// and the SRT address for a camera app.
std::string render_camera_page(std::uint8_t slot, std::string_view label, std::uint16_t srt_port,
                               std::string_view lan_ip, std::string_view host);

}  // namespace zx::presenter
