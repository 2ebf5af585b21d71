/*
 * Runs decode_chunk against files in a test folder: a round trip, a table of bad records and
 * damaged files, and a chunk with no file. Each refusal starts from a consistent chunk and bends
 * either the record or the cached bytes, so a chosen check is the one that fails. Messages are
 * compared whole, so rewording one in the decoder breaks the table.
 */
#include "transfer/chunk_fetch.h"

#include <gtest/gtest.h>

#include "release/sha256.h"
#include "testing/files.h"
#include "testing/test_folder.h"
#include "transfer/test_chunks.h"

namespace vendrel {
namespace {

using testing::make_test_chunk;
using testing::noise;
using testing::TestFolder;
using testing::write_file;

TEST(DecodeChunk, returns_the_verified_content) {
  const TestFolder folder;
  const testing::TestChunk made = make_test_chunk(noise(100000, 1) + std::string(50000, 'x'));
  write_file(folder.path() / made.chunk.wire, made.wire_bytes);

  const Result<std::string> content = decode_chunk(folder.path(), made.chunk);
  ASSERT_TRUE(content.has_value()) << content.error().text();
  EXPECT_EQ(*content, made.content);
}

TEST(DecodeChunk, refuses_what_does_not_match_its_record) {
  const testing::TestChunk made = make_test_chunk(std::string(5000, 'v') + noise(3000, 2));
  // One extra byte exactly fills the decoder's buffer of size + 1, so decompression succeeds and
  // the length comparison refuses it. The 70000 extra bytes overflow that buffer, and libdeflate
  // reports it instead.
  const testing::TestChunk longer = make_test_chunk(made.content + "!");
  const testing::TestChunk much_longer = make_test_chunk(made.content + std::string(70000, 'z'));

  // A well-formed cached file (its wire digest matches) whose content breaks the record.
  const auto claiming = [&](const testing::TestChunk& actual, std::uint64_t size,
                            std::string hash) {
    Chunk chunk = actual.chunk;
    chunk.size = size;
    chunk.hash = std::move(hash);
    return chunk;
  };
  // Its record gets the digest and length of this very text, so the wire check passes and
  // libdeflate is what refuses it.
  const std::string not_zlib = "plainly not a zlib stream";

  struct Case {
    std::string name;
    Chunk chunk;
    std::string cached;  // written under the chunk's wire name unless empty
    std::string message;
  };
  // The changed byte keeps the length, leaving the digest to catch it. The longer file exceeds the
  // read cap before decode_wire runs, hence its different message.
  const Case cases[] = {
      {"one byte more than size", claiming(longer, made.chunk.size, made.chunk.hash),
       longer.wire_bytes, "Invalid decompressed chunk"},
      {"far more than size", claiming(much_longer, made.chunk.size, made.chunk.hash),
       much_longer.wire_bytes, "Invalid decompressed chunk"},
      {"one byte less than size", claiming(made, made.chunk.size + 1, made.chunk.hash),
       made.wire_bytes, "Invalid decompressed chunk"},
      {"content digest differs", claiming(made, made.chunk.size, std::string(64, '0')),
       made.wire_bytes, "Invalid decompressed chunk"},
      {"cached bytes changed", made.chunk,
       made.wire_bytes.substr(0, 10) + "#" + made.wire_bytes.substr(11), "Corrupt download"},
      {"cached file shorter", made.chunk, made.wire_bytes.substr(1), "Corrupt download"},
      {"cached file longer", made.chunk, made.wire_bytes + "x", "Oversized file"},
      {"not zlib data",
       Chunk{made.chunk.hash, made.chunk.size, sha256_hex(not_zlib), not_zlib.size()}, not_zlib,
       "Could not decompress chunk: invalid or corrupt zlib data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases share a wire name, so each gets its own folder.
    const TestFolder folder;
    write_file(folder.path() / c.chunk.wire, c.cached);
    const Result<std::string> content = decode_chunk(folder.path(), c.chunk);
    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error().text(), c.message);
  }
}

// Callers can tell a missing chunk from a corrupt one by the error kind, so the kind is asserted
// and the text only printed.
TEST(DecodeChunk, missing_chunk_is_not_found) {
  const TestFolder folder;
  const testing::TestChunk made = make_test_chunk("hello");
  const Result<std::string> content = decode_chunk(folder.path(), made.chunk);
  ASSERT_FALSE(content.has_value());
  EXPECT_TRUE(content.error().is(ErrorKind::not_found)) << content.error().text();
}

}  // namespace
}  // namespace vendrel
