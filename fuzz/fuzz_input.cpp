/*
 * Keeps the fuzz targets' files under one randomly named folder per process, made on first use and
 * removed by a static's destructor at normal exit, and aborts when a checked property fails.
 */
#include "fuzz/fuzz_input.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <system_error>

namespace vendrel::fuzz {

namespace {

// The folder goes with the program, as a test's own folder does.
struct Scratch {
  std::filesystem::path path;
  ~Scratch() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::filesystem::path& scratch_folder() {
  static const Scratch folder = [] {
    std::random_device seed;
    std::filesystem::path made =
        std::filesystem::temp_directory_path() /
        ("vendrel-fuzz-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(made);
    // Built in place as the static itself: a temporary's destructor would delete the folder just
    // made.
    return Scratch{made};
  }();
  return folder.path;
}

std::filesystem::path scratch_subfolder(std::string_view name) {
  const std::filesystem::path folder = scratch_folder() / name;
  std::filesystem::create_directories(folder);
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
