/*
 * Cleans the paths stored in archives and derives a package's file name and read-me from the
 * service title. The functions keep no state and touch no files, so each result depends only on
 * the arguments. A path is either cleaned or refused with an error, while a title is never
 * refused: the file name goes through the slug and has a fallback, and the read-me takes the title
 * unchanged.
 */
#include "services/package_paths.h"

#include <algorithm>

namespace zx::services {
namespace {


}  // namespace

Result<std::string, ServiceError> sanitize_package_path(std::string_view path, std::string_view archive) {
  std::string text(path);
  // This comes before the checks so that they and the split see one kind of separator: "\bild.jpg"
  // becomes "/bild.jpg" and is refused for its leading slash.
  std::replace(text.begin(), text.end(), '\\', '/');
  // The search covers the whole text, not single parts, so a name such as "a..b.jpg" is refused
  // too.
  if (text.find("..") != std::string::npos || (!text.empty() && text.front() == '/') ||
      text.find(':') != std::string::npos || text.find('\0') != std::string::npos) {
    return zx::fail(service_message("ogiltig sökväg i " + std::string(archive)));
  }
  std::string clean;
  std::size_t start = 0;
  // The loop goes one step past the end so that the last part is closed without a slash after it.
  // "media/./a/" splits into "media", ".", "a" and an empty part, and comes out as "media/a".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/') {
      std::string_view part = std::string_view(text).substr(start, i - start);
      if (!part.empty() && part != ".") {
        if (!clean.empty()) clean += '/';
        clean += part;
      }
      start = i + 1;
    }
  }
  if (clean.empty()) return zx::fail(service_message("tom filsökväg i " + std::string(archive)));
  return clean;
}

std::string slugify_title(std::string_view title) {
  std::string slug;
  // Adds a separator only after a letter or digit, so runs collapse to one "-" and the slug never
  // starts with one.
  auto other = [&] {
    if (!slug.empty() && slug.back() != '-') slug += '-';
  };
  for (std::size_t i = 0; i < title.size();) {
    unsigned char c = static_cast<unsigned char>(title[i]);
    if (c < 0x80) {
      if (c >= '0' && c <= '9') {
        slug += static_cast<char>(c);
      } else if (c >= 'a' && c <= 'z') {
        slug += static_cast<char>(c);
      } else if (c >= 'A' && c <= 'Z') {
        slug += static_cast<char>(c + 32);
      } else {
        other();
      }
      ++i;
      continue;
    }
    // Two-byte letters of the table: U+00C0..U+00FF are C3 80..C3 BF.
    if (c == 0xC3 && i + 1 < title.size()) {
      unsigned char d = static_cast<unsigned char>(title[i + 1]);
      char folded = 0;
      switch (d) {
        case 0x84: case 0x85: case 0xA0: case 0xA1: case 0xA4: case 0xA5: folded = 'a'; break;  // Ä Å à á ä å
        case 0x89: case 0xA8: case 0xA9: folded = 'e'; break;                                  // É è é
        case 0x96: case 0x98: case 0xB6: case 0xB8: folded = 'o'; break;                       // Ö Ø ö ø
        case 0x9C: case 0xBC: folded = 'u'; break;                                             // Ü ü
        default: break;
      }
      if (folded != 0 && (d & 0xC0) == 0x80) {
        slug += folded;
        i += 2;
        continue;
      }
    }
    // Any other character, whole: skip its continuation bytes.
    other();
    // The first byte is passed unconditionally, so the loop moves on even when the text is not
    // valid UTF-8.
    ++i;
    while (i < title.size() && (static_cast<unsigned char>(title[i]) & 0xC0) == 0x80) ++i;
  }
  // In practice only a trailing "-" is left to cut: "Psalm 100!" gives "psalm-100-" and then
  // "psalm-100". No match means that the slug is empty.
  std::size_t begin = slug.find_first_not_of('-');
  if (begin == std::string::npos) return {};
  std::size_t end = slug.find_last_not_of('-');
  return slug.substr(begin, end - begin + 1);
}

std::string make_package_file_name(std::string_view title) {
  std::string slug = slugify_title(title);
  if (slug.empty()) return "gudstjanst.zinxz";
  return slug + ".zinxz";
}

std::string make_package_readme(std::string_view title) {
  std::string text;
  text += "zintrax gudstjänstpaket\n";
  text += "Titel: ";
  text += title;
  text += "\n";
  text += "\n";
  text += "Det här är en zip-fil (.zinxz) med gudstjänstordning, sånger, bibeltext,\n";
  text += "egna texter, bilder och film (plus ev. start/stopp på filmen).\n";
  text += "\n";
  text += "Förbered hemma, mejla filen, öppna på kyrkdatorn:\n";
  text += "zintrax live den-här-filen.zinxz\n";
  text += "eller i operatören: Öppna gudstjänst.\n";
  text += "\n";
  text += "Stora mp4 kan vara för tunga för e-post (ofta max ~25 MB).\n";
  text += "Då: USB, nätverksshare eller molnlänk istället.\n";
  return text;
}

}  // namespace zx::services
