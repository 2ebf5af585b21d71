// Chunks made on the spot for tests: content bytes, their zlib-framed compressed form, and the
// Chunk record describing both, as a publisher would write them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "release/records.h"

namespace vendrel::test {

struct TestChunk {
  std::string content;
  std::string wire_bytes;  // zlib framing around raw deflate
  Chunk chunk;
};

// Compresses `content` (zlib framing) and describes it.
TestChunk make_test_chunk(std::string_view content);

// `length` bytes that compress poorly, different for every `seed`.
std::string noise(std::size_t length, unsigned seed);

// A fresh folder under the system's temporary folder, removed with its content at the end.
class ScratchFolder {
 public:
  ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes bytes to a file, replacing it; the test fails at once on an error.
void write_bytes(const std::filesystem::path& path, std::string_view bytes);
// The whole file, or empty when it cannot be read.
std::string read_bytes(const std::filesystem::path& path);

}  // namespace vendrel::test
