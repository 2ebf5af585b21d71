// ./scripts/bench engine: what the engine adds around the store, on a generated game of
// SIZE MiB published to the local service:
//   launch-verify   Play from start() to "game running" (the pre-launch verification of every
//                   file), against sha256sum reading the same files
//   check-nothing-new  a Check job that finds nothing new: fetch, verify, record, compare
//   poll-idle       one Engine::poll() per frame with nothing to report
// Usage: engine_bench SIZE_MIB
//
//   play-cold-vs-read  Play from start() to "game running" right after the install, every file
//                   of the build advised out of the page cache first, against reading all its
//                   bytes once from a cold cache
// Usage: engine_bench play-cold SIZE_MIB
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "publisher/publish.h"
#include "tests/bench_support.h"
#include "tests/support/local_service.h"

namespace fs = std::filesystem;
using namespace vendrel;
using bench::Clock;
using bench::die;
using bench::must;
using bench::play_to_running;
using bench::seconds_since;

namespace {

void write_assets(const fs::path& folder, std::uint64_t bytes) {
  fs::create_directories(folder);
  std::mt19937_64 random(7);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  const std::uint64_t per_file = 64ull << 20;
  for (int index = 0; bytes > 0; ++index) {
    std::ofstream out(folder / ("pack-" + std::to_string(index) + ".bin"), std::ios::binary);
    std::uint64_t left = std::min(bytes, per_file);
    bytes -= left;
    while (left > 0) {
      for (auto& word : block) word = random();
      auto n = std::min<std::uint64_t>(left, block.size() * 8);
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
}

void wait_idle(Engine& engine) {
  while (engine.activity() != Activity::idle) {
    engine.poll();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (engine.last_error()) die("job failed: " + *engine.last_error());
}

// Every regular file under `folder`, quoted for the shell.
std::string quoted_files(const fs::path& folder) {
  std::string files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files += " '" + entry.path().string() + "'";
  return files;
}

// Advises every file out of the page cache (posix_fadvise DONTNEED through dd's nocache).
void drop_from_cache(const std::string& files) {
  const std::string command =
      "for f in" + files + "; do dd if=\"$f\" iflag=nocache count=0 status=none || exit 1; done";
  if (std::system(command.c_str()) != 0) die("dropping the page cache failed");
}

int play_cold(std::uint64_t size_mib) {
  testing::TestFolder root;
  const auto keys = testing::generate_signing_keys();
  const ReleaseTrust trust = keys.trust();
  const fs::path service_folder = root.make_folder("service");
  const fs::path game = root.make_folder("game");
  const fs::path launcher = root.make_folder("launcher");
  fs::copy_file(VENDREL_SAMPLE_GAME, game / trust.game_entry);
  fs::copy_file(VENDREL_SAMPLE_GAME, launcher / trust.launcher_entry);
  write_assets(game / "assets", size_mib << 20);
  ReleaseInput input;
  input.service = service_folder;
  input.platform = trust.platform;
  input.game = game;
  input.launcher = launcher;
  input.version = "1.0.0";
  input.protocol = 1;
  input.key = must(signing_key_from_hex(keys.private_seed_hex), "key");
  must(publish_release(input), "publish");
  fs::remove_all(game);  // the service holds it now; the disk needs the room
  if (auto status = write_status(service_folder, ServiceStatus{1, 1, false, 1}); !status) {
    die(status.error().text());
  }
  auto service = must(testing::LocalService::start(service_folder), "service");
  auto client = must(ServiceClient::create(service.client_options()), "client");

  Settings settings;
  settings.library = root.make_folder("library");
  EngineServices services{std::make_shared<const ServiceClient>(std::move(client)), trust,
                          std::make_shared<const SteadyClock>()};
  Engine engine(root.make_folder("data"), settings, services);
  engine.start(JobKind::install);
  wait_idle(engine);

  const std::string files = quoted_files(engine.installed()->build_folder);
  ::setenv("VENDREL_SAMPLE_EXIT", "0", 1);
  drop_from_cache(files);
  const double ours = play_to_running(engine);
  drop_from_cache(files);
  auto start = Clock::now();
  if (std::system(("cat" + files + " >/dev/null").c_str()) != 0) die("reading the files failed");
  const double read = seconds_since(start);
  std::printf(
      "play-cold-vs-read: play start to game running right after the install, %llu MiB game, "
      "cold page cache, vs reading every byte once cold seconds=%.3f read_seconds=%.3f "
      "ratio=%.3f\n",
      static_cast<unsigned long long>(size_mib), ours, read, ours / read);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bench::program_name = "engine_bench";
  if (argc > 1 && std::string(argv[1]) == "play-cold")
    return play_cold(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4096);
  const std::uint64_t size_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  testing::TestFolder root;
  const auto keys = testing::generate_signing_keys();
  const ReleaseTrust trust = keys.trust();
  const fs::path service_folder = root.make_folder("service");
  const fs::path game = root.make_folder("game");
  const fs::path launcher = root.make_folder("launcher");
  fs::copy_file(VENDREL_SAMPLE_GAME, game / trust.game_entry);
  fs::copy_file(VENDREL_SAMPLE_GAME, launcher / trust.launcher_entry);
  write_assets(game / "assets", size_mib << 20);

  ReleaseInput input;
  input.service = service_folder;
  input.platform = trust.platform;
  input.game = game;
  input.launcher = launcher;
  input.version = "1.0.0";
  input.protocol = 1;
  input.key = must(signing_key_from_hex(keys.private_seed_hex), "key");
  must(publish_release(input), "publish");
  if (auto status = write_status(service_folder, ServiceStatus{1, 1, false, 1}); !status) {
    die(status.error().text());
  }
  auto service = must(testing::LocalService::start(service_folder), "service");
  auto client = must(ServiceClient::create(service.client_options()), "client");

  Settings settings;
  settings.library = root.make_folder("library");
  EngineServices services{std::make_shared<const ServiceClient>(std::move(client)), trust,
                          std::make_shared<const SteadyClock>()};
  Engine engine(root.make_folder("data"), settings, services);
  engine.start(JobKind::install);
  wait_idle(engine);

  // Warm page cache for both sides.
  std::string files;
  for (const auto& entry : fs::recursive_directory_iterator(engine.installed()->build_folder)) {
    if (entry.is_regular_file() && entry.path().filename() != "release.json") {
      files += " '" + entry.path().string() + "'";
    }
  }
  const std::string sha_command = "sha256sum" + files + " >/dev/null";
  if (std::system(sha_command.c_str()) != 0) die("sha256sum failed");

  ::setenv("VENDREL_SAMPLE_EXIT", "0", 1);
  double ours = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    engine.start(JobKind::play);
    double to_running = -1;
    while (engine.activity() != Activity::idle) {
      engine.poll();
      if (to_running < 0 && engine.activity() == Activity::game_running) {
        to_running = seconds_since(start);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (engine.last_error()) die("play failed: " + *engine.last_error());
    // The sample game exits at once; a game that ended before a poll saw it running ends the
    // job, which is the same instant within a poll.
    if (to_running < 0) to_running = seconds_since(start);
    ours = std::min(ours, to_running);
  }
  double theirs = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    if (std::system(sha_command.c_str()) != 0) die("sha256sum failed");
    theirs = std::min(theirs, seconds_since(start));
  }
  std::printf(
      "launch-verify: play start to game running, %llu MiB game, vs sha256sum seconds=%.3f "
      "sha256sum_seconds=%.3f ratio=%.3f\n",
      static_cast<unsigned long long>(size_mib), ours, theirs, ours / theirs);

  double check = 1e9;
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    engine.start(JobKind::check);
    wait_idle(engine);
    check = std::min(check, seconds_since(start));
  }
  std::printf("check-nothing-new: check job start to idle, best of 5 ms=%.2f\n", check * 1000);

  constexpr int polls = 1000000;
  auto start = Clock::now();
  for (int i = 0; i < polls; ++i) engine.poll();
  std::printf("poll-idle: Engine::poll with nothing to report ns=%.1f\n",
              seconds_since(start) * 1e9 / polls);
  return 0;
}
