#pragma once
// What a dropped or uploaded file becomes (dropped_file.h): the content of one service item, with
// the media of a picture, film or sound file. The Word and presentation readers (office_text.h)
// make it too.
#include <optional>
#include <string>
#include <vector>

#include "model/slide.h"

namespace zx::services {

using model::ServiceItemKind;
using model::Slide;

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

}  // namespace zx::services
