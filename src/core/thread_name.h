#pragma once
// The names threads go by in the log and the system: the one given to spawn_named or
// name_current_thread, "main" on the first thread. Apart from thread.h so the panic report can
// name its thread without the code that starts threads.
#include <string>

namespace zx {

// The calling thread's name: the one given to spawn_named or name_current_thread, "main" on
// the process's first thread, else "namnlös".
std::string current_thread_name();

// Names a thread that was not started by spawn_named (for the log and the system).
void name_current_thread(std::string name);

}  // namespace zx
