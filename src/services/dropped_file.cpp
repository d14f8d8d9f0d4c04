/*
 * Turns a dropped file into slides along two routes, one from bytes in memory and one from a file
 * on disk. Both check the size first, choose a converter by the name's extension, and send the
 * result through within_drop_limits, which counts slides and text before it cleans them. Text is
 * decoded and then split into slides, Word documents and presentations go to their own readers,
 * and media becomes a single slide. Nothing is kept between calls.
 */
#include "services/dropped_file.h"

#include <algorithm>

#include "core/paths.h"
#include "core/read_capped.h"
#include "core/unicode.h"
#include "core/utf8.h"
#include "services/file_kind.h"
#include "services/office_text.h"
#include "services/service.h"
#include "services/text_slides.h"

namespace zx::services {

// The UTF-16 marks are looked for first, because the bytes FF and FE never occur in valid UTF-8
// and such a file would otherwise be refused. FF FE 41 00 is read as little-endian and gives "A".
// UTF-16 without a mark is not detected; it is treated as UTF-8.
Result<std::string, ServiceError> decode_text_file(std::string_view bytes) {
  // Guards the two reads below; an empty or one-byte file goes straight to the UTF-8 check.
  if (bytes.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    std::optional<ByteOrder> order;
    if (b0 == 0xFF && b1 == 0xFE) order = ByteOrder::LittleEndian;
    if (b0 == 0xFE && b1 == 0xFF) order = ByteOrder::BigEndian;
    if (order) {
      // The mark only tells the byte order and is cut off, so it does not end up as a character in
      // the text.
      auto text = zx::decode_utf16(bytes.substr(2), *order);
      if (!text) return zx::fail(service_message("ogiltig UTF-16-text"));
      return std::move(*text);
    }
  }
  if (!zx::is_valid_utf8(bytes)) return zx::fail(service_message("textfilen är inte UTF-8"));
  return std::string(zx::skip_utf8_boms(bytes));
}

DroppedFile make_media_item(std::string title, ServiceItemKind kind, std::string_view label,
                            std::string_view name, std::string_view bytes, std::string_view mime) {
  Slide slide;
  slide.kind = kind;
  slide.title = title;
  slide.label = std::string(label);
  slide.body = {title};
  DroppedFile file;
  // The title is moved only after the slide has taken its copies; moving it earlier would leave
  // the slide's title and line unspecified.
  file.title = std::move(title);
  file.slides.push_back(std::move(slide));
  file.kind = kind;
  file.media = DroppedMedia{std::string(mime), file_extension(name).value_or(""), std::string(bytes)};
  return file;
}

namespace {

ServiceError too_large_to_drop() {
  // Shifting by 20 turns bytes into whole MiB, so 268435456 is shown as 256 and the text follows
  // the constant.
  return service_message("filen är större än " + std::to_string(kMaxDroppedFileBytes >> 20) + " MB");
}

ServiceError text_too_large() {
  return service_message("textfilen är för stor (max " + std::to_string(kDroppedTextBudget >> 20) + " MB)");
}

ServiceError cannot_drop(std::string_view name) {
  return service_message("kan inte släppa ." + file_extension(name).value_or("") +
                         " — använd sångtext, Word, bild, film, ljud eller PowerPoint");
}

Result<DroppedFile, ServiceError> convert_text_file(std::string title, std::string_view bytes) {
  auto text = decode_text_file(bytes);
  if (!text) return zx::fail(text.error());
  auto slides = text_to_slides(title, *text);
  // An empty result becomes an error here, so a text file that converts has at least one slide to
  // pass on.
  if (slides.empty()) return zx::fail(service_message("textfilen är tom"));
  // The title is moved last, since text_to_slides still needs it above.
  return DroppedFile{std::move(title), std::move(slides), std::nullopt, ServiceItemKind::Custom};
}

// Whatever a file converts to adds at most the dropped file's slides and text, and every text of
// it keeps to the rule of texts from outside: no hidden control or direction character (a tab
// reads as a space), each cut to its length in characters.
Result<DroppedFile, ServiceError> within_drop_limits(Result<DroppedFile, ServiceError> converted) {
  if (!converted) return converted;
  // The limits count what the file holds, before any line is cut.
  if (auto refused = dropped_slides_refusal(converted->slides)) return zx::fail(service_message(std::move(*refused)));
  converted->title = cleaned_stored_text(converted->title, kLongestServiceTitle);
  // A line left blank by the rule goes as blank lines do, and a slide left without lines with it.
  std::erase_if(converted->slides, [](Slide& slide) {
    // Noted before the cleaning, so that only a text slide that loses its last line is removed. A
    // slide that arrived without lines, or one that shows media, stays.
    const bool had_lines = !slide.body.empty() && slide.kind == ServiceItemKind::Custom;
    // Has to come before the cleaning, which does not let control characters through: "a", tab,
    // "b" becomes "a b" instead of risking that the words run together.
    for (auto& line : slide.body) std::replace(line.begin(), line.end(), '\t', ' ');
    clean_slide_texts(slide);
    // Trimming follows the cleaning because that can leave bare spaces: a line holding just a tab
    // has become one space, is trimmed to nothing and is then erased.
    for (auto& line : slide.body) line = std::string(zx::trim_white_space(line));
    std::erase_if(slide.body, [](const std::string& line) { return line.empty(); });
    return had_lines && slide.body.empty();
  });
  // Checked again because the cleaning may have removed every slide the converter delivered;
  // callers can count on at least one slide in a success.
  if (converted->slides.empty()) return zx::fail(service_message("filen har ingen text som kan visas"));
  return converted;
}

// Declared ahead because the public functions come first, and convert_at in turn calls back into
// convert_dropped_file.
Result<DroppedFile, ServiceError> convert_at(std::string_view name, const std::filesystem::path& file, std::uint64_t size);
Result<DroppedFile, ServiceError> convert_bytes(std::string_view name, std::string_view bytes);

}  // namespace

Result<DroppedFile, ServiceError> convert_dropped_file_at(std::string_view name, const std::filesystem::path& file,
                                                          std::uint64_t size) {
  return within_drop_limits(convert_at(name, file, size));
}

Result<DroppedFile, ServiceError> convert_dropped_file(std::string_view name, std::string_view bytes) {
  return within_drop_limits(convert_bytes(name, bytes));
}

namespace {

Result<DroppedFile, ServiceError> convert_at(std::string_view name, const std::filesystem::path& file,
                                             std::uint64_t size) {
  // Relies on the size the caller gave, so a file that is too large is refused without being
  // opened.
  if (size > kMaxDroppedFileBytes) return zx::fail(too_large_to_drop());
  std::string title = extract_file_name(name);
  switch (file_kind_by_extension(name)) {
    case DropKind::Text: {
      if (size > kDroppedTextBudget) return zx::fail(text_too_large());
      auto bytes = read_file_capped(file, kDroppedTextBudget);
      if (!bytes) return zx::fail(service_message("kunde inte läsa filen: " + display_text(bytes.error())));
      // Counts what was really read, since the file on disk may be larger than the size the caller
      // stated.
      if (bytes->size() > kDroppedTextBudget) return zx::fail(text_too_large());
      return convert_text_file(std::move(title), *bytes);
    }
    case DropKind::Word: return convert_word_file_at(title, file);
    case DropKind::Presentation: return convert_presentation_file_at(title, name, file);
    case DropKind::Video:
    case DropKind::Audio:
    // Goes through the in-memory route with no bytes, so title, label and MIME type are chosen in
    // one place. The limits are then applied twice, here and in the outer call, the second time to
    // texts already cleaned.
    case DropKind::Image: return convert_dropped_file(name, "");
    case DropKind::Other: break;
  }
  return zx::fail(cannot_drop(name));
}

Result<DroppedFile, ServiceError> convert_bytes(std::string_view name, std::string_view bytes) {
  if (bytes.size() > kMaxDroppedFileBytes) return zx::fail(too_large_to_drop());
  std::string title = extract_file_name(name);
  switch (file_kind_by_extension(name)) {
    case DropKind::Text: {
      // The text budget is far below the general limit: a text of 9 MiB passes the first check and
      // stops here, before it is decoded.
      if (bytes.size() > kDroppedTextBudget) return zx::fail(text_too_large());
      return convert_text_file(std::move(title), bytes);
    }
    case DropKind::Word: return convert_word_file(title, bytes);
    case DropKind::Presentation: return convert_presentation_file(title, name, bytes);
    // Film and sound share the kind Media and differ in label and MIME type, while pictures have
    // the kind Images.
    case DropKind::Video:
      return make_media_item(std::move(title), ServiceItemKind::Media, "film", name, bytes, video_mime_type(name));
    case DropKind::Audio:
      return make_media_item(std::move(title), ServiceItemKind::Media, "ljud", name, bytes, audio_mime_type(name));
    case DropKind::Image:
      return make_media_item(std::move(title), ServiceItemKind::Images, "bild", name, bytes, image_mime_type(name));
    case DropKind::Other: break;
  }
  // Uses the name and not the title, because the message needs the extension.
  return zx::fail(cannot_drop(name));
}

}  // namespace

}  // namespace zx::services
