#pragma once
// The scripts of the server-built pages, the files of web/pages built into the program. The
// pages write them in unchanged.
#include <span>
#include <string_view>

#include "core/embedded_files.h"

namespace zx::presenter {

// Every file of web/pages as built into the program.
std::span<const EmbeddedFile> embedded_page_files();

// The bytes of the built-in file `name` of web/pages; empty when there is none.
std::string_view page_file(std::string_view name);

// web/pages/chords.js: the chord grammar, wrapping and stage line markup in the browser.
std::string_view chord_script();
// web/pages/page.js: keeps the projector, overlay and lower-third page current.
std::string_view page_script();
// web/pages/fit.js: shrinks a slide's text until it fits its box (then the box scrolls).
std::string_view fit_script();
// web/pages/stage.js: keeps the stage page current.
std::string_view stage_script();
// web/pages/operator.js: the operator page's controls.
std::string_view operator_script();

}  // namespace zx::presenter
