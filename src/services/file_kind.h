#pragma once
// The kind, MIME type and title of a file, decided from its name alone (never its content).
// Pure functions: safe to call from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace zx::services {

// The kind of a file, by its extension.
enum class DropKind { Text, Word, Video, Audio, Image, Presentation, Other };

DropKind file_kind_by_extension(std::string_view file_name);

// "custom" (text and Word), "video", "audio", "image", "presentation"; none for Other.
std::optional<std::string_view> kind_name_for_file(std::string_view file_name);

// The MIME type a file is served with; "application/octet-stream" for text, Word and others.
std::string_view guess_mime_type(std::string_view file_name);

// The MIME type by the rows of one media kind; a name without a usable extension gets
// "video/mp4", "image/jpeg" and "audio/mpeg" respectively.
std::string_view video_mime_type(std::string_view file_name);
std::string_view image_mime_type(std::string_view file_name);
std::string_view audio_mime_type(std::string_view file_name);

// The title of an item made from the file: its stem without folders, trimmed of white space.
// Both '/' and '\' separate folders, and a leading drive ("C:") is dropped, because the names
// come from Windows machines too.
std::string extract_file_name(std::string_view file_name);

// The extension of the name's final component with the letters A-Z lower-cased; none when the
// component has no '.' after its first character, or when the name has no final component.
std::optional<std::string> file_extension(std::string_view file_name);

}  // namespace zx::services
