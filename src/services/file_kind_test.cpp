#include "services/file_kind.h"

#include <gtest/gtest.h>

namespace zx::services {
namespace {

TEST(FileKind, KindKindTextAndMimeTypeFromTheName) {
  const struct {
    std::string_view name;
    DropKind kind;
    std::optional<std::string_view> kind_text;
    std::string_view mime;
  } cases[] = {
      {"Intro.MP4", DropKind::Video, "video", "video/mp4"},
      {"Intro.MOV", DropKind::Video, "video", "video/quicktime"},
      {"klipp.m4v", DropKind::Video, "video", "video/mp4"},
      {"klipp.webm", DropKind::Video, "video", "video/webm"},
      {"Psalm.TXT", DropKind::Text, "custom", "application/octet-stream"},
      {"noter.markdown", DropKind::Text, "custom", "application/octet-stream"},
      {"Psalm 23.docx", DropKind::Word, "custom", "application/octet-stream"},
      {"gammal.doc", DropKind::Other, std::nullopt, "application/octet-stream"},
      {"ljud.opus", DropKind::Audio, "audio", "audio/ogg"},
      {"ljud.oga", DropKind::Audio, "audio", "audio/ogg"},
      {"ljud.mp3", DropKind::Audio, "audio", "audio/mpeg"},
      {"ljud.wav", DropKind::Audio, "audio", "audio/wav"},
      {"ljud.m4a", DropKind::Audio, "audio", "audio/mp4"},
      {"ljud.aac", DropKind::Audio, "audio", "audio/aac"},
      {"ljud.FLAC", DropKind::Audio, "audio", "audio/flac"},
      {"bild.png", DropKind::Image, "image", "image/png"},
      {"bild.jpeg", DropKind::Image, "image", "image/jpeg"},
      {"bild.gif", DropKind::Image, "image", "image/gif"},
      {"bild.webp", DropKind::Image, "image", "image/webp"},
      {"bilder.pptx", DropKind::Presentation, "presentation",
       "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"bilder.ppt", DropKind::Presentation, "presentation", "application/vnd.ms-powerpoint"},
      {"bilder.odp", DropKind::Presentation, "presentation",
       "application/vnd.oasis.opendocument.presentation"},
      {"tal.key", DropKind::Other, std::nullopt, "application/octet-stream"},
      {".txt", DropKind::Other, std::nullopt, "application/octet-stream"},
      {"namn.", DropKind::Other, std::nullopt, "application/octet-stream"},
      {"utan-filändelse", DropKind::Other, std::nullopt, "application/octet-stream"},
      {"C:\\Filmer\\Intro.mp4", DropKind::Video, "video", "video/mp4"},
      {"media.mp4/", DropKind::Video, "video", "video/mp4"},
      {"a.mp4/..", DropKind::Other, std::nullopt, "application/octet-stream"},
      {"bild.J\xC3\x96G", DropKind::Other, std::nullopt, "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_kind_by_extension(c.name), c.kind);
    EXPECT_EQ(kind_name_for_file(c.name), c.kind_text);
    EXPECT_EQ(guess_mime_type(c.name), c.mime);
  }
}

TEST(FileKind, OneKindMimeTypesUseOnlyTheirOwnRows) {
  const struct {
    std::string_view name, video, image, audio;
  } cases[] = {
      {"a.mov", "video/quicktime", "image/jpeg", "audio/mpeg"},
      {"a.png", "video/mp4", "image/png", "audio/mpeg"},
      {"a.ogg", "video/mp4", "image/jpeg", "audio/ogg"},
      {"a.WEBP", "video/mp4", "image/webp", "audio/mpeg"},
      {"utan", "video/mp4", "image/jpeg", "audio/mpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(video_mime_type(c.name), c.video);
    EXPECT_EQ(image_mime_type(c.name), c.image);
    EXPECT_EQ(audio_mime_type(c.name), c.audio);
  }
}

TEST(FileKind, TitleIsTheTrimmedStemOfTheFinalComponent) {
  const struct {
    std::string_view name, title;
  } cases[] = {
      {"C:\\S\xC3\xA5nger\\Amazing Grace .txt", "Amazing Grace"},
      {"Psalm 23.docx", "Psalm 23"},
      {"utan punkt", "utan punkt"},
      {"a.b.txt", "a.b"},
      {".txt", ".txt"},
      {"namn.", "namn"},
      {"mapp/./fil.mp4", "fil"},
      {"mapp//fil.mp4//", "fil"},
      {"C:fil.png", "fil"},
      {"\xE2\x80\x83 Psalm\xC2\xA0.txt", "Psalm"},  // em space and no-break space trimmed
      {"mapp/..", ".."},
      {"", ""},
      {{"\0evil.mp3", 9}, "evil"},              // an X-Filename of "%00evil.mp3"
      {"Lov\u202Esång.mp4", "Lovsång"},
      {"bön\u2067 \u2069.txt", "bön"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract_file_name(c.name), c.title);
  }
}

}  // namespace
}  // namespace zx::services
