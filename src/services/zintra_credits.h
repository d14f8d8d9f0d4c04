#pragma once
// The song credits of an item of a Zintra service document: its CCLI song number, copyright
// and authors from the item header's keys, its audit list and the footer lines the desktop
// program printed under its slides; and the source line the item's slides show. Pure functions.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "model/slide.h"
#include "services/song_slides.h"

namespace zx::services {

// The credits of one item header (an object; any other value gives no credits). `title` is the
// item title after its default; a footer line equal to it (ASCII case ignored) is skipped.
// Authors hold one line of text as the document gives it.
SongCredits read_item_credits(const nlohmann::json& header, std::string_view title);

// The line shown as the slides' source: the authors for a Songs item; for every other kind the
// first non-blank "footer" line, trimmed (a footer string counts as one line); else none.
std::optional<std::string> item_source(const nlohmann::json& header, model::ServiceItemKind kind,
                                       const SongCredits& credits);

// Sorts one footer line into the credits: a CCLI number (not from a licence line), else a
// copyright notice, else the authors. A field already set keeps its value.
void classify_footer_line(std::string_view title, std::string_view line, SongCredits& credits);

// The text trimmed, without a leading "CCLI", "CCLI #", "CCLI no", "CCLI no.", "CCLI song no"
// or "CCLI song #" label (ASCII case ignored) and the spaces, "#", "-" and ":" after it.
std::string strip_ccli_prefix(std::string_view text);

// The ASCII digits of the text, in order.
std::string digits_only(std::string_view text);

// A number's JSON text; a string's trimmed text unless that is empty; nothing otherwise.
std::optional<std::string> json_value_text(const nlohmann::json& value);

}  // namespace zx::services
