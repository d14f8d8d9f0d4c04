#pragma once
// A dropped or uploaded file turned into the content of one service item: a text or Word
// document into text slides, a presentation into its slides' texts, a picture, film or sound
// file into one slide that shows it. Pure functions over the name and the bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "model/slide.h"
#include "services/service_error.h"

namespace zx::services {

using model::ServiceItemKind;
using model::Slide;

// Files larger than this (256 MiB) are refused; a file of exactly this size is converted.
inline constexpr std::uint64_t kMaxDroppedFileBytes = 268435456;
// A text slide holds at most this many lines.
inline constexpr std::size_t kTextSlideLines = 8;

// The media of a picture, film or sound file.
struct DroppedMedia {
  std::string mime;
  std::string extension;  // lower-cased; empty when the name has none
  std::string bytes;      // the whole file

  bool operator==(const DroppedMedia&) const = default;
};

// One service item's content made from a file.
struct DroppedFile {
  std::string title;          // extract_file_name of the file's name
  std::vector<Slide> slides;  // never empty
  std::optional<DroppedMedia> media;
  ServiceItemKind kind = ServiceItemKind::Custom;

  bool operator==(const DroppedFile&) const = default;
};

// By the file's kind (its extension): text, Word, presentation, film, sound or picture. The
// name may carry folders ("/" or "\"). Failures are Message errors with the texts to show,
// except what the Word and presentation readers report.
Result<DroppedFile, ServiceError> convert_dropped_file(std::string_view name, std::string_view bytes);

// The text of a text file: UTF-16 (LE after FF FE, BE after FE FF; an unpaired surrogate is
// refused), otherwise UTF-8 without its leading byte-order marks.
Result<std::string, ServiceError> decode_text_file(std::string_view bytes);

// Custom slides of up to 8 lines: the text split at "[---]" (anywhere), then at blank lines
// ("\n\n") into blocks; lines trimmed, blank ones dropped; labels "1", "2", ... only when there
// are two slides or more; the title as source. Empty when no line holds anything.
std::vector<Slide> text_to_slides(std::string_view title, std::string_view text);

// The lines of a text (split at line feeds), trimmed, without the blank ones.
std::vector<std::string> split_non_empty_lines(std::string_view text);

// The one-slide item of a picture, film or sound file.
DroppedFile make_media_item(std::string title, ServiceItemKind kind, std::string_view label,
                            std::string_view name, std::string_view bytes, std::string_view mime);

}  // namespace zx::services
