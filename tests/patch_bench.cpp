// The patch benchmark's program, driven by scripts/bench.d/patch. It publishes a game and its
// next release into one service folder, then drives the engine as the window does (Install,
// Update, Verify & repair, Play) against the local service the script runs, and reads what the
// launcher itself did: the bodies nginx sent (its access log) and the bytes the process wrote
// (/proc/self/io). Each command prints `key=value` pairs on one line; the script prints the
// figures.
//
//   patch_bench prepare WORK SIZE_MIB
//       WORK/game-v1 and WORK/game-v2 (a game of SIZE_MIB with three packs of SIZE_MIB * 200 /
//       1024 MiB and a few thousand smaller files, and its next release), both published into
//       WORK/service and kept for rsync's side; WORK/v1.json and WORK/v2.json are their
//       envelopes
//   patch_bench update WORK HOST CA LOG BASE LIMIT_MIB
//       the engine installs v1 into BASE (data and library folders), then updates to v2 under a
//       LIMIT_MIB limit (0: none), timed and counted
//   patch_bench repair WORK HOST CA LOG BASE
//       4 bytes flipped in two packs of BASE's active build, then Verify & repair, counted
//   patch_bench play WORK HOST CA BASE
//       Play to game running with a cold page cache, against reading the active build once cold
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "install/installed_build.h"
#include "publisher/publish.h"
#include "release/service_client.h"
#include "testing/files.h"
#include "testing/signing_keys.h"
#include "tests/bench_support.h"
#include "tests/store_fixture.h"
#include "tests/support/local_service.h"
#include "transfer/download_plan.h"

namespace {

using namespace vendrel;
namespace fs = std::filesystem;
using bench::Clock;
using bench::die;
using bench::must;
using bench::seconds_since;
using testing::read_file;
using testing::write_file;

// --- The game ---------------------------------------------------------------------------------

constexpr std::size_t block_size = 1 << 20;
constexpr int small_file_count = 3000;
constexpr int folder_count = 40;

// Three packs, and small files whose sizes spread from 2 KiB to about six times their mean;
// half of them text-like, half incompressible.
struct PlannedFile {
  std::string path;
  std::uint64_t size;
  bool text;
};
struct GamePlan {
  std::vector<PlannedFile> packs;
  std::vector<PlannedFile> small;
};

GamePlan plan_game(std::uint64_t size_mib) {
  GamePlan plan;
  const std::uint64_t pack = (size_mib * 200 / 1024) << 20;
  for (int i = 0; i < 3; ++i)
    plan.packs.push_back({"packs/pack" + std::to_string(i) + ".pak", pack, false});
  const std::uint64_t rest = (size_mib << 20) - 3 * pack;
  std::mt19937_64 random(11);
  std::vector<double> weights(small_file_count);
  double sum = 0;
  for (double& weight : weights) {
    weight = std::exp(std::uniform_real_distribution<double>(0, 7)(random));
    sum += weight;
  }
  for (int i = 0; i < small_file_count; ++i) {
    const auto size =
        std::max<std::uint64_t>(2048, static_cast<std::uint64_t>(weights[i] / sum * rest));
    plan.small.push_back({"data/folder" + std::to_string(i % folder_count) + "/file" +
                              std::to_string(i) + (i % 2 ? ".txt" : ".bin"),
                          size, i % 2 == 1});
  }
  return plan;
}

// A pack's bytes, made block by block so a pack never sits whole in memory: three blocks in
// four incompressible, the fourth text-like.
std::string pack_block(std::uint64_t index, std::uint32_t seed) {
  const auto block_seed = static_cast<std::uint32_t>(seed * 100003u + index);
  return index % 4 == 3 ? testing::text_like(block_size, block_seed)
                        : testing::incompressible(block_size, block_seed);
}

void write_pack(const fs::path& path, std::uint64_t size, std::uint32_t seed) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::uint64_t at = 0, index = 0; at < size; at += block_size, ++index) {
    const std::string block = pack_block(index, seed);
    out.write(block.data(),
              static_cast<std::streamsize>(std::min<std::uint64_t>(block_size, size - at)));
  }
  if (!out) die("could not write " + path.string());
}

std::string small_content(const PlannedFile& file, std::uint32_t seed) {
  return file.text ? testing::text_like(file.size, seed) : testing::incompressible(file.size, seed);
}

template <class Work>
void in_parallel(std::size_t count, Work work) {
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> workers;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency() / 2); ++t)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
    });
}

// --- Publishing -------------------------------------------------------------------------------

ReleaseTrust trust_of(const fs::path& work) {
  ReleaseTrust trust = ReleaseTrust::built_in();
  trust.signing_key_hex = read_file(work / "key.pub");
  return trust;
}

fs::path manifest_of(const fs::path& work) {
  return work / "service" / "updates" / "stable" / "manifest.json";
}

void publish(const fs::path& work, const fs::path& game, const std::string& version) {
  ReleaseInput input;
  input.service = work / "service";
  input.platform = ReleaseTrust::built_in().platform;
  input.game = game;
  input.launcher = work / "launcher";
  input.version = version;
  input.protocol = 1;
  input.notes_en = "Benchmark " + version;
  input.notes_de = "Benchmark " + version;
  input.key = must(signing_key_from_hex(read_file(work / "key.seed")), "key");
  must(publish_release(input), "publish");
}

// The service serves `version`'s envelope from now on (nginx reads the file on every request).
void serve_version(const fs::path& work, const std::string& version) {
  const fs::path temporary = manifest_of(work).string() + ".next";
  fs::copy_file(work / (version + ".json"), temporary, fs::copy_options::overwrite_existing);
  fs::rename(temporary, manifest_of(work));
}

int prepare(const fs::path& work, std::uint64_t size_mib) {
  const fs::path marker = work / "prepared";
  if (read_file(marker) == std::to_string(size_mib)) return 0;
  fs::remove_all(work);
  fs::create_directories(work);
  const GamePlan plan = plan_game(size_mib);
  const fs::path v1 = work / "game-v1";
  const fs::path v2 = work / "game-v2";
  in_parallel(plan.packs.size() + plan.small.size(), [&](std::size_t i) {
    if (i < plan.packs.size())
      write_pack(v1 / plan.packs[i].path, plan.packs[i].size, static_cast<std::uint32_t>(i + 1));
    else {
      const PlannedFile& file = plan.small[i - plan.packs.size()];
      write_file(v1 / file.path, small_content(file, static_cast<std::uint32_t>(i)));
    }
  });
  const ReleaseTrust trust = ReleaseTrust::built_in();
  fs::copy_file(VENDREL_SAMPLE_GAME, v1 / trust.game_entry);
  fs::create_directories(work / "launcher");
  fs::copy_file(VENDREL_SAMPLE_GAME, work / "launcher" / trust.launcher_entry);
  const auto keys = testing::generate_signing_keys();
  write_file(work / "key.pub", keys.public_key_hex);
  write_file(work / "key.seed", keys.private_seed_hex);
  if (auto status = write_status(work / "service", ServiceStatus{1, 1, false, 1}); !status)
    die(status.error().text());
  publish(work, v1, "1.0.0");
  fs::copy_file(manifest_of(work), work / "v1.json");

  // The next release: 5% of the small files rewritten, 1 MiB inserted into the middle of one
  // pack, 4 KiB changed in another, two files renamed and some deleted. Every changed file is a
  // new file, so the first release's stays as it was.
  fs::copy(v1, v2, fs::copy_options::recursive | fs::copy_options::create_hard_links);
  std::uint64_t rewritten = 0;
  for (std::size_t i = 0; i < plan.small.size(); i += 20) {
    const PlannedFile& file = plan.small[i];
    fs::remove(v2 / file.path);
    write_file(v2 / file.path, small_content(file, static_cast<std::uint32_t>(i + 1000000)));
    ++rewritten;
  }
  {
    const PlannedFile& pack = plan.packs[0];
    fs::remove(v2 / pack.path);
    std::ifstream in(v1 / pack.path, std::ios::binary);
    std::ofstream out(v2 / pack.path, std::ios::binary);
    auto copy = [&](std::uint64_t n) {
      std::string buffer(block_size, '\0');
      for (std::uint64_t left = n; left > 0;) {
        const auto step = static_cast<std::streamsize>(std::min<std::uint64_t>(left, block_size));
        in.read(buffer.data(), step);
        out.write(buffer.data(), step);
        left -= static_cast<std::uint64_t>(step);
      }
    };
    const std::uint64_t middle = pack.size / 2 + 12345;
    copy(middle);
    const std::string inserted = testing::incompressible(block_size, 4242);
    out.write(inserted.data(), static_cast<std::streamsize>(inserted.size()));
    copy(pack.size - middle);
    if (!out) die("could not write the inserted pack");
  }
  {
    const PlannedFile& pack = plan.packs[1];
    fs::remove(v2 / pack.path);
    fs::copy_file(v1 / pack.path, v2 / pack.path);
    std::fstream out(v2 / pack.path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(pack.size / 3));
    const std::string changed = testing::incompressible(4096, 777);
    out.write(changed.data(), static_cast<std::streamsize>(changed.size()));
    if (!out) die("could not change the second pack");
  }
  int renamed = 0;
  int deleted = 0;
  for (std::size_t i = 7; i < plan.small.size(); i += 50) {
    const fs::path path = v2 / plan.small[i].path;
    if (renamed < 2) {
      fs::create_directories(v2 / "data" / "renamed");
      fs::rename(path, v2 / "data" / "renamed" / path.filename());
      ++renamed;
    } else {
      fs::remove(path);
      ++deleted;
    }
  }
  publish(work, v2, "1.0.1");
  fs::copy_file(manifest_of(work), work / "v2.json");
  write_file(marker, std::to_string(size_mib));
  std::printf("small_files=%zu rewritten=%llu renamed=%d deleted=%d\n", plan.small.size(),
              static_cast<unsigned long long>(rewritten), renamed, deleted);
  return 0;
}

// --- What the launcher did ---------------------------------------------------------------------

// The bodies nginx sent for the requests its log holds after the first `mark`.
struct Received {
  std::uint64_t chunk_bytes = 0;
  std::uint64_t chunk_requests = 0;
  std::uint64_t other_bytes = 0;  // release document, status
  std::map<std::string, int> requests_per_chunk;
};

std::size_t log_mark(const fs::path& log) { return testing::read_served_requests(log).size(); }

Received received_since(const fs::path& log, std::size_t mark) {
  constexpr std::string_view chunks = "/chunks/";
  Received received;
  const auto requests = testing::read_served_requests(log);
  for (std::size_t i = mark; i < requests.size(); ++i) {
    const testing::ServedRequest& request = requests[i];
    if (request.target.starts_with(chunks)) {
      received.chunk_bytes += request.body_bytes;
      ++received.chunk_requests;
      ++received.requests_per_chunk[request.target.substr(chunks.size())];
    } else {
      received.other_bytes += request.body_bytes;
    }
  }
  return received;
}

std::uint64_t process_write_bytes() {
  std::ifstream in("/proc/self/io");
  for (std::string key; in >> key;) {
    std::uint64_t value = 0;
    in >> value;
    if (key == "write_bytes:") return value;
  }
  return 0;
}

ServiceClientOptions client_options(const std::string& host, const fs::path& ca) {
  ServiceClientOptions options;
  options.endpoints = ServiceEndpoints::for_host(host);
  options.extra_ca_pem = read_file(ca);
  return options;
}

// The engine on BASE/data and BASE/library, as the window drives it.
struct World {
  World(const fs::path& work, const std::string& host, const fs::path& ca, const fs::path& base)
      : trust(trust_of(work)) {
    Settings settings;
    settings.library = base / "library";
    fs::create_directories(base / "data");
    auto client = must(ServiceClient::create(client_options(host, ca)), "client");
    EngineServices services{std::make_shared<const ServiceClient>(std::move(client)), trust,
                            std::make_shared<const SteadyClock>(), LauncherSelf{}};
    engine = std::make_unique<Engine>(base / "data", settings, services);
    while (!engine->state().installed_known) poll();
  }
  void poll() {
    engine->poll();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Runs one job to its end; returns its time. Where the time went is left in `stages`.
  double run(JobKind kind) {
    stages = {};
    const auto start = Clock::now();
    auto last = start;
    engine->start(kind);
    while (engine->activity() != Activity::idle) {
      const bool installing = engine->activity() == Activity::installing;
      const auto phase = static_cast<std::size_t>(engine->progress_snapshot().phase);
      poll();
      const auto now = Clock::now();
      stages[installing && phase < 4 ? phase + 1 : 0] +=
          std::chrono::duration<double>(now - last).count();
      last = now;
    }
    const double elapsed = seconds_since(start);
    if (engine->last_error()) die("job failed: " + *engine->last_error());
    return elapsed;
  }
  // " before=S checking=S downloading=S assembling=S verifying=S": the job's time outside the
  // store's install, then in each of its phases.
  std::string stage_text() const {
    static constexpr const char* names[] = {"before", "checking", "downloading", "assembling",
                                            "verifying"};
    std::string text;
    char number[32];
    for (std::size_t i = 0; i < stages.size(); ++i) {
      std::snprintf(number, sizeof number, "%.3f", stages[i]);
      text += std::string(" ") + names[i] + "_s=" + number;
    }
    return text;
  }
  const InstalledState& installed() const {
    if (!engine->installed()) die("nothing installed");
    return *engine->installed();
  }

  ReleaseTrust trust;
  std::unique_ptr<Engine> engine;
  std::array<double, 5> stages{};
};

Package game_of(const fs::path& envelope, const ReleaseTrust& trust) {
  auto release = verify_release(read_file(envelope), trust);
  if (!release) die("envelope: " + release.error().text());
  return std::move(release->artifacts.game);
}

// The free space the install's check asks for, worked out from the store before the update as
// the install works it out: the files not shared with the active build, the chunks that neither
// an installed build nor the cache holds and that pass through the cache (those used more than
// once), the headroom.
std::uint64_t asked_space(const fs::path& store, const Package& old_game, const Package& game) {
  std::set<std::string> old_content;
  std::set<std::pair<std::string, std::uint64_t>> seeded;
  for (const Item& item : old_game.files) {
    old_content.insert(item.hash + std::to_string(item.size) + (item.executable ? "x" : "-"));
    for (const Chunk& chunk : item.chunks) seeded.insert({chunk.hash, chunk.size});
  }
  WrittenItems written(game.files.size(), 1);
  for (std::size_t i = 0; i < game.files.size(); ++i) {
    const Item& item = game.files[i];
    if (old_content.count(item.hash + std::to_string(item.size) + (item.executable ? "x" : "-")))
      written[i] = 0;
  }
  std::vector<Chunk> missing;
  for (const Chunk& chunk : needed_chunks(game, written)) {
    if (seeded.count({chunk.hash, chunk.size})) continue;
    std::error_code code;
    if (fs::file_size(store / ".vendrel" / "chunks" / chunk.wire, code) != chunk.bytes || code)
      missing.push_back(chunk);
  }
  return required_install_space(reused_chunks(game, written, missing), game, written);
}

int update(const fs::path& work, const std::string& host, const fs::path& ca, const fs::path& log,
           const fs::path& base, std::uint64_t limit_mib) {
  fs::remove_all(base);
  serve_version(work, "v1");
  World world(work, host, ca, base);
  world.run(JobKind::install);
  serve_version(work, "v2");
  // The player sets the limit before the update: the install before it runs unlimited.
  Settings limited = world.engine->settings();
  limited.limit_mib = limit_mib;
  if (!world.engine->change_settings(limited)) die("the limit was refused");

  const Package v1 = game_of(work / "v1.json", world.trust);
  const Package v2 = game_of(work / "v2.json", world.trust);
  std::set<std::string> v1_wires, v1_hashes;
  for (const Item& item : v1.files) {
    v1_hashes.insert(item.hash);
    for (const Chunk& chunk : item.chunks) v1_wires.insert(chunk.wire);
  }
  std::map<std::string, std::uint64_t> new_chunks;
  std::uint64_t changed = 0;
  std::size_t changed_files = 0;
  for (const Item& item : v2.files) {
    if (!v1_hashes.count(item.hash)) {
      changed += item.size;
      ++changed_files;
    }
    for (const Chunk& chunk : item.chunks)
      if (!v1_wires.count(chunk.wire)) new_chunks[chunk.wire] = chunk.bytes;
  }
  std::uint64_t new_chunk_bytes = 0;
  for (const auto& [wire, bytes] : new_chunks) new_chunk_bytes += bytes;
  const std::uint64_t asked = asked_space(base / "library", v1, v2);

  // The first release's files go to disk before the update starts, so its writes are its own.
  std::system("sync");
  const std::size_t offset = log_mark(log);
  const std::uint64_t written_before = process_write_bytes();
  const double seconds = world.run(JobKind::update);
  const std::uint64_t written = process_write_bytes() - written_before;
  const Received received = received_since(log, offset);
  int refetched = 0;
  for (const auto& [wire, count] : received.requests_per_chunk) refetched += count > 1;
  std::printf(
      "seconds=%.3f wire_bytes=%llu chunk_requests=%llu chunks_fetched=%zu chunks_refetched=%d "
      "other_bytes=%llu new_chunk_bytes=%llu new_chunks=%zu changed_bytes=%llu changed_files=%zu "
      "write_bytes=%llu required_bytes=%llu headroom_bytes=%llu%s\n",
      seconds, static_cast<unsigned long long>(received.chunk_bytes),
      static_cast<unsigned long long>(received.chunk_requests), received.requests_per_chunk.size(),
      refetched, static_cast<unsigned long long>(received.other_bytes),
      static_cast<unsigned long long>(new_chunk_bytes), new_chunks.size(),
      static_cast<unsigned long long>(changed), changed_files,
      static_cast<unsigned long long>(written), static_cast<unsigned long long>(asked),
      static_cast<unsigned long long>(space_headroom_bytes), world.stage_text().c_str());
  return 0;
}

// Flips 4 bytes in the middle of `item`'s file and returns the compressed size of the chunk
// that holds them.
std::uint64_t damage(const fs::path& build, const Item& item) {
  const std::uint64_t at = item.size / 2 + 4321;
  std::fstream file(build / item.path, std::ios::binary | std::ios::in | std::ios::out);
  char bytes[4];
  file.seekg(static_cast<std::streamoff>(at));
  file.read(bytes, 4);
  for (char& byte : bytes) byte = static_cast<char>(~byte);
  file.seekp(static_cast<std::streamoff>(at));
  file.write(bytes, 4);
  if (!file) die("could not damage " + item.path);
  std::uint64_t start = 0;
  for (const Chunk& chunk : item.chunks) {
    if (at >= start && at + 4 <= start + chunk.size) return chunk.bytes;
    start += chunk.size;
  }
  die("the damaged bytes straddle two chunks");
}

int repair(const fs::path& work, const std::string& host, const fs::path& ca, const fs::path& log,
           const fs::path& base) {
  World world(work, host, ca, base);
  const InstalledState& installed = world.installed();
  const fs::path build = installed.build_folder;
  const Package game = game_of(build / "release.json", world.trust);
  std::uint64_t damaged_bytes = 0;
  for (const Item& item : game.files)
    if (item.path == "packs/pack0.pak" || item.path == "packs/pack2.pak")
      damaged_bytes += damage(build, item);
  const std::size_t offset = log_mark(log);
  const double seconds = world.run(JobKind::verify);
  const Received received = received_since(log, offset);
  std::printf(
      "seconds=%.3f wire_bytes=%llu chunk_requests=%llu other_bytes=%llu "
      "damaged_chunk_bytes=%llu\n",
      seconds, static_cast<unsigned long long>(received.chunk_bytes),
      static_cast<unsigned long long>(received.chunk_requests),
      static_cast<unsigned long long>(received.other_bytes),
      static_cast<unsigned long long>(damaged_bytes));
  return 0;
}

void drop_page_cache() {
  if (std::system("sync && echo 3 > /proc/sys/vm/drop_caches") != 0)
    die("dropping the page cache needs root (echo 3 > /proc/sys/vm/drop_caches)");
}

int play(const fs::path& work, const std::string& host, const fs::path& ca, const fs::path& base) {
  World world(work, host, ca, base);
  const fs::path build = world.installed().build_folder;
  std::uint64_t bytes = 0;
  std::string files;
  for (const auto& entry : fs::recursive_directory_iterator(build))
    if (entry.is_regular_file()) {
      files += entry.path().string() + '\n';
      bytes += entry.file_size();
    }
  write_file(base / "files.list", files);
  ::setenv("VENDREL_SAMPLE_EXIT", "0", 1);
  drop_page_cache();
  const double to_running = bench::play_to_running(*world.engine);
  drop_page_cache();
  const auto read_start = Clock::now();
  const std::string read =
      "tr '\\n' '\\0' < '" + (base / "files.list").string() + "' | xargs -0 cat > /dev/null";
  if (std::system(read.c_str()) != 0) die("reading the files failed");
  const double read_seconds = seconds_since(read_start);
  std::printf("seconds=%.3f read_seconds=%.3f game_bytes=%llu\n", to_running, read_seconds,
              static_cast<unsigned long long>(bytes));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bench::program_name = "patch_bench";
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "prepare") return prepare(args[1], std::stoull(args[2]));
  if (args.size() == 7 && args[0] == "update")
    return update(args[1], args[2], args[3], args[4], args[5], std::stoull(args[6]));
  if (args.size() == 6 && args[0] == "repair")
    return repair(args[1], args[2], args[3], args[4], args[5]);
  if (args.size() == 5 && args[0] == "play") return play(args[1], args[2], args[3], args[4]);
  std::fprintf(stderr,
               "usage: patch_bench prepare WORK SIZE_MIB | update WORK HOST CA LOG BASE LIMIT_MIB "
               "| repair WORK HOST CA LOG BASE | play WORK HOST CA BASE\n");
  return 2;
}
