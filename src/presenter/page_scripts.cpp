/*
 * Finds built-in page files by a linear search on their exact names, and keeps each script's view
 * in a function-local static, so its search runs once.
 */
#include "presenter/page_scripts.h"

namespace zx::presenter {

std::string_view page_file(std::string_view name) {
  for (const EmbeddedFile& file : embedded_page_files()) {
    if (file.name == name) return file.bytes;
  }
  // An unknown name gives an empty view, not an error.
  return {};
}

std::string_view chord_script() {
  static const std::string_view text = page_file("chords.js");
  return text;
}

std::string_view page_script() {
  static const std::string_view text = page_file("page.js");
  return text;
}

std::string_view fit_script() {
  static const std::string_view text = page_file("fit.js");
  return text;
}

std::string_view stage_script() {
  static const std::string_view text = page_file("stage.js");
  return text;
}

std::string_view operator_script() {
  static const std::string_view text = page_file("operator.js");
  return text;
}

}  // namespace zx::presenter
