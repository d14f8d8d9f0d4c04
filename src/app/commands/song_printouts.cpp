/*
 * Turns a song or a list of slides into text and writes it out. The functions that build text only
 * return it, so callers can add lines of their own before printing and tests can compare strings.
 * The print functions are thin wrappers that pass the finished text on.
 */
#include "app/commands/song_printouts.h"

#include "app/commands/output.h"
#include "services/song_slides.h"

namespace zx::app::commands {

std::string song_printout(const songs::Song& song) {
  std::string text = "titel: " + std::string(songs::song_title(song)) + "\n";
  if (song.lang) text += "språk: " + *song.lang + "\n";
  if (!song.authors.empty()) {
    text += "författare: ";
    for (std::size_t i = 0; i < song.authors.size(); ++i) {
      if (i > 0) text += ", ";
      text += song.authors[i].name;
    }
    text += "\n";
  }
  text += "versordning: ";
  // Without a verse order the line is still printed, with a marker in place of the names.
  if (song.verse_order.empty()) {
    text += "(filordning)";
  } else {
    for (std::size_t i = 0; i < song.verse_order.size(); ++i) {
      if (i > 0) text += " ";
      text += song.verse_order[i];
    }
  }
  text += "\n";
  text += "verser: " + std::to_string(song.verses.size()) + "\n";
  // The song is converted to slides just to count them, so the number agrees with what
  // print_slides lists for the same song.
  text += "slides: " + std::to_string(services::song_to_slides(song).size()) + "\n";
  if (song.copyright) text += "copyright: " + *song.copyright + "\n";
  if (song.ccli) text += "CCLI: " + *song.ccli + "\n";
  return text;
}

void print_song(const songs::Song& song) { print_out(song_printout(song)); }

SlidesPrintout slides_printout(const std::vector<model::Slide>& slides, std::optional<std::uint64_t> only) {
  SlidesPrintout printout;
  const std::string total = std::to_string(slides.size());
  if (!only) {
    for (std::size_t i = 0; i < slides.size(); ++i) {
      printout.out += "--- slide " + std::to_string(i + 1) + "/" + total + " ---\n";
      printout.out += services::render_slide_text(slides[i]);
    }
    return printout;
  }
  // Slide numbers start at 1 and indexes at 0, so 2 gives index 1. Zero is handled apart because
  // the type is unsigned: 0 - 1 would wrap to the largest value and be reported as out of range.
  // With three slides, 4 gives index 3, which fails the check below.
  const std::uint64_t index = *only == 0 ? 0 : *only - 1;
  if (index < slides.size()) {
    printout.out = services::render_slide_text(slides[index]);
  } else {
    printout.err = "finns ingen slide " + std::to_string(*only) + " (1–" + total + ")\n";
  }
  return printout;
}

void print_slides(const std::vector<model::Slide>& slides, std::optional<std::uint64_t> only) {
  auto printout = slides_printout(slides, only);
  print_out(printout.out);
  if (!printout.err.empty()) print_err(printout.err);
}

}  // namespace zx::app::commands
