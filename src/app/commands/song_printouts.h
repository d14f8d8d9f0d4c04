#pragma once
// The printouts of a song and of a list of slides, shared by the song, bible and present
// commands. Each is made as text, then written to standard output (and standard error).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/slide.h"
#include "songs/song.h"

namespace zx::app::commands {

// "titel: ", "språk: ", "författare: ", "versordning: ", "verser: ", "slides: ",
// "copyright: ", "CCLI: " lines; the optional ones only when the song has them.
std::string song_printout(const songs::Song& song);
void print_song(const songs::Song& song);

struct SlidesPrintout {
  std::string out;  // for standard output
  std::string err;  // for standard error: the note of a slide number out of range
};

// Without a number every slide under a "--- slide N/T ---" header; with one only that slide's
// text (0 counts as 1), or the note that there is no such slide.
SlidesPrintout slides_printout(const std::vector<model::Slide>& slides, std::optional<std::uint64_t> only);
void print_slides(const std::vector<model::Slide>& slides, std::optional<std::uint64_t> only = std::nullopt);

}  // namespace zx::app::commands
