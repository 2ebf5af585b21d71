// A release published with the publishing tool, served by nginx, fetched and verified by the
// service client, and every chunk fetched and decoded back to the files' content.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "build_config.h"
#include "publisher/publish.h"
#include "release/service_client.h"
#include "release/sha256.h"
#include "tests/support/local_service.h"
#include "transfer/chunk_fetch.h"
#include "transfer/job_progress.h"

namespace vendrel {
namespace {

using testing::LocalService;
using testing::TestFolder;

// Bytes that do not compress away, so chunks have real wire sizes.
std::string noise(std::size_t length, std::uint32_t seed) {
  std::string bytes(length, '\0');
  for (char& c : bytes) {
    // Unsigned 32-bit arithmetic wraps, so each seed gives the same bytes on every run and a
    // failure can be repeated.
    seed = seed * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after very short
    // cycles, which would let the data compress.
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

TEST(ServiceRoundTripTest, published_release_is_fetched_verified_and_every_chunk_decodes) {
  TestFolder folder;
  auto keys = testing::generate_signing_keys();
  auto signing_key = signing_key_from_hex(keys.private_seed_hex);
  ASSERT_TRUE(signing_key) << signing_key.error().text();
  // The client later verifies with keys.trust(), so the key derived from the seed must match the
  // generated public key before anything is signed.
  ASSERT_EQ(signing_key->public_key_hex, keys.public_key_hex);

  // A game with an empty file, a small one, one of several chunks, and a repeated one.
  const std::string big = noise(5 * 1024 * 1024 + 123, 7);
  const std::map<std::string, std::string> game_files = {
      {std::string(build::game_entry), "#!/bin/sh\necho Vendrel\n"},
      {"data/empty.bin", ""},
      {"data/course.pak", big},
      {"data/course-copy.pak", big},
      {"licenses/NOTICE.txt", "Vendrel game notice\n"},
  };
  for (const auto& [path, content] : game_files) folder.write("game/" + path, content);
  folder.write("launcher/" + std::string(build::launcher_entry), noise(300000, 11));
  folder.write("launcher/NOTICE.txt", "Vendrel launcher notice\n");
  for (const auto& entry : {folder.path() / "game" / build::game_entry,
                            folder.path() / "launcher" / build::launcher_entry}) {
    // Adding the bit keeps the read and write permissions; the default option would replace them
    // and leave the entry unreadable to its owner.
    std::filesystem::permissions(entry, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
  }

  ReleaseInput input;
  input.service = folder.path() / "service";
  input.platform = std::string(build::platform_name);
  input.game = folder.path() / "game";
  input.launcher = folder.path() / "launcher";
  input.version = "2.0.0";
  input.protocol = 4;
  input.notes_en = "New greens";
  input.notes_de = "Neue Grüns";
  input.key = *signing_key;
  // With a 1 MiB maximum, the file of 5 MiB + 123 bytes needs at least 6 chunks; the count at the
  // end relies on these sizes.
  input.options.chunking_policy = ChunkingPolicy::as_given;
  input.options.chunking.min_size = 64 * 1024;
  input.options.chunking.avg_size = 256 * 1024;
  input.options.chunking.max_size = 1024 * 1024;
  auto published = publish_release(input);
  ASSERT_TRUE(published) << published.error().text();

  auto service = LocalService::start(folder.path() / "service");
  ASSERT_TRUE(service) << service.error().text();
  auto client = ServiceClient::create(service->client_options());
  ASSERT_TRUE(client) << client.error().text();

  auto release = client->fetch_release(keys.trust());
  ASSERT_TRUE(release) << release.error().text();
  EXPECT_EQ(release->sequence, published->sequence);
  EXPECT_EQ(release->protocol, 4u);
  // The umlaut shows that text outside ASCII survives publishing, signing and parsing.
  EXPECT_EQ(release->notes.de, "Neue Grüns");
  EXPECT_EQ(release->artifacts.game.version, "2.0.0");
  std::ifstream manifest(folder.path() / "service/updates/stable/manifest.json", std::ios::binary);
  // The raw manifest must equal the published file byte for byte, so the file is opened in binary
  // mode.
  EXPECT_EQ(release->raw, std::string(std::istreambuf_iterator<char>(manifest), {}));

  const std::filesystem::path chunks = folder.make_folder("cache");
  JobProgress progress;
  std::size_t chunk_count = 0;
  for (const Package* package : {&release->artifacts.game, &release->artifacts.launcher}) {
    for (const Item& item : package->files) {
      SCOPED_TRACE(item.path);
      std::string content;
      for (const Chunk& chunk : item.chunks) {
        // The fetch comes first because decode_chunk reads the chunk from the same cache folder.
        ASSERT_TRUE(fetch_chunk(*client, chunks, chunk, progress));
        auto decoded = decode_chunk(chunks, chunk);
        ASSERT_TRUE(decoded) << decoded.error().text();
        // Appending relies on item.chunks being in file order; an empty file leaves content empty
        // and is still checked by size and hash.
        content += *decoded;
        ++chunk_count;
      }
      EXPECT_EQ(content.size(), item.size);
      EXPECT_EQ(sha256_hex(content), item.hash);
      if (package == &release->artifacts.game) {
        ASSERT_TRUE(game_files.contains(item.path));
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data.
        EXPECT_TRUE(content == game_files.at(item.path));
      }
    }
  }
  // Repeated chunks count each time they are listed, so the two big files alone give at least 2 *
  // 6 = 12.
  EXPECT_GT(chunk_count, 10u);
  // The loop only proves that each released path is known; this count catches a file missing from
  // the release.
  EXPECT_EQ(release->artifacts.game.files.size(), game_files.size());
}

}  // namespace
}  // namespace vendrel
