#pragma once
// A shared library loaded at run time, for the runtimes the program may use when they are
// installed (the NDI runtime). Linux form in platform_library.cpp (dlopen).
//
//   auto library = LoadedLibrary::open("/usr/lib/libndi.so.6");   // or a bare name: system path only
//   if (!library) ...library.error()...                              // the loader's own message
//   auto entry = library->symbol("NDIlib_initialize");
//
// The library is unloaded when its last handle goes, unless it was opened to stay. Opening the
// same file twice gives two handles on one loaded copy.
#include <memory>
#include <string>

#include "core/result.h"

namespace zx {

class LoadedLibrary {
 public:
  // Loads `path` with every symbol bound at once and none made global. A name without "/" is
  // looked up on the system's library path only.
  static Result<LoadedLibrary, std::string> open(const std::string& path);
  // The same for a library that must stay loaded until the process ends (one whose statics or
  // threads would outlive an unload, as a GUI toolkit's do): its last handle going unloads nothing.
  static Result<LoadedLibrary, std::string> open_to_stay(const std::string& path);

  // The address of an exported symbol, or the loader's message.
  Result<void*, std::string> symbol(const std::string& name) const;

 private:
  explicit LoadedLibrary(void* handle);
  std::shared_ptr<void> handle_;
};

}  // namespace zx
