// The installation store's benchmark program, driven by scripts/bench.d/install. Each command
// does one measured thing and prints `key=value` pairs on one line; the script compares them
// with the reference tools and prints the figures.
//
//   store_bench prepare WORK SIZE_MIB [FILES] a generated game, published into WORK/service
//                                             (FILES: that many small files instead)
//   store_bench download WORK HOST CA [LIMIT_MIB SECONDS]
//                                             ensure_chunks into an empty cache
//   store_bench fetch WORK HOST CA            every chunk fetched and checked in memory, as
//                                             the install fetches the chunks it writes
//   store_bench install WORK HOST CA          a full install into an empty store
//   store_bench verify WORK [once]            verify_build of the installed build, warm cache
//                                             (once: without verifying it first to warm it)
//   store_bench assemble WORK                 assembly from the cache vs the one-thread limit
//   store_bench largest WORK SCALE            the largest game of one platform that publishes,
//                                             scaled down by SCALE (game and envelope cap)
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "install/assemble.h"
#include "install/install_release.h"
#include "install/slots.h"
#include "install/verify_build.h"
#include "platform/file.h"
#include "publisher/publish.h"
#include "release/sha256.h"
#include "testing/files.h"
#include "tests/store_fixture.h"
#include "transfer/chunk_fetch.h"
#include "transfer/download_plan.h"
#include "transfer/ensure_chunks.h"

namespace {

using namespace vendrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

using testing::read_file;
using testing::write_file;

int failed(const Error& error) {
  std::fprintf(stderr, "store_bench: %s\n", error.text().c_str());
  return 1;
}

ReleaseTrust trust_of(const fs::path& work) {
  ReleaseTrust trust = ReleaseTrust::built_in();
  trust.signing_key_hex = read_file(work / "key.pub");
  return trust;
}

Result<ServiceClient> client_for(const std::string& host, const fs::path& ca) {
  ServiceClientOptions options;
  options.endpoints = ServiceEndpoints::for_host(host);
  options.extra_ca_pem = read_file(ca);
  return ServiceClient::create(options);
}

// A game of realistic shape: a few large archives, a spread of medium assets and many small
// files; half of it incompressible (textures, audio), half text-like (scripts, levels, logs).
struct PlannedFile {
  std::string path;
  std::size_t size;
  bool text;
};

std::vector<PlannedFile> plan_game(std::uint64_t total) {
  std::vector<PlannedFile> plan;
  for (bool text : {false, true}) {
    const std::uint64_t half = total / 2;
    std::uint64_t used = 0;
    const char* kind = text ? "scripts" : "assets";
    // (share of the half, file size)
    const std::pair<double, std::size_t> bands[] = {
        {0.50, 96u << 20}, {0.25, 8u << 20}, {0.15, 1u << 20}, {0.07, 96u << 10}, {0.03, 6u << 10}};
    int n = 0;
    for (auto [share, size] : bands) {
      std::uint64_t band = static_cast<std::uint64_t>(share * static_cast<double>(half));
      for (std::uint64_t b = 0; b + size <= band && used + size <= half; b += size, used += size) {
        std::size_t jitter = (n * 7919u) % (size / 8 + 1);
        std::size_t file_size = size - jitter;
        plan.push_back({std::string(kind) + "/" + std::to_string(size >> 10) + "k/file" +
                            std::to_string(n++) + (text ? ".txt" : ".bin"),
                        file_size, text});
        used -= jitter;
      }
    }
    if (used < half)
      plan.push_back({std::string(kind) + "/rest" + (text ? ".txt" : ".bin"), half - used, text});
  }
  return plan;
}

// A game of many small files: `count` files of about the same size, `total` bytes in all, half
// incompressible and half text-like, a hundred to a folder.
std::vector<PlannedFile> plan_many_files(std::uint64_t total, std::size_t count) {
  std::vector<PlannedFile> plan;
  const std::uint64_t each = total / count;
  for (std::size_t n = 0; n < count; ++n) {
    const bool text = n % 2 == 1;
    const std::size_t jitter = (n * 7919u) % (each / 4 + 1);
    plan.push_back({std::string(text ? "scripts" : "assets") + "/" + std::to_string(n / 100) +
                        "/file" + std::to_string(n) + (text ? ".txt" : ".bin"),
                    static_cast<std::size_t>(each - jitter), text});
  }
  return plan;
}

// The entry, the launcher and a new key pair in WORK, and the input that publishes WORK/game
// into WORK/service as release 1.0.0.
Result<ReleaseInput> first_release(const fs::path& work) {
  const ReleaseTrust trust = ReleaseTrust::built_in();
  write_file(work / "game" / trust.game_entry, "#!/bin/sh\necho Vendrel\n");
  fs::permissions(work / "game" / trust.game_entry, fs::perms::owner_exec, fs::perm_options::add);
  write_file(work / "launcher" / trust.launcher_entry, "launcher");
  const auto keys = testing::generate_signing_keys();
  VENDREL_TRY_ASSIGN(key, signing_key_from_hex(keys.private_seed_hex));
  write_file(work / "key.pub", keys.public_key_hex);
  write_file(work / "key.seed", keys.private_seed_hex);
  ReleaseInput input;
  input.service = work / "service";
  input.platform = trust.platform;
  input.game = work / "game";
  input.launcher = work / "launcher";
  input.version = "1.0.0";
  input.protocol = 1;
  input.notes_en = "Benchmark";
  input.notes_de = "Benchmark";
  input.key = key;
  return input;
}

int prepare(const fs::path& work, std::uint64_t size_mib, std::size_t files) {
  const fs::path marker = work / "prepared";
  const std::string shape =
      std::to_string(size_mib) + (files > 0 ? " " + std::to_string(files) : std::string());
  if (read_file(marker) == shape && fs::exists(work / "key.seed")) return 0;
  fs::remove_all(work);
  fs::create_directories(work);

  auto plan = files > 0 ? plan_many_files(size_mib << 20, files) : plan_game(size_mib << 20);
  std::atomic<std::size_t> next{0};
  auto generate = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < plan.size();) {
      const auto& file = plan[i];
      std::string content = file.text
                                ? testing::text_like(file.size, static_cast<std::uint32_t>(i))
                                : testing::incompressible(file.size, static_cast<std::uint32_t>(i));
      write_file(work / "game" / file.path, content);
    }
  };
  std::vector<std::jthread> workers;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency() / 2); ++t)
    workers.emplace_back(generate);
  workers.clear();

  auto input = first_release(work);
  if (!input) return failed(input.error());
  auto summary = publish_release(*input);
  if (!summary) return failed(summary.error());

  std::string listed;
  for (const auto& file : plan) listed += (work / "game" / file.path).string() + "\n";
  write_file(work / "files.list", listed);
  std::string wires;
  for (const auto& entry : fs::directory_iterator(work / "service" / "chunks"))
    wires += entry.path().filename().string() + "\n";
  write_file(work / "chunks.list", wires);
  write_file(marker, shape);
  std::printf("files=%zu content_bytes=%llu wire_bytes=%llu chunks=%zu\n", summary->files,
              static_cast<unsigned long long>(summary->content_bytes),
              static_cast<unsigned long long>(summary->wire_bytes), summary->chunks);
  return 0;
}

std::uint64_t folder_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code code;
  for (const auto& entry : fs::directory_iterator(folder, code))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

int download(const fs::path& work, const std::string& host, const fs::path& ca,
             std::uint64_t limit_mib, double stop_after) {
  auto client = client_for(host, ca);
  if (!client) return failed(client.error());
  auto release = client->fetch_release(trust_of(work));
  if (!release) return failed(release.error());
  const fs::path chunks = work / "download" / "chunks";
  fs::remove_all(work / "download");

  JobProgress progress;
  progress.limit_mib = limit_mib;
  std::optional<Clock::time_point> downloading;
  std::atomic<bool> done{false};
  // The speed the window would show, read as often as a frame, from 3 s into the download on.
  double shown_lowest = 0;
  double shown_highest = 0;
  std::jthread watcher([&] {
    auto next_read = Clock::now();
    while (!done) {
      const auto now = Clock::now();
      if (!downloading && progress.snapshot().phase == TransferPhase::downloading)
        downloading = now;
      if (downloading && now >= next_read && seconds_since(*downloading) >= 3) {
        next_read = now + std::chrono::milliseconds(16);
        const double shown = progress.snapshot().speed;
        shown_lowest = shown_lowest == 0 ? shown : std::min(shown_lowest, shown);
        shown_highest = std::max(shown_highest, shown);
      }
      if (downloading && stop_after > 0 && seconds_since(*downloading) >= stop_after) {
        progress.stopped = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const auto start = Clock::now();
  auto status = ensure_chunks(*client, chunks, release->artifacts.game, progress);
  const double elapsed = seconds_since(start);
  done = true;
  watcher.join();
  if (stop_after > 0) {
    const double window = downloading ? seconds_since(*downloading) : 0;
    std::printf("seconds=%.3f bytes=%llu shown_lowest_mib_s=%.3f shown_highest_mib_s=%.3f\n",
                window, static_cast<unsigned long long>(folder_bytes(chunks)),
                shown_lowest / 1048576.0, shown_highest / 1048576.0);
    return 0;
  }
  if (!status) return failed(status.error());
  std::printf("seconds=%.3f bytes=%llu\n", elapsed,
              static_cast<unsigned long long>(folder_bytes(chunks)));
  return 0;
}

// The game install's own fetch path: every distinct chunk of the game fetched into memory and
// checked against its wire digest (fetch_chunk_bytes) on as many threads as the install's
// assembly, then dropped. Nothing is written, as the install writes only the decoded content.
int fetch(const fs::path& work, const std::string& host, const fs::path& ca) {
  auto client = client_for(host, ca);
  if (!client) return failed(client.error());
  auto release = client->fetch_release(trust_of(work));
  if (!release) return failed(release.error());
  std::vector<Chunk> chunks;
  std::set<std::string> seen;
  for (const Item& item : release->artifacts.game.files)
    for (const Chunk& chunk : item.chunks)
      if (seen.insert(chunk.wire).second) chunks.push_back(chunk);
  JobProgress progress;
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> bytes{0};
  std::optional<Error> error;
  std::mutex error_lock;
  const auto start = Clock::now();
  {
    std::vector<std::jthread> workers;
    for (int worker = 0; worker < 4; ++worker)
      workers.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < chunks.size();) {
          auto wire = fetch_chunk_bytes(*client, chunks[i], progress);
          if (!wire) {
            std::lock_guard lock(error_lock);
            error = std::move(wire).error();
            next = chunks.size();
            return;
          }
          bytes += wire->size();
        }
      });
  }
  const double elapsed = seconds_since(start);
  if (error) return failed(*error);
  std::printf("seconds=%.3f bytes=%llu chunks=%zu\n", elapsed,
              static_cast<unsigned long long>(bytes.load()), chunks.size());
  return 0;
}

double status_mib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key)) return std::stod(line.substr(key.size())) / 1024.0;
  return -1;
}
double peak_rss_mib() { return status_mib("VmHWM:"); }

int install(const fs::path& work, const std::string& host, const fs::path& ca) {
  auto client = client_for(host, ca);
  if (!client) return failed(client.error());
  const ReleaseTrust trust = trust_of(work);
  auto release = client->fetch_release(trust);
  if (!release) return failed(release.error());
  fs::remove_all(work / "store");
  JobProgress progress;
  // Where the memory goes: the largest resident size seen in each phase.
  std::array<double, 4> phase_rss{};
  std::array<double, 4> phase_seconds{};
  std::atomic<bool> done{false};
  std::jthread sampler([&] {
    auto last = Clock::now();
    while (!done) {
      auto phase = static_cast<std::size_t>(progress.snapshot().phase) % 4;
      phase_rss[phase] = std::max(phase_rss[phase], status_mib("VmRSS:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      auto now = Clock::now();
      phase_seconds[phase] += std::chrono::duration<double>(now - last).count();
      last = now;
    }
  });
  const auto start = Clock::now();
  auto installed = install_release(work / "store", *release, *client, progress, trust);
  const double elapsed = seconds_since(start);
  done = true;
  sampler.join();
  if (!installed) return failed(installed.error());
  std::printf("seconds=%.3f peak_rss_mib=%.1f", elapsed, peak_rss_mib());
  for (std::size_t phase = 0; phase < 4; ++phase)
    std::printf(" phase%zu_seconds=%.2f phase%zu_rss_mib=%.1f", phase, phase_seconds[phase], phase,
                phase_rss[phase]);
  std::printf("\n");
  return 0;
}

// `warm`: one verification first, so the timed one reads from the page cache.
int verify(const fs::path& work, bool warm_first) {
  auto installed = load_installed(work / "store", trust_of(work));
  if (!installed) return failed(installed.error());
  JobProgress progress;
  if (warm_first) {
    if (auto warm = verify_build(installed->folder, installed->game(), progress); !warm)
      return failed(warm.error());
  }
  const auto start = Clock::now();
  auto status = verify_build(installed->folder, installed->game(), progress);
  const double elapsed = seconds_since(start);
  if (!status) return failed(status.error());
  std::printf("seconds=%.3f\n", elapsed);
  return 0;
}

int assemble(const fs::path& work) {
  auto installed = load_installed(work / "store", trust_of(work));
  if (!installed) return failed(installed.error());
  const Package& game = installed->game();
  // The installed store keeps no chunks of its build; the download's cache holds them all.
  const fs::path chunks = work / "download" / "chunks";
  std::uint64_t content = 0;
  for (const Item& item : game.files) content += item.size;

  const fs::path target = work / "assembled";
  fs::remove_all(target);
  fs::create_directories(target);
  JobProgress progress;
  auto start = Clock::now();
  auto assembled = assemble_build(target, game, chunks, progress);
  const double ours = seconds_since(start);
  if (!assembled) return failed(assembled.error());
  start = Clock::now();
  if (auto durable = assembled->make_durable(); !durable) return failed(durable.error());
  const double flush = seconds_since(start);
  fs::remove_all(target);

  // The limit: one thread turning the same chunks, already in memory, into checked content.
  std::map<std::string, std::string> cached;
  for (const Item& item : game.files)
    for (const Chunk& chunk : item.chunks)
      if (!cached.count(chunk.wire)) cached.emplace(chunk.wire, read_file(chunks / chunk.wire));
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  std::string out;
  std::size_t bad = 0;
  start = Clock::now();
  for (const Item& item : game.files)
    for (const Chunk& chunk : item.chunks) {
      const std::string& wire = cached[chunk.wire];
      bad += sha256_hex(wire) != chunk.wire;
      out.resize(chunk.size);
      std::size_t produced = 0;
      if (libdeflate_zlib_decompress(inflater, wire.data(), wire.size(), out.data(), out.size(),
                                     &produced) != LIBDEFLATE_SUCCESS ||
          produced != chunk.size)
        ++bad;
      bad += sha256_hex(out) != chunk.hash;
    }
  const double limit = seconds_since(start);
  libdeflate_free_decompressor(inflater);
  if (bad) return failed(Error("The reference pass found " + std::to_string(bad) + " bad chunks"));
  const double mib = static_cast<double>(content) / (1 << 20);
  std::printf("ours_mib_s=%.1f limit_mib_s=%.1f flush_seconds=%.3f\n", mib / ours, mib / limit,
              flush);
  return 0;
}

// The largest game of one platform that publishes, found on a game scaled down by `scale`: its
// large files and the part of the envelope's cap their chunks may take shrink by the same
// factor, while the chunks keep their real sizes. The game grows from 32 GiB by 2 GiB (before
// scaling) until the publisher refuses it; WORK/service then holds the largest release that
// published, for `install` to install.
int largest(const fs::path& work, std::uint64_t scale) {
  fs::remove_all(work);
  auto first = first_release(work);
  if (!first) return failed(first.error());
  ReleaseInput input = std::move(*first);
  write_file(work / "game" / "data" / "settings.ini", "[game]\n");
  input.options.compression_level = 1;
  input.service = work / "service-small";
  auto small = publish_release(input);
  if (!small) return failed(small.error());
  fs::remove_all(input.service);
  input.options.envelope_cap = small->envelope_bytes + max_envelope_bytes / scale;

  constexpr std::uint64_t gib = std::uint64_t{1} << 30;
  const std::uint64_t file_bytes = 16 * gib / scale;  // files of 16 GiB before scaling
  std::uint64_t written = 0;
  int files = 0;
  std::uint64_t largest_gib = 0;
  PublishSummary largest_summary;
  for (std::uint64_t game_gib = 32;; game_gib += 2) {
    for (; written < game_gib * gib / scale; ++files) {
      const std::uint64_t size = std::min(file_bytes, game_gib * gib / scale - written);
      write_file(work / "game" / "paks" / ("pak" + std::to_string(files)),
                 testing::incompressible(static_cast<std::size_t>(size),
                                         static_cast<std::uint32_t>(files)));
      written += size;
    }
    input.service = work / "service-next";
    fs::remove_all(input.service);
    auto summary = publish_release(input);
    if (!summary) break;
    largest_gib = game_gib;
    largest_summary = *summary;
    fs::remove_all(work / "service");
    fs::rename(input.service, work / "service");
  }
  fs::remove_all(work / "service-next");
  if (largest_gib == 0) return failed(Error("Not even 32 GiB published"));
  std::printf(
      "largest_gib=%llu scale=%llu chunks=%zu avg_chunk_kib=%llu envelope_bytes=%llu cap=%llu\n",
      static_cast<unsigned long long>(largest_gib), static_cast<unsigned long long>(scale),
      largest_summary.chunks,
      static_cast<unsigned long long>(largest_summary.chunking.avg_size >> 10),
      static_cast<unsigned long long>(largest_summary.envelope_bytes),
      static_cast<unsigned long long>(input.options.envelope_cap));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "prepare") return prepare(args[1], std::stoull(args[2]), 0);
  if (args.size() == 4 && args[0] == "prepare")
    return prepare(args[1], std::stoull(args[2]), std::stoull(args[3]));
  if (args.size() == 4 && args[0] == "download") return download(args[1], args[2], args[3], 0, 0);
  if (args.size() == 6 && args[0] == "download")
    return download(args[1], args[2], args[3], std::stoull(args[4]), std::stod(args[5]));
  if (args.size() == 4 && args[0] == "fetch") return fetch(args[1], args[2], args[3]);
  if (args.size() == 4 && args[0] == "install") return install(args[1], args[2], args[3]);
  if (args.size() == 2 && args[0] == "verify") return verify(args[1], true);
  if (args.size() == 3 && args[0] == "verify" && args[2] == "once") return verify(args[1], false);
  if (args.size() == 2 && args[0] == "assemble") return assemble(args[1]);
  if (args.size() == 3 && args[0] == "largest") return largest(args[1], std::stoull(args[2]));
  std::fprintf(stderr,
               "usage: store_bench prepare WORK SIZE_MIB [FILES] | download WORK HOST CA "
               "[LIMIT_MIB SECONDS] | fetch WORK HOST CA | install WORK HOST CA | verify WORK "
               "[once] | assemble WORK | largest WORK SCALE\n");
  return 2;
}
