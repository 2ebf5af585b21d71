#include "fuzz/fuzz_input.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

namespace vendrel::fuzz {

const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path folder = [] {
    std::random_device seed;
    std::filesystem::path made =
        std::filesystem::temp_directory_path() /
        ("vendrel-fuzz-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(made);
    return made;
  }();
  return folder;
}

void write_whole(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

}  // namespace vendrel::fuzz
