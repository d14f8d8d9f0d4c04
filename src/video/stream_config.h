#pragma once
// The stream configuration: a request record checked field by field and written into the hub.
//
//   auto status = apply_stream_config(hub, request);   // Result<StreamStatus, std::string>
//
// Fields are applied in a fixed order (cameras, video, audio, delays, encoder, size and rate,
// backup and HLS, SDI output, multicast); the first refused field ends the call with its Swedish
// text and what the earlier fields wrote stays written. Nothing changes while a broadcast runs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "video/hardware.h"
#include "video/records_stream.h"
#include "video/stream_hub.h"
#include "video/stream_status.h"

namespace zx::video {

// Trimmed text of 1 to 80 bytes without ".." and without control characters, else `message`.
Result<std::string, std::string> check_device_text(std::string_view text, std::string_view message);
// A device or output name that goes to ffmpeg as an argument: as check_device_text, and it must
// not start with "-" and may hold only letters, digits, spaces and . , : _ - = + / @ ( ) [ ] #.
Result<std::string, std::string> check_device_name(std::string_view text, std::string_view message);
// A camera address: "rtsp://", "rtsps://" or "srt://", at most 300 bytes, no white space or
// control characters. Trimmed.
Result<std::string, std::string> check_camera_url(std::string_view text);
// "libx264", "h264_nvenc", "h264_qsv" or "h264_amf" from their accepted names.
Result<std::string, std::string> normalize_encoder_name(std::string_view text);
// "udp://" + a multicast IPv4 address + ":" + port, with the port's leading zeros dropped.
Result<std::string, std::string> check_multicast(std::string_view text);

// What the hardware settings mean for the stream: camera 1 from the DeckLink input (unchanged when
// that name is blank), the mixer's USB sound device (silence when blank), the SDI output, 200 ms
// sound delay, the MP4 copy and HLS on; nothing else.
StreamConfigIn derive_stream_config(const ChurchHardware& hardware);

// The slots sorted by id (the sort keeps slots of one id in their order).
void sort_stream_entries(std::vector<CameraSlot>& slots);

Result<StreamStatus, std::string> apply_stream_config(const StreamHub& hub, const StreamConfigIn& request,
                                                      const Environment& env);
Result<StreamStatus, std::string> apply_stream_config(const StreamHub& hub, const StreamConfigIn& request);

// "239.1.2.3" as its parts, each 0..255 (digits, one leading "+"); the first bad part ends it
// with "ogiltig multicast-adress". The caller checks the count.
Result<std::vector<std::uint8_t>, std::string> parse_dotted_octets(std::string_view text);

}  // namespace zx::video
