// The transfer engine against the real nginx of the local update service, in both editions.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "testing/files.h"
#include "testing/test_folder.h"
#include "testing/wait_until.h"
#include "tests/support/local_service.h"
#include "transfer/chunk_fetch.h"
#include "transfer/ensure_chunks.h"
#include "transfer/manual_clock.h"
#include "transfer/test_chunks.h"

namespace vendrel {
namespace {

using testing::LocalService;
using testing::TestChunk;
using testing::TestFolder;

struct Service {
  TestFolder folder;
  std::optional<LocalService> service;
  std::optional<ServiceClient> client;

  void start(const std::vector<TestChunk>& chunks, testing::LocalServiceOptions options = {}) {
    for (const TestChunk& chunk : chunks) {
      folder.write(std::filesystem::path("chunks") / chunk.chunk.wire, chunk.wire_bytes);
    }
    Result<LocalService> started = LocalService::start(folder.path(), std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error().text();
    service.emplace(std::move(*started));
    Result<ServiceClient> made = ServiceClient::create(service->client_options());
    ASSERT_TRUE(made.has_value()) << made.error().text();
    client.emplace(std::move(*made));
  }
};

TEST(TransferNginx, ensure_chunks_fetches_missing_chunks_and_resumes_leftovers) {
  std::vector<TestChunk> chunks;
  for (unsigned i = 0; i < 12; ++i)
    chunks.push_back(testing::make_test_chunk(testing::noise(90000 + i * 1000, 300 + i)));
  Service service;
  ASSERT_NO_FATAL_FAILURE(service.start(chunks));

  TestFolder store;
  const std::filesystem::path chunks_folder = store.path() / "chunks";
  std::filesystem::create_directories(chunks_folder);
  // An earlier run left two partial files and one finished chunk.
  testing::write_file(chunks_folder / (chunks[0].chunk.wire + ".part"),
                      chunks[0].wire_bytes.substr(0, 100));
  testing::write_file(chunks_folder / (chunks[5].chunk.wire + ".part"),
                      chunks[5].wire_bytes.substr(0, chunks[5].wire_bytes.size() - 1));
  testing::write_file(chunks_folder / chunks[7].chunk.wire, chunks[7].wire_bytes);

  Package package;
  package.version = "2.0.0";
  for (std::size_t i = 0; i < chunks.size(); i += 3) {
    Item item;
    item.path = "data" + std::to_string(i) + ".bin";
    for (std::size_t j = i; j < i + 3; ++j) {
      item.chunks.push_back(chunks[j].chunk);
      item.size += chunks[j].chunk.size;
    }
    item.chunks.push_back(chunks[0].chunk);
    item.size += chunks[0].chunk.size;
    package.files.push_back(std::move(item));
  }

  JobProgress progress;
  const Status ensured = ensure_chunks(*service.client, chunks_folder, package, progress);
  ASSERT_TRUE(ensured.has_value()) << ensured.error().text();
  for (const TestChunk& chunk : chunks) {
    EXPECT_EQ(testing::read_file(chunks_folder / chunk.chunk.wire), chunk.wire_bytes);
    EXPECT_FALSE(std::filesystem::exists(chunks_folder / (chunk.chunk.wire + ".part")));
    const Result<std::string> content = decode_chunk(chunks_folder, chunk.chunk);
    ASSERT_TRUE(content.has_value()) << content.error().text();
    EXPECT_EQ(*content, chunk.content);
  }
  std::uint64_t missing_bytes = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i)
    missing_bytes += i == 7 ? 0 : chunks[i].chunk.bytes;
  const ProgressSnapshot snapshot = progress.snapshot();
  EXPECT_EQ(snapshot.phase, TransferPhase::downloading);
  EXPECT_EQ(snapshot.total, missing_bytes);
  EXPECT_EQ(snapshot.done, missing_bytes);
}

TEST(TransferNginx, fetch_restarts_when_the_server_ignores_the_range) {
  const TestChunk chunk = testing::make_test_chunk(testing::noise(150000, 400));
  Service service;
  ASSERT_NO_FATAL_FAILURE(
      service.start({chunk}, {{{testing::ServiceSite::updates, "~ ^/chunks/", "max_ranges 0;"}}}));

  TestFolder store;
  testing::write_file(store.path() / (chunk.chunk.wire + ".part"), std::string(100, '#'));
  JobProgress progress;
  const Status fetched = fetch_chunk(*service.client, store.path(), chunk.chunk, progress);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().text();
  EXPECT_EQ(testing::read_file(store.path() / chunk.chunk.wire), chunk.wire_bytes);
}

std::uint64_t size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

TEST(TransferNginx, pause_holds_and_stop_ends_a_slow_body) {
  const TestChunk chunk = testing::make_test_chunk(testing::noise(400000, 500));
  Service service;
  ASSERT_NO_FATAL_FAILURE(service.start(
      {chunk}, {{{testing::ServiceSite::updates, "~ ^/chunks/", "limit_rate 64k;"}}}));

  TestFolder store;
  const std::filesystem::path partial = store.path() / (chunk.chunk.wire + ".part");
  // The pause waits on the progress clock: the test sees the fetch held (asleep on it) and
  // moves the time itself.
  const auto clock = std::make_shared<testing::ManualClock>();
  JobProgress progress(clock);
  std::optional<Status> result;
  std::thread fetch(
      [&] { result = fetch_chunk(*service.client, store.path(), chunk.chunk, progress); });
  // Expectations, not assertions, until the join: the fetch thread must be joined.
  const auto grows_from = [&](std::uint64_t from) {
    return testing::wait_until([&] { return size_or_zero(partial) > from; });
  };
  EXPECT_TRUE(grows_from(0));

  progress.paused = true;
  const std::size_t before = clock->sleeps();
  EXPECT_TRUE(clock->wait_for_sleeps(before + 1));
  const std::uint64_t held = size_or_zero(partial);
  for (std::size_t step = 1; step <= 3; ++step) {
    clock->advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(clock->wait_for_sleeps(before + 1 + step));
    EXPECT_EQ(size_or_zero(partial), held);
  }
  progress.paused = false;
  clock->advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(grows_from(held));

  const auto stopped_at = std::chrono::steady_clock::now();
  progress.stopped = true;
  fetch.join();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_TRUE(result->error().is(ErrorKind::stopped)) << result->error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(3));
  const std::uint64_t kept = size_or_zero(partial);
  EXPECT_GT(kept, held);
  EXPECT_LT(kept, chunk.chunk.bytes);
  EXPECT_EQ(testing::read_file(partial), chunk.wire_bytes.substr(0, kept));
  EXPECT_FALSE(std::filesystem::exists(store.path() / chunk.chunk.wire));
}

// Every answer gives 100 KB at once and then 100 bytes a second: only a fetch that resumes by
// Range after each stall gets the whole chunk.
TEST(TransferNginx, stalled_bodies_resume_by_range_until_the_chunk_is_whole) {
  const TestChunk chunk = testing::make_test_chunk(testing::noise(180000, 600));
  ASSERT_GT(chunk.chunk.bytes, 100u * 1024u);
  Service service;
  ASSERT_NO_FATAL_FAILURE(service.start({chunk}, {{{testing::ServiceSite::updates, "~ ^/chunks/",
                                                    "limit_rate_after 100k; limit_rate 100;"}}}));
  ServiceClientOptions options = service.service->client_options();
  options.stall_timeout = std::chrono::milliseconds(2000);
  Result<ServiceClient> quick = ServiceClient::create(std::move(options));
  ASSERT_TRUE(quick.has_value()) << quick.error().text();

  TestFolder store;
  JobProgress progress;
  const Status fetched = fetch_chunk(*quick, store.path(), chunk.chunk, progress);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().text();
  EXPECT_EQ(testing::read_file(store.path() / chunk.chunk.wire), chunk.wire_bytes);
}

TEST(TransferNginx, missing_chunk_is_the_services_404) {
  const TestChunk chunk = testing::make_test_chunk("not published");
  Service service;
  ASSERT_NO_FATAL_FAILURE(service.start({}));
  TestFolder store;
  JobProgress progress;
  const Status fetched = fetch_chunk(*service.client, store.path(), chunk.chunk, progress);
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().text(), "Download service returned 404");
}

}  // namespace
}  // namespace vendrel
