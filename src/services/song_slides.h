#pragma once
// Songs as slides: the verse order, sections and slide bodies of a song, its credits on its
// slides, the plain-text form of a slide, and walking a service's slides. Pure functions.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/slide.h"
#include "services/service.h"
#include "songs/song.h"

namespace zx::services {

// What a song contributes to the credit lines of its slides.
struct SongCredits {
  std::optional<std::string> authors;    // join_song_authors
  std::optional<std::string> copyright;  // trimmed; none when blank
  std::optional<std::string> ccli;       // trimmed; none when blank

  bool operator==(const SongCredits&) const = default;
};

SongCredits collect_song_credits(const songs::Song& song);

// The song's slides by its verse order (all verses in stored order when the order is empty),
// each verse split at "[---]" lines into sections and each section into bodies of at most
// `lines_per_slide` lines (0: no limit). A non-empty order that names no verse gives no slides.
std::vector<Slide> split_song_into_slides(const songs::Song& song, std::uint8_t lines_per_slide);
// split_song_into_slides without a line limit.
std::vector<Slide> song_to_slides(const songs::Song& song);

// The verse an order entry names, ASCII case-insensitively: the exact id, else "c" finds "c1"
// and "c1" finds "c". Nothing else matches.
const songs::Verse* find_order_verse(const songs::Song& song, std::string_view entry);

// The sections of a verse: lines between "[---]" separator lines (matched after trimming white
// space); empty sections dropped; at least one (possibly empty) section.
std::vector<std::vector<std::string>> split_verse_sections(const std::vector<std::string>& lines);

// Slide bodies of at most `limit` lines each (0: one body); an empty section gives one empty body.
std::vector<std::vector<std::string>> chunk_slide_lines(const std::vector<std::string>& lines,
                                                        std::uint8_t limit);

// The plain-text form: "[title · label]", the body (or the columns when there are two or more),
// then "— source", the copyright and "CCLI number"; every line ends with a line feed.
std::string render_slide_text(const Slide& slide);

// Fills the missing (absent or blank) credits of a songs slide; other slides are left alone.
void fill_song_slide_credits(const SongCredits& credits, Slide& slide);
void fill_song_credits(const SongCredits& credits, std::vector<Slide>& slides);

// Every slide of every item, items in order; valid while the service is unchanged.
std::vector<std::reference_wrapper<const Slide>> collect_service_slides(const Service& service);

void push_service_item(Service& service, ServiceItem item);

}  // namespace zx::services
