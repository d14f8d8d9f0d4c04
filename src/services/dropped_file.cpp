#include "services/dropped_file.h"

#include "core/unicode.h"
#include "core/utf8.h"
#include "services/file_kind.h"
#include "services/office_text.h"

namespace zx::services {

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Splits at every occurrence of `separator`; the pieces keep their order (empty ones too).
std::vector<std::string_view> split_at(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace

Result<std::string, ServiceError> decode_text_file(std::string_view bytes) {
  if (bytes.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    std::optional<ByteOrder> order;
    if (b0 == 0xFF && b1 == 0xFE) order = ByteOrder::LittleEndian;
    if (b0 == 0xFE && b1 == 0xFF) order = ByteOrder::BigEndian;
    if (order) {
      auto text = zx::decode_utf16(bytes.substr(2), *order);
      if (!text) return zx::fail(service_message("ogiltig UTF-16-text"));
      return std::move(*text);
    }
  }
  if (!zx::is_valid_utf8(bytes)) return zx::fail(service_message("textfilen är inte UTF-8"));
  return std::string(zx::skip_utf8_boms(bytes));
}

std::vector<std::string> split_non_empty_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : split_at(text, "\n")) {
    std::string_view trimmed = zx::trim_white_space(line);
    if (!trimmed.empty()) lines.emplace_back(trimmed);
  }
  return lines;
}

std::vector<Slide> text_to_slides(std::string_view title, std::string_view text) {
  const std::string normal = replace_all(replace_all(std::string(text), "\r\n", "\n"), "\r", "\n");
  std::vector<std::vector<std::string>> runs;
  for (std::string_view part : split_at(normal, "[---]")) {
    for (std::string_view block : split_at(part, "\n\n")) {
      std::vector<std::string> lines = split_non_empty_lines(block);
      for (std::size_t at = 0; at < lines.size(); at += kTextSlideLines) {
        const std::size_t end = std::min(lines.size(), at + kTextSlideLines);
        runs.emplace_back(std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(at)),
                          std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(end)));
      }
    }
  }
  std::vector<Slide> slides;
  slides.reserve(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    Slide slide;
    slide.kind = ServiceItemKind::Custom;
    slide.title = std::string(title);
    if (runs.size() >= 2) slide.label = std::to_string(i + 1);
    slide.body = std::move(runs[i]);
    slide.source = std::string(title);
    slides.push_back(std::move(slide));
  }
  return slides;
}

DroppedFile make_media_item(std::string title, ServiceItemKind kind, std::string_view label,
                            std::string_view name, std::string_view bytes, std::string_view mime) {
  Slide slide;
  slide.kind = kind;
  slide.title = title;
  slide.label = std::string(label);
  slide.body = {title};
  DroppedFile file;
  file.title = std::move(title);
  file.slides.push_back(std::move(slide));
  file.kind = kind;
  file.media = DroppedMedia{std::string(mime), file_extension(name).value_or(""), std::string(bytes)};
  return file;
}

Result<DroppedFile, ServiceError> convert_dropped_file(std::string_view name, std::string_view bytes) {
  if (bytes.size() > kMaxDroppedFileBytes) {
    return zx::fail(service_message("filen är större än " + std::to_string(kMaxDroppedFileBytes >> 20) + " MB"));
  }
  std::string title = extract_file_name(name);
  switch (file_kind_by_extension(name)) {
    case DropKind::Text: {
      auto text = decode_text_file(bytes);
      if (!text) return zx::fail(text.error());
      auto slides = text_to_slides(title, *text);
      if (slides.empty()) return zx::fail(service_message("textfilen är tom"));
      return DroppedFile{std::move(title), std::move(slides), std::nullopt, ServiceItemKind::Custom};
    }
    case DropKind::Word: return convert_word_file(title, bytes);
    case DropKind::Presentation: return convert_presentation_file(title, name, bytes);
    case DropKind::Video:
      return make_media_item(std::move(title), ServiceItemKind::Media, "film", name, bytes, video_mime_type(name));
    case DropKind::Audio:
      return make_media_item(std::move(title), ServiceItemKind::Media, "ljud", name, bytes, audio_mime_type(name));
    case DropKind::Image:
      return make_media_item(std::move(title), ServiceItemKind::Images, "bild", name, bytes, image_mime_type(name));
    case DropKind::Other: break;
  }
  return zx::fail(service_message("kan inte släppa ." + file_extension(name).value_or("") +
                                  " — använd sångtext, Word, bild, film, ljud eller PowerPoint"));
}

}  // namespace zx::services
