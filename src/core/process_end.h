#pragma once
// The one way the program ends: the steps that finish its work (a broadcast's files, a
// recording's MP3) run first, every child still running is stopped, standard output and error are
// flushed, and the process ends without static destructors, so detached threads never touch
// destroyed globals.
//
//   at_process_end([hub] { stop_stream(hub); });   // at start-up, once the part exists
//   ...
//   end_process(0);                                  // console quit, signal, window closed
#include <functional>

namespace zx {

// Adds a step that end_process runs. Steps run side by side, each on a thread of its own, and
// the end waits for them a bounded time; a step must not wait for the thread that ends.
void at_process_end(std::function<void()> step);

// Runs the steps, interrupts the remaining children and waits a little for them (then kills
// them), flushes standard output and error (and nothing else: another thread may hold standard
// input's lock in a read for ever), and ends the process with `exit_code`. A second caller waits
// for the first one's end.
[[noreturn]] void end_process(int exit_code);

}  // namespace zx
