#pragma once
// A dropped or uploaded file turned into the content of one service item: a text or Word
// document into text slides, a presentation into its slides' texts, a picture, film or sound
// file into one slide that shows it. Pure functions over the name and the bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "services/dropped_file_types.h"
#include "services/service_error.h"

namespace zx::services {

// Files larger than this (256 MiB) are refused; a file of exactly this size is converted.
inline constexpr std::uint64_t kMaxDroppedFileBytes = 268435456;

// By the file's kind (its extension): text, Word, presentation, film, sound or picture. The
// name may carry folders ("/" or "\"). Failures are Message errors with the texts to show,
// except what the Word and presentation readers report.
Result<DroppedFile, ServiceError> convert_dropped_file(std::string_view name, std::string_view bytes);

// The text of a text file: UTF-16 (LE after FF FE, BE after FE FF; an unpaired surrogate is
// refused), otherwise UTF-8 without its leading byte-order marks.
Result<std::string, ServiceError> decode_text_file(std::string_view bytes);

// The one-slide item of a picture, film or sound file.
DroppedFile make_media_item(std::string title, ServiceItemKind kind, std::string_view label,
                            std::string_view name, std::string_view bytes, std::string_view mime);

}  // namespace zx::services
