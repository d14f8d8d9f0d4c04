#pragma once
// A dropped or uploaded file turned into the content of one service item: a text or Word
// document into text slides, a presentation into its slides' texts, a picture, film or sound
// file into one slide that shows it. Pure functions over the name and the bytes.
#include <cstdint>
#include <filesystem>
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
// except what the Word and presentation readers report. A file that would add more slides or
// text than one dropped file may (text_slides.h) is refused; the readers count both as they go.
Result<DroppedFile, ServiceError> convert_dropped_file(std::string_view name, std::string_view bytes);

// A text file dropped as a file is read into memory whole, within this budget (8 MiB: song and
// sermon texts are some KB); a larger one is refused before it is read, with
// "textfilen är för stor (max 8 MB)".
inline constexpr std::uint64_t kDroppedTextBudget = 8 * 1024 * 1024;

// convert_dropped_file for an upload kept on disk (`file`, `size` bytes), never read whole: the
// kind comes from the name first, so a kind that is refused is refused unread; a text file is
// read within kDroppedTextBudget; a Word document or presentation is read from the file part by
// part, each part within its budget. A picture, film or sound file gets an item without bytes:
// the caller moves the file into place.
Result<DroppedFile, ServiceError> convert_dropped_file_at(std::string_view name, const std::filesystem::path& file,
                                                          std::uint64_t size);

// The text of a text file: UTF-16 (LE after FF FE, BE after FE FF; an unpaired surrogate is
// refused), otherwise UTF-8 without its leading byte-order marks.
Result<std::string, ServiceError> decode_text_file(std::string_view bytes);

// The one-slide item of a picture, film or sound file.
DroppedFile make_media_item(std::string title, ServiceItemKind kind, std::string_view label,
                            std::string_view name, std::string_view bytes, std::string_view mime);

}  // namespace zx::services
