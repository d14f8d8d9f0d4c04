#pragma once
// Every thread of the program starts through spawn_named, so an internal failure in it is logged
// with its name and ends that thread only.
#include <functional>
#include <string>

#include "core/io_error.h"
#include "core/result.h"
#include "core/thread_name.h"

namespace zx {

// Starts a detached thread named `name` (the system shows at most 15 bytes of it) running
// `body`. An exception that escapes the body is written to the diagnostics log as an internal
// failure of that thread and standard error gets the report; the thread then ends, the
// process goes on. Fails only when the system cannot start a thread.
Result<void, IoError> spawn_named(std::string name, std::function<void()> body);
// The same, and `ended` runs on the thread once the body has returned, or has thrown and been
// reported (Worker's end mark, core/worker.h). It does not run when the thread did not start.
Result<void, IoError> spawn_named(std::string name, std::function<void()> body, std::function<void()> ended);

}  // namespace zx
