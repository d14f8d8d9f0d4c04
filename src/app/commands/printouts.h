#pragma once
// The printouts more than one command shows: the CCLI status (and, with the song slides, a song
// and a list of slides). Each is made as text, then written to standard output.
#include <string>

#include "songs/ccli.h"
#include "songs/ccli_report.h"

namespace zx::app::commands {

// Licence (or how to set one), church and report address when present, the counts, then one
// line per logged use: "  date  title  [CCLI or —]  service".
std::string ccli_status_printout(const songs::CcliStatus& status);
void print_ccli_status(const songs::CcliStore& store);

}  // namespace zx::app::commands
