// ensure_chunks where no download is needed: the cache check, the cleaning, the free-space
// rule and the folder checks. The client points at a port nobody serves, so any request
// would fail the test.
#include "transfer/ensure_chunks.h"

#include <gtest/gtest.h>

#include "testing/files.h"
#include "testing/test_folder.h"
#include "transfer/test_chunks.h"

namespace vendrel {
namespace {

using testing::TestChunk;
using testing::TestFolder;

// Throws instead of asserting, because the ASSERT macros work only in functions that return void
// and this one returns the client.
ServiceClient unused_service() {
  ServiceClientOptions options;
  options.endpoints = ServiceEndpoints::for_host("localhost:9");
  Result<ServiceClient> client = ServiceClient::create(options);
  if (!client) throw std::runtime_error(client.error().text());
  return std::move(*client);
}

// Each file lists its own chunk and then the first one, so five chunks give ten references and
// file0 holds the same chunk twice. needed_chunks has to fold these back to five.
Package package_of(const std::vector<TestChunk>& chunks) {
  Package package;
  package.version = "1.0.0";
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    Item item;
    item.path = "file" + std::to_string(i);
    item.chunks = {chunks[i].chunk, chunks[0].chunk};
    item.size = chunks[i].chunk.size + chunks[0].chunk.size;
    package.files.push_back(std::move(item));
  }
  return package;
}

struct CachedStore {
  TestFolder store;
  std::vector<TestChunk> chunks;
  // Built from `store`, so it must stay declared after it: members are initialised in declaration
  // order.
  std::filesystem::path folder = store.path() / "chunks";

  CachedStore() {
    std::filesystem::create_directories(folder);
    for (unsigned i = 0; i < 5; ++i) {
      chunks.push_back(testing::make_test_chunk(testing::noise(30000, 900 + i)));
      // The file is named by its wire digest and holds the bytes behind that digest, as is_cached
      // demands before it counts a chunk as present.
      testing::write_file(folder / chunks.back().chunk.wire, chunks.back().wire_bytes);
    }
  }
};

TEST(EnsureChunks, all_cached_checks_cleans_and_starts_no_worker) {
  const ServiceClient client = unused_service();
  const CachedStore cached;
  const std::string stale(64, 'c');
  testing::write_file(cached.folder / stale, "old chunk");
  testing::write_file(cached.folder / (stale + ".part"), "old partial");
  testing::write_file(cached.folder / "notes.txt", "player notes");
  testing::write_file(cached.folder / (std::string(64, 'D') + ".part"), "not a cache name");
  // The name is a valid cache name that no chunk here needs, so only the check for a plain file in
  // clean_cache keeps this folder.
  std::filesystem::create_directories(cached.folder / std::string(64, 'b'));

  JobProgress progress;
  const Status ensured = ensure_chunks(client, cached.folder, package_of(cached.chunks), progress);
  ASSERT_TRUE(ensured.has_value()) << ensured.error().text();

  EXPECT_FALSE(std::filesystem::exists(cached.folder / stale));
  EXPECT_FALSE(std::filesystem::exists(cached.folder / (stale + ".part")));
  EXPECT_EQ(testing::read_file(cached.folder / "notes.txt"), "player notes");
  EXPECT_TRUE(std::filesystem::exists(cached.folder / (std::string(64, 'D') + ".part")));
  EXPECT_TRUE(std::filesystem::is_directory(cached.folder / std::string(64, 'b')));
  for (const TestChunk& chunk : cached.chunks) {
    EXPECT_EQ(testing::read_file(cached.folder / chunk.chunk.wire), chunk.wire_bytes);
  }
  // The second reset cleared the five steps of checking_cache. A total of 0 shows that no chunk
  // was missing, which is where ensure_chunks returns before download_missing.
  const ProgressSnapshot snapshot = progress.snapshot();
  EXPECT_EQ(snapshot.phase, TransferPhase::downloading);
  EXPECT_EQ(snapshot.total, 0u);
  EXPECT_EQ(snapshot.done, 0u);
}

TEST(EnsureChunks, refusals_before_any_download) {
  const ServiceClient client = unused_service();
  struct Case {
    std::string name;
    std::function<void(CachedStore&, Package&, JobProgress&)> arrange;
    std::string message;
    ErrorKind kind;
  };
  // 2^62 bytes are exactly 4294967296 GiB, and the headroom of 0.0625 GiB lifts the rounded tenth
  // to .1. The stop is seen at the first step of the cache walk, before free space is looked at.
  const std::vector<Case> cases = {
      {"larger than the volume",
       [](CachedStore&, Package& package, JobProgress&) {
         package.files[0].size = std::uint64_t{1} << 62;
       },
       "Insufficient space (4294967296.1 GiB required)", ErrorKind::no_room},
      {"stopped", [](CachedStore&, Package&, JobProgress& progress) { progress.stopped = true; },
       "Stopped", ErrorKind::stopped},
      {"chunks folder is a file",
       [](CachedStore& cached, Package&, JobProgress&) {
         cached.folder = cached.store.path() / "plain-file";
         testing::write_file(cached.folder, "x");
       },
       "Expected a folder", ErrorKind::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CachedStore cached;
    Package package = package_of(cached.chunks);
    JobProgress progress;
    // Runs just before the call because it may repoint `folder` or change the package; a fresh
    // store per case keeps those changes apart.
    c.arrange(cached, package, progress);
    const Status ensured = ensure_chunks(client, cached.folder, package, progress);
    ASSERT_FALSE(ensured.has_value());
    EXPECT_EQ(ensured.error().text(), c.message);
    EXPECT_EQ(ensured.error().kind(), c.kind);
  }
}

}  // namespace
}  // namespace vendrel
