// ensure_chunks against a scripted HTTPS service that counts what it is asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "platform/disk_space.h"
#include "testing/files.h"
#include "testing/test_folder.h"
#include "testing/wait_until.h"
#include "tests/support/scripted_server.h"
#include "tests/support/small_volume.h"
#include "transfer/ensure_chunks.h"
#include "transfer/manual_clock.h"
#include "transfer/test_chunks.h"

namespace vendrel {
namespace {

using testing::ScriptedRequest;
using testing::ScriptedResponse;
using testing::ScriptedServer;
using testing::TestChunk;
using testing::TestFolder;

// A package of items made of the given chunks (by index into `chunks`).
Package package_of(const std::vector<TestChunk>& chunks,
                   const std::vector<std::vector<std::size_t>>& items) {
  Package package;
  package.version = "1.0.0";
  for (std::size_t i = 0; i < items.size(); ++i) {
    Item item;
    item.path = "file" + std::to_string(i) + ".bin";
    for (const std::size_t index : items[i]) {
      item.chunks.push_back(chunks[index].chunk);
      item.size += chunks[index].chunk.size;
    }
    package.files.push_back(std::move(item));
  }
  return package;
}

std::vector<TestChunk> make_chunks(std::size_t count, std::size_t length, unsigned seed) {
  std::vector<TestChunk> chunks;
  for (std::size_t i = 0; i < count; ++i) {
    chunks.push_back(
        testing::make_test_chunk(testing::noise(length, seed + static_cast<unsigned>(i))));
  }
  return chunks;
}

class EnsureChunksService : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<ScriptedServer> started =
        ScriptedServer::start([this](const ScriptedRequest& request) { return answer(request); });
    ASSERT_TRUE(started.has_value()) << started.error().text();
    server_.emplace(std::move(*started));
    Result<ServiceClient> client = ServiceClient::create(server_->client_options());
    ASSERT_TRUE(client.has_value()) << client.error().text();
    client_.emplace(std::move(*client));
  }

  // Serves these chunks (honouring ranges) from now on.
  void serve(const std::vector<TestChunk>& chunks) {
    std::lock_guard lock(mutex_);
    for (const TestChunk& chunk : chunks) served_["/chunks/" + chunk.chunk.wire] = chunk.wire_bytes;
  }

  ScriptedResponse answer(const ScriptedRequest& request) {
    std::string body;
    {
      std::lock_guard lock(mutex_);
      const auto found = served_.find(request.target);
      if (found == served_.end()) return ScriptedResponse{404, {}, "missing"};
      body = found->second;
    }
    std::unique_lock gather_lock(gather_mutex_);
    ++in_flight_;
    most_in_flight_ = std::max(most_in_flight_, in_flight_);
    // The first requests wait for each other (up to `gather_` of them, two seconds at most),
    // so the number of workers shows however slowly their connections come up.
    if (in_flight_ >= gather_) gathered_ = true;
    gathered_changed_.notify_all();
    gathered_changed_.wait_for(gather_lock, std::chrono::seconds(2), [this] { return gathered_; });
    gathered_ = true;
    --in_flight_;
    gather_lock.unlock();
    ScriptedResponse response{200, {}, body};
    if (const std::optional<std::string> range = request.header("Range")) {
      const std::uint64_t from = std::stoull(range->substr(6));
      response = ScriptedResponse{206,
                                  {{"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                         std::to_string(body.size() - 1) + "/" +
                                                         std::to_string(body.size())}},
                                  body.substr(from)};
    }
    response.pace_bytes = pace_bytes_;
    response.pace_delay = pace_delay_;
    return response;
  }

  std::size_t requests_for(const TestChunk& chunk) const {
    std::size_t count = 0;
    for (const ScriptedRequest& request : server_->requests()) {
      count += request.target == "/chunks/" + chunk.chunk.wire ? 1 : 0;
    }
    return count;
  }

  std::filesystem::path chunks_folder() const { return store_.path() / "chunks"; }

  void expect_cached(const std::vector<TestChunk>& chunks) const {
    for (const TestChunk& chunk : chunks) {
      EXPECT_EQ(testing::read_file(chunks_folder() / chunk.chunk.wire), chunk.wire_bytes);
    }
  }

  TestFolder store_;
  std::mutex mutex_;
  std::map<std::string, std::string> served_;
  std::mutex gather_mutex_;
  std::condition_variable gathered_changed_;
  int gather_ = 1;
  bool gathered_ = false;
  int in_flight_ = 0;
  int most_in_flight_ = 0;
  std::size_t pace_bytes_ = 0;
  std::chrono::milliseconds pace_delay_{0};
  std::optional<ScriptedServer> server_;
  std::optional<ServiceClient> client_;
};

TEST_F(EnsureChunksService, all_cached_starts_no_download) {
  const std::vector<TestChunk> chunks = make_chunks(6, 20000, 1);
  std::filesystem::create_directories(chunks_folder());
  for (const TestChunk& chunk : chunks) {
    testing::write_file(chunks_folder() / chunk.chunk.wire, chunk.wire_bytes);
  }
  const Package package = package_of(chunks, {{0, 1}, {2, 3, 4}, {5, 0}});

  JobProgress progress;
  const Status ensured = ensure_chunks(*client_, chunks_folder(), package, progress);
  ASSERT_TRUE(ensured.has_value()) << ensured.error().text();
  EXPECT_TRUE(server_->requests().empty());
  const ProgressSnapshot snapshot = progress.snapshot();
  EXPECT_EQ(snapshot.phase, TransferPhase::downloading);
  EXPECT_EQ(snapshot.total, 0u);
  EXPECT_EQ(snapshot.done, 0u);
  expect_cached(chunks);
}

TEST_F(EnsureChunksService, downloads_missing_chunks_once_on_at_most_four_workers) {
  const std::vector<TestChunk> chunks = make_chunks(10, 50000, 20);
  serve(chunks);
  gather_ = 4;
  // Chunk 0 is shared by two items and cached already; chunk 1 is shared and missing; a
  // corrupt cached copy of chunk 2 counts as missing.
  std::filesystem::create_directories(chunks_folder());
  testing::write_file(chunks_folder() / chunks[0].chunk.wire, chunks[0].wire_bytes);
  testing::write_file(chunks_folder() / chunks[2].chunk.wire, "damaged");
  const Package package = package_of(chunks, {{0, 1, 2}, {1, 0, 3, 4}, {5, 6, 7, 8, 9}, {}});

  JobProgress progress;
  const Status ensured = ensure_chunks(*client_, chunks_folder(), package, progress);
  ASSERT_TRUE(ensured.has_value()) << ensured.error().text();

  EXPECT_EQ(requests_for(chunks[0]), 0u);
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests_for(chunks[i]), 1u);
  }
  EXPECT_EQ(most_in_flight_, 4);
  expect_cached(chunks);
  std::uint64_t missing_bytes = 0;
  for (std::size_t i = 1; i < chunks.size(); ++i) missing_bytes += chunks[i].chunk.bytes;
  const ProgressSnapshot snapshot = progress.snapshot();
  EXPECT_EQ(snapshot.phase, TransferPhase::downloading);
  EXPECT_EQ(snapshot.total, missing_bytes);
  EXPECT_EQ(snapshot.done, missing_bytes);
}

TEST_F(EnsureChunksService, cleans_only_the_caches_own_stale_files) {
  const std::vector<TestChunk> chunks = make_chunks(2, 30000, 40);
  serve(chunks);
  const Package package = package_of(chunks, {{0, 1}});
  const std::string stale(64, 'e');
  const std::string other(64, 'd');
  const std::filesystem::path folder = chunks_folder();
  std::filesystem::create_directories(folder / other);
  const std::filesystem::path outside = store_.path() / "outside.bin";
  testing::write_file(outside, "keep me");
  std::filesystem::create_symlink(outside, folder / (stale.substr(0, 63) + "1.part"));
  testing::write_file(folder / stale, "old chunk");
  testing::write_file(folder / (stale + ".part"), "old partial");
  testing::write_file(folder / "notes.txt", "player notes");
  testing::write_file(folder / (std::string(64, 'E') + ".part"), "not ours");
  testing::write_file(folder / (chunks[1].chunk.wire + ".part"),
                      chunks[1].wire_bytes.substr(0, 1000));

  JobProgress progress;
  const Status ensured = ensure_chunks(*client_, folder, package, progress);
  ASSERT_TRUE(ensured.has_value()) << ensured.error().text();

  EXPECT_FALSE(std::filesystem::exists(folder / stale));
  EXPECT_FALSE(std::filesystem::exists(folder / (stale + ".part")));
  EXPECT_EQ(testing::read_file(folder / "notes.txt"), "player notes");
  EXPECT_TRUE(std::filesystem::exists(folder / (std::string(64, 'E') + ".part")));
  EXPECT_TRUE(std::filesystem::is_directory(folder / other));
  EXPECT_TRUE(std::filesystem::is_symlink(folder / (stale.substr(0, 63) + "1.part")));
  EXPECT_EQ(testing::read_file(outside), "keep me");
  expect_cached(chunks);
  // The needed chunk's partial file was resumed, not thrown away.
  for (const ScriptedRequest& request : server_->requests()) {
    if (request.target == "/chunks/" + chunks[1].chunk.wire) {
      EXPECT_EQ(request.header("Range"), "bytes=1000-");
    }
  }
}

TEST_F(EnsureChunksService, refuses_a_package_larger_than_the_volume) {
  const std::vector<TestChunk> chunks = make_chunks(1, 1000, 50);
  serve(chunks);
  Package package = package_of(chunks, {{0}});
  package.files[0].size = std::uint64_t{1} << 62;

  JobProgress progress;
  const Status ensured = ensure_chunks(*client_, chunks_folder(), package, progress);
  ASSERT_FALSE(ensured.has_value());
  EXPECT_EQ(ensured.error().text(), "Insufficient space (4294967296.1 GiB required)");
  EXPECT_TRUE(server_->requests().empty());
}

// On a tmpfs of its own nothing else changes the free space between measuring and checking.
TEST_F(EnsureChunksService, free_space_of_exactly_the_requirement_passes) {
  const std::filesystem::path volume = store_.path() / "volume";
  std::filesystem::create_directories(volume);
  const std::string mount =
      "mount -t tmpfs -o size=128m tmpfs '" + volume.string() + "' 2>/dev/null";
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    std::filesystem::path volume;
    ~Unmount() {
      [[maybe_unused]] int rc = std::system(("umount '" + volume.string() + "'").c_str());
    }
  } unmount{volume};

  const std::vector<TestChunk> chunks = make_chunks(2, 5000, 60);
  const std::filesystem::path folder = volume / "chunks";
  std::filesystem::create_directories(folder);
  for (const TestChunk& chunk : chunks)
    testing::write_file(folder / chunk.chunk.wire, chunk.wire_bytes);
  const Result<std::uint64_t> free_bytes = platform::free_space(folder);
  ASSERT_TRUE(free_bytes.has_value()) << free_bytes.error().text();

  for (const std::uint64_t extra : {std::uint64_t{0}, std::uint64_t{1}}) {
    SCOPED_TRACE(extra);
    // Nothing is missing: the item sizes and the 64 MiB headroom make up the requirement.
    Package package = package_of(chunks, {{0, 1}});
    package.files[0].size = *free_bytes + extra - 67108864;

    JobProgress progress;
    const Status ensured = ensure_chunks(*client_, folder, package, progress);
    if (extra == 0) {
      EXPECT_TRUE(ensured.has_value()) << ensured.error().text();
    } else {
      ASSERT_FALSE(ensured.has_value());
      EXPECT_TRUE(ensured.error().text().starts_with("Insufficient space ("));
    }
  }
}

TEST_F(EnsureChunksService, a_chunk_the_service_lacks_fails_the_download_and_keeps_the_rest) {
  const std::vector<TestChunk> chunks = make_chunks(4, 20000, 70);
  serve({chunks[0], chunks[1], chunks[3]});
  const Package package = package_of(chunks, {{0, 1, 2, 3}});

  JobProgress progress;
  const Status ensured = ensure_chunks(*client_, chunks_folder(), package, progress);
  ASSERT_FALSE(ensured.has_value());
  EXPECT_EQ(ensured.error().text(), "Could not finish the download: Download service returned 404");
  EXPECT_EQ(requests_for(chunks[2]), 4u);
  expect_cached({chunks[0], chunks[1], chunks[3]});
}

TEST_F(EnsureChunksService, pause_holds_the_cache_check_and_stop_ends_the_download) {
  const std::vector<TestChunk> chunks = make_chunks(6, 200000, 80);
  serve(chunks);
  pace_bytes_ = 4096;
  pace_delay_ = std::chrono::milliseconds(10);
  std::filesystem::create_directories(chunks_folder());
  testing::write_file(chunks_folder() / chunks[0].chunk.wire, chunks[0].wire_bytes);
  const Package package = package_of(chunks, {{0, 1, 2}, {3, 4, 5}});

  const auto clock = std::make_shared<testing::ManualClock>();
  JobProgress progress(clock);
  progress.paused = true;
  std::optional<Status> result;
  std::thread job([&] { result = ensure_chunks(*client_, chunks_folder(), package, progress); });
  // Held by the pause: asleep on the progress clock, which only this test moves.
  ASSERT_TRUE(clock->wait_for_sleeps(1));
  clock->advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(clock->wait_for_sleeps(2));
  ProgressSnapshot snapshot = progress.snapshot();
  EXPECT_EQ(snapshot.phase, TransferPhase::checking_cache);
  EXPECT_EQ(snapshot.total, 6u);
  EXPECT_EQ(snapshot.done, 0u);
  EXPECT_TRUE(server_->requests().empty());

  progress.paused = false;
  // A helper that looked at the flag just before the pause ended still takes its step.
  (void)testing::wait_until(
      [&] { return server_->requests().size() >= 4 && progress.snapshot().done > 0; },
      [&] { clock->advance(std::chrono::milliseconds(100)); });
  progress.stopped = true;
  job.join();

  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().text(), "Could not finish the download: Stopped");
  EXPECT_TRUE(result->error().is(ErrorKind::stopped));
  // Four workers, each stopped in its first chunk: nobody asked again.
  EXPECT_EQ(server_->requests().size(), 4u);
  snapshot = progress.snapshot();
  EXPECT_EQ(snapshot.phase, TransferPhase::downloading);
  // The bytes count as they arrive: what the partial files hold, and the chunks a worker on a
  // slow machine finished before the stop reached it (the first chunk was cached before).
  std::uint64_t kept = 0;
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    const std::string& wire = chunks[i].chunk.wire;
    std::error_code ec;
    const auto size = std::filesystem::file_size(chunks_folder() / (wire + ".part"), ec);
    if (!ec) kept += size;
    const auto whole = std::filesystem::file_size(chunks_folder() / wire, ec);
    if (!ec) kept += whole;
  }
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(snapshot.done, kept);
}

// A volume that fills up after the free-space check: the download fails at once, told the way
// assembly tells it, without asking the service again for what cannot be written; once there
// is room the next run finishes from the partial files.
TEST_F(EnsureChunksService, a_full_disk_is_told_plainly_and_not_retried) {
  testing::SmallVolume volume(chunks_folder());
  if (!volume.mount(80))
    GTEST_SKIP() << "mounting a small tmpfs for the chunks needs root (mount -t tmpfs failed)";
  const std::vector<TestChunk> chunks = make_chunks(6, 200000, 90);
  serve(chunks);
  pace_bytes_ = 4096;
  pace_delay_ = std::chrono::milliseconds(10);
  const Package package = package_of(chunks, {{0, 1, 2}, {3, 4, 5}});

  // Another program takes the space once the download has begun: hold it, fill, let it go.
  JobProgress progress;
  std::atomic<bool> finished{false};
  const std::filesystem::path filler = chunks_folder() / "filler.bin";
  std::thread other_program([&] {
    while (!finished) {
      if (progress.snapshot().phase == TransferPhase::downloading) {
        progress.paused = true;
        testing::fill_volume(filler, 0);
        progress.paused = false;
        return;
      }
      std::this_thread::yield();
    }
  });
  const Status ensured = ensure_chunks(*client_, chunks_folder(), package, progress);
  finished = true;
  other_program.join();

  ASSERT_FALSE(ensured.has_value());
  EXPECT_TRUE(ensured.error().is(ErrorKind::disk_full)) << ensured.error().text();
  EXPECT_EQ(ensured.error().message(), "The disk is full");
  EXPECT_TRUE(ensured.error().text().starts_with(
      "The disk is full: Could not finish the download: Could not write "))
      << ensured.error().text();
  EXPECT_NE(ensured.error().text().find("No space left on device"), std::string::npos)
      << ensured.error().text();
  for (const TestChunk& chunk : chunks) EXPECT_LE(requests_for(chunk), 1u);

  std::filesystem::remove(filler);
  pace_bytes_ = 0;
  JobProgress again;
  const Status retried = ensure_chunks(*client_, chunks_folder(), package, again);
  ASSERT_TRUE(retried.has_value()) << retried.error().text();
  expect_cached(chunks);
}

}  // namespace
}  // namespace vendrel
