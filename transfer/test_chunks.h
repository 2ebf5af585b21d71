// Chunks made on the spot for tests: content bytes, their zlib-framed compressed form, and the
// Chunk record describing both, as a publisher would write them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "release/records.h"

namespace vendrel::testing {

struct TestChunk {
  std::string content;
  std::string wire_bytes;  // zlib framing around raw deflate
  Chunk chunk;
};

// Compresses `content` (zlib framing) and describes it.
TestChunk make_test_chunk(std::string_view content);

// `length` bytes that compress poorly, different for every `seed`.
std::string noise(std::size_t length, unsigned seed);

}  // namespace vendrel::testing
