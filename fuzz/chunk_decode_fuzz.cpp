// A cached chunk read back and decoded. The first four input bytes state the content length
// the chunk claims (little-endian, at most 2 MiB, as a chunk may); the rest is the compressed
// form, written to the cache under its own digest so the digest check passes and decompression
// runs. The fuzz build compiles the decompressor with the targets' instrumentation.
#include "fuzz/fuzz_input.h"
#include "release/sha256.h"
#include "transfer/chunk_fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrel;
  static const std::filesystem::path chunks = fuzz::scratch_subfolder("chunks");
  if (size < 4) return 0;
  std::uint32_t claimed = 0;
  for (int i = 3; i >= 0; --i) claimed = (claimed << 8) | data[i];
  const std::string_view wire = fuzz::as_text(data + 4, size - 4);
  Chunk chunk;
  chunk.size = claimed % (2 * 1024 * 1024 + 1);
  chunk.wire = sha256_hex(wire);
  chunk.bytes = wire.size();
  chunk.hash = std::string(64, '0');
  fuzz::write_whole(chunks / chunk.wire, wire);
  auto content = decode_chunk(chunks, chunk);
  fuzz::require(!content, "no content matches an all-zero digest");
  std::error_code ignored;
  std::filesystem::remove(chunks / chunk.wire, ignored);
  return 0;
}
