// The entry point of a fuzz target without libFuzzer: feeds LLVMFuzzerTestOneInput every file named
// on the command line (a folder: each file in it, as a corpus), or with no argument a fixed set of
// inputs of its own (empty, random bytes, random text made of the characters markup and JSON are
// built from), the same on every run. A target that crashes, aborts or hangs on one fails its ctest
// run; a file that cannot be read fails it too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void feed(std::string_view bytes) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

bool feed_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kan inte läsa %s\n", path.c_str());
    return false;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  feed(bytes);
  return true;
}

void feed_own_inputs() {
  constexpr std::string_view kAlphabet = "<>/=\"' {}[]:,.-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ\n\t\\&;#?";
  std::mt19937 random(20261216);
  feed({});
  for (int i = 0; i < 400; ++i) {
    std::string bytes(random() % 4096, '\0');
    const bool text = i % 2 == 1;
    for (char& c : bytes) c = text ? kAlphabet[random() % kAlphabet.size()] : static_cast<char>(random());
    feed(bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    feed_own_inputs();
    return 0;
  }
  bool all_read = true;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
        if (entry.is_regular_file()) all_read = feed_file(entry.path()) && all_read;
      }
    } else {
      all_read = feed_file(path) && all_read;
    }
  }
  return all_read ? 0 : 1;
}
