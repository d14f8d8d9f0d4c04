#include "core/platform_library.h"

#include <dlfcn.h>

#include <mutex>

namespace zx {
namespace {

// dlerror() is per thread, but a message is only meaningful right after the failing call; the
// lock keeps two loaders from interleaving their call and its message in one thread pool.
std::mutex& loader_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string last_loader_error() {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string("okänt fel");
}

}  // namespace

LoadedLibrary::LoadedLibrary(void* handle)
    : handle_(handle, [](void* h) {
        std::lock_guard lock(loader_mutex());
        ::dlclose(h);
      }) {}

namespace {
Result<void*, std::string> load(const std::string& path, int extra_flags) {
  std::lock_guard lock(loader_mutex());
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | extra_flags);
  if (handle == nullptr) return fail(last_loader_error());
  return handle;
}
}  // namespace

Result<LoadedLibrary, std::string> LoadedLibrary::open(const std::string& path) {
  auto handle = load(path, 0);
  if (!handle) return fail(std::move(handle.error()));
  return LoadedLibrary(*handle);
}

Result<LoadedLibrary, std::string> LoadedLibrary::open_to_stay(const std::string& path) {
  auto handle = load(path, RTLD_NODELETE);
  if (!handle) return fail(std::move(handle.error()));
  return LoadedLibrary(*handle);
}

Result<void*, std::string> LoadedLibrary::symbol(const std::string& name) const {
  std::lock_guard lock(loader_mutex());
  ::dlerror();
  void* address = ::dlsym(handle_.get(), name.c_str());
  if (address == nullptr) return fail(last_loader_error());
  return address;
}

}  // namespace zx
