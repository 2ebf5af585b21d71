/*
 * Compresses content in memory and fills the record from both forms: hash and size cover the plain
 * bytes, wire and bytes the compressed ones. The seeded generator supplies repeatable input for
 * it.
 */
#include "transfer/test_chunks.h"

#include <libdeflate.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "release/sha256.h"

namespace vendrel::testing {

TestChunk make_test_chunk(std::string_view content) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  if (compressor == nullptr) throw std::runtime_error("libdeflate_alloc_compressor");
  std::string wire(libdeflate_zlib_compress_bound(compressor, content.size()), '\0');
  const std::size_t written = libdeflate_zlib_compress(compressor, content.data(), content.size(),
                                                       wire.data(), wire.size());
  // Freed before the result is checked, so the throw below doesn't leak it.
  libdeflate_free_compressor(compressor);
  if (written == 0) throw std::runtime_error("libdeflate_zlib_compress");
  // The buffer was sized for the worst case; unless trimmed first, its trailing zeros would count
  // in the wire hash and length.
  wire.resize(written);

  TestChunk made;
  made.content = std::string(content);
  made.chunk.hash = sha256_hex(content);
  made.chunk.size = content.size();
  made.chunk.wire = sha256_hex(wire);
  made.chunk.bytes = wire.size();
  // Moved last, since the hash and length above still read it.
  made.wire_bytes = std::move(wire);
  return made;
}

std::string noise(std::size_t length, unsigned seed) {
  // The standard fixes this engine's sequence, so a seed gives the same bytes on every platform.
  std::mt19937 generator(seed);
  std::string bytes(length, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

}  // namespace vendrel::testing
