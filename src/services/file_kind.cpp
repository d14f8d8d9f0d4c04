#include "services/file_kind.h"

#include <algorithm>
#include <vector>

#include "core/ascii.h"
#include "core/paths.h"
#include "core/unicode.h"

namespace zx::services {
namespace {

// The final path component: pieces split at '/' and '\', without empty and "." pieces and a
// leading drive. None when nothing remains or the last piece is "..".
std::optional<std::string_view> final_component(std::string_view name) {
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') name.remove_prefix(2);
  std::optional<std::string_view> last;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      std::string_view piece = name.substr(start, i - start);
      if (!piece.empty() && piece != ".") last = piece;
      start = i + 1;
    }
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

// Position of the '.' that starts the extension, or npos when the component has none.
std::size_t extension_dot(std::string_view component) {
  std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  return dot;
}

bool in(std::string_view ext, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

DropKind kind_of_extension(std::string_view ext) {
  if (in(ext, {"md", "txt", "text", "markdown"})) return DropKind::Text;
  if (ext == "docx") return DropKind::Word;
  if (in(ext, {"mp4", "m4v", "mov", "webm"})) return DropKind::Video;
  if (in(ext, {"mp3", "wav", "ogg", "oga", "m4a", "aac", "flac", "opus"})) return DropKind::Audio;
  if (in(ext, {"png", "jpg", "jpeg", "gif", "webp"})) return DropKind::Image;
  if (in(ext, {"pptx", "ppt", "odp"})) return DropKind::Presentation;
  return DropKind::Other;
}

std::string_view video_mime(std::string_view ext) {
  if (ext == "mov") return "video/quicktime";
  if (ext == "webm") return "video/webm";
  return "video/mp4";
}

std::string_view image_mime(std::string_view ext) {
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  return "image/jpeg";
}

std::string_view audio_mime(std::string_view ext) {
  if (ext == "wav") return "audio/wav";
  if (in(ext, {"ogg", "oga", "opus"})) return "audio/ogg";
  if (ext == "m4a") return "audio/mp4";
  if (ext == "aac") return "audio/aac";
  if (ext == "flac") return "audio/flac";
  return "audio/mpeg";
}

std::string_view presentation_mime(std::string_view ext) {
  if (ext == "ppt") return "application/vnd.ms-powerpoint";
  if (ext == "odp") return "application/vnd.oasis.opendocument.presentation";
  return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
}

}  // namespace

std::optional<std::string> file_extension(std::string_view file_name) {
  auto component = final_component(file_name);
  if (!component) return std::nullopt;
  std::size_t dot = extension_dot(*component);
  if (dot == std::string_view::npos) return std::nullopt;
  return zx::ascii_lower(component->substr(dot + 1));
}

DropKind file_kind_by_extension(std::string_view file_name) {
  auto ext = file_extension(file_name);
  return ext ? kind_of_extension(*ext) : DropKind::Other;
}

std::optional<std::string_view> kind_name_for_file(std::string_view file_name) {
  switch (file_kind_by_extension(file_name)) {
    case DropKind::Text:
    case DropKind::Word: return "custom";
    case DropKind::Video: return "video";
    case DropKind::Audio: return "audio";
    case DropKind::Image: return "image";
    case DropKind::Presentation: return "presentation";
    case DropKind::Other: break;
  }
  return std::nullopt;
}

std::string_view guess_mime_type(std::string_view file_name) {
  auto ext = file_extension(file_name).value_or("");
  switch (kind_of_extension(ext)) {
    case DropKind::Video: return video_mime(ext);
    case DropKind::Image: return image_mime(ext);
    case DropKind::Audio: return audio_mime(ext);
    case DropKind::Presentation: return presentation_mime(ext);
    case DropKind::Text:
    case DropKind::Word:
    case DropKind::Other: break;
  }
  return "application/octet-stream";
}

std::string_view video_mime_type(std::string_view file_name) {
  return video_mime(file_extension(file_name).value_or(""));
}

std::string_view image_mime_type(std::string_view file_name) {
  return image_mime(file_extension(file_name).value_or(""));
}

std::string_view audio_mime_type(std::string_view file_name) {
  return audio_mime(file_extension(file_name).value_or(""));
}

std::string extract_file_name(std::string_view file_name) {
  std::string title;
  if (auto component = final_component(file_name)) {
    std::size_t dot = extension_dot(*component);
    title = std::string(dot == std::string_view::npos ? *component : component->substr(0, dot));
  } else {
    title = std::string(file_name);
  }
  std::replace(title.begin(), title.end(), '\\', '/');
  if (std::size_t slash = title.rfind('/'); slash != std::string::npos) title.erase(0, slash + 1);
  // The title is shown on every page: the one rule for texts from outside drops what hides or
  // turns text (a NUL, a right-to-left override).
  return std::string(zx::trim_white_space(zx::without_hidden_controls(title)));
}

}  // namespace zx::services
