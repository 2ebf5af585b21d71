#include "publisher/release_size.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "base/worker_pool.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "publisher/chunker.h"
#include "release/verify.h"

namespace vendrel {
namespace {

constexpr std::uint64_t max_wire_bytes = 3145728;  // the launcher's cap on a transferred chunk

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

// Stands in for one item until its digests are known: every field at its final length or more.
class Placeholders {
 public:
  explicit Placeholders(int level) : compressor_(libdeflate_alloc_compressor(level)) {}

  Chunk chunk(std::uint64_t size) const {
    const std::uint64_t bound =
        compressor_ ? libdeflate_zlib_compress_bound(compressor_.get(), size) : max_wire_bytes;
    return Chunk{digest_, size, digest_, std::min(bound, max_wire_bytes)};
  }

  Item item(const SourceFile& file, const std::vector<std::uint64_t>& chunk_sizes) const {
    Item item{file.path, file.size, digest_, file.executable, {}};
    for (std::uint64_t size : chunk_sizes) item.chunks.push_back(chunk(size));
    return item;
  }

 private:
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor_;
  std::string digest_ = std::string(64, '0');
};

// The most chunks the file sizes allow, each at the largest size it can have.
std::vector<std::uint64_t> most_chunks(std::uint64_t size, const ChunkingOptions& options) {
  if (size == 0) return {};
  const std::uint64_t count = (size + options.min_size - 1) / options.min_size;
  return std::vector<std::uint64_t>(count, std::min<std::uint64_t>(size, options.max_size));
}

// The cuts of every chunking in `chunkings` over the file's bytes, read once.
Result<std::vector<std::vector<std::uint64_t>>> exact_chunks(
    const SourceFile& file, std::span<const ChunkingOptions> chunkings) {
  VENDREL_TRY_ASSIGN(input, platform::File::open(file.source, platform::OpenMode::read));
  std::size_t longest = 0;
  for (const ChunkingOptions& chunking : chunkings) longest = std::max(longest, chunking.max_size);
  // Every chunking cuts from its own offset; the buffer keeps the bytes from the earliest on.
  std::vector<std::byte> buffer(4 * longest);
  std::vector<std::vector<std::uint64_t>> sizes(chunkings.size());
  std::vector<std::uint64_t> at(chunkings.size(), 0);  // next cut's start, in file offsets
  std::uint64_t buffer_start = 0;                      // file offset of buffer[0]
  std::size_t filled = 0;
  bool end = false;
  while (true) {
    const std::uint64_t earliest = *std::min_element(at.begin(), at.end());
    if (!end) {
      const auto keep_from = static_cast<std::size_t>(earliest - buffer_start);
      std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(keep_from),
                buffer.begin() + static_cast<std::ptrdiff_t>(filled), buffer.begin());
      filled -= keep_from;
      buffer_start = earliest;
      while (!end && filled < buffer.size()) {
        VENDREL_TRY_ASSIGN(got, input.read(std::span(buffer).subspan(filled)));
        if (got == 0) end = true;
        filled += got;
      }
    }
    bool any = false;
    for (std::size_t c = 0; c < chunkings.size(); ++c) {
      // Cut while the chunking has a whole chunk's worth of bytes ahead, or the file has ended.
      while (true) {
        const auto from = static_cast<std::size_t>(at[c] - buffer_start);
        const std::size_t ahead = filled - from;
        if (ahead == 0 || (!end && ahead < chunkings[c].max_size)) break;
        const std::size_t cut =
            next_cut(std::span<const std::byte>(buffer).subspan(from, ahead), chunkings[c]);
        sizes[c].push_back(cut);
        at[c] += cut;
        any = true;
      }
    }
    if (end && !any) break;
  }
  return sizes;
}

struct Bound {
  std::uint64_t object = 0;
  std::uint64_t compact = 0;
};

// Whether a file's chunk count is only guessed from its size.
bool guessed(const SourceFile& file, const ChunkingOptions& options) {
  return file.size > options.min_size;
}

// The chunk sizes of each file that are known exactly, for one chunking; files without an entry
// are taken at the most chunks their size allows.
using ExactSizes = std::map<const SourceFile*, std::vector<std::uint64_t>>;

Bound bound(const PlannedRelease& plan, const ChunkingOptions& chunking, int level,
            const ExactSizes& exact) {
  const Placeholders placeholders(level);
  Document document = plan.document;
  Artifacts& artifacts = document.platforms[plan.platform];
  artifacts.game = plan.game;
  artifacts.launcher = plan.launcher;
  for (auto [files, package] : {std::pair{plan.game_files, &artifacts.game},
                                std::pair{plan.launcher_files, &artifacts.launcher}}) {
    package->files.clear();
    for (const SourceFile& file : *files) {
      const auto known = exact.find(&file);
      package->files.push_back(placeholders.item(
          file, known != exact.end() ? known->second : most_chunks(file.size, chunking)));
    }
  }
  return Bound{envelope_size(write_document(document, json::Form::object).size()),
               envelope_size(write_document(document, json::Form::compact).size())};
}

// The exact cuts of every file whose chunk count is guessed, for each of `chunkings`, with the
// files read once.
// Files are cut on `threads` threads at once, each file by one of them.
Result<std::vector<ExactSizes>> exact_sizes(const PlannedRelease& plan,
                                            std::span<const ChunkingOptions> chunkings,
                                            unsigned threads) {
  std::vector<const SourceFile*> files;
  for (const auto* listed : {plan.game_files, plan.launcher_files})
    for (const SourceFile& file : *listed)
      if (std::any_of(chunkings.begin(), chunkings.end(),
                      [&](const auto& c) { return guessed(file, c); }))
        files.push_back(&file);
  std::vector<std::vector<std::vector<std::uint64_t>>> cuts(files.size());
  std::atomic<std::size_t> next{0};
  const auto outcomes = run_workers(
      std::min<std::size_t>(threads, std::max<std::size_t>(files.size(), 1)),
      [&](std::size_t) -> Status {
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
          auto sizes = exact_chunks(*files[i], chunkings);
          if (!sizes) {
            next = files.size();
            return fail(
                std::move(sizes).error().context("Could not read " + path_text(files[i]->source)));
          }
          cuts[i] = std::move(*sizes);
        }
        return {};
      },
      "Could not cut the files");
  VENDREL_TRY(first_failure(outcomes));
  std::vector<ExactSizes> exact(chunkings.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    for (std::size_t c = 0; c < chunkings.size(); ++c) exact[c][files[i]] = std::move(cuts[i][c]);
  return exact;
}

// The platforms whose names the tool knows: each may come to share the envelope.
constexpr std::array<std::string_view, 2> known_platforms = {windows_platform, linux_platform};

// What the release may take of the cap and still leave the platforms it does not hold yet as
// much room each: nine tenths of the cap, shared among the known platforms.
std::uint64_t roomy_budget(const PlannedRelease& plan, std::uint64_t cap) {
  std::uint64_t held = 0;
  for (std::string_view name : known_platforms)
    if (name == plan.platform || plan.document.platforms.contains(std::string(name))) ++held;
  return cap / 10 * 9 * std::max<std::uint64_t>(held, 1) / known_platforms.size();
}

ReleaseShape shape_of(const ChunkingOptions& chunking, const Bound& bound, std::uint64_t cap) {
  if (bound.object <= cap) return {chunking, json::Form::object, bound.object};
  return {chunking, json::Form::compact, bound.compact};
}

Error too_large(const Bound& bound, std::uint64_t cap) {
  return Error("Metadata too large")
      .with_cause("the envelope would take up to " + std::to_string(bound.compact) +
                  " bytes even with compact records and the largest chunks, above the "
                  "launcher's cap of " +
                  std::to_string(cap));
}

// The step of `ladder` that cut the platform's current game: a file the game still has at the
// same path and size, cut again by every step, is cut exactly as its chunks are listed by the
// step that made them. Up to a few such files are tried, the smallest first; 0 when none tells
// (every file changed, or none has two chunks: nothing an update could keep).
Result<std::size_t> current_step(const PlannedRelease& plan,
                                 std::span<const ChunkingOptions> ladder) {
  const auto current = plan.document.platforms.find(plan.platform);
  if (current == plan.document.platforms.end()) return 0;
  std::map<std::string_view, const Item*> listed;
  for (const Item& item : current->second.game.files)
    if (item.chunks.size() >= 2) listed.emplace(item.path, &item);
  std::vector<std::pair<const SourceFile*, const Item*>> candidates;
  for (const SourceFile& file : *plan.game_files)
    if (const auto found = listed.find(file.path);
        found != listed.end() && found->second->size == file.size)
      candidates.emplace_back(&file, found->second);
  std::sort(candidates.begin(), candidates.end(),
            [](const auto& a, const auto& b) { return a.first->size < b.first->size; });
  constexpr std::size_t most_tried = 4;
  for (std::size_t c = 0; c < candidates.size() && c < most_tried; ++c) {
    const auto& [file, item] = candidates[c];
    auto sizes = exact_chunks(*file, ladder);
    if (!sizes)
      return fail(std::move(sizes).error().context("Could not read " + path_text(file->source)));
    for (std::size_t step = 0; step < ladder.size(); ++step) {
      const std::vector<std::uint64_t>& cut = (*sizes)[step];
      if (cut.size() == item->chunks.size() &&
          std::equal(cut.begin(), cut.end(), item->chunks.begin(),
                     [](std::uint64_t size, const Chunk& chunk) { return size == chunk.size; }))
        return step;
    }
  }
  return 0;
}

}  // namespace

std::span<const ChunkingOptions> chunking_ladder() {
  static constexpr std::array<ChunkingOptions, 4> ladder = {{
      {128 * 1024, 512 * 1024, 2 * 1024 * 1024},
      {256 * 1024, 1024 * 1024, 2 * 1024 * 1024},
      {1024 * 1024, 2 * 1024 * 1024, 2 * 1024 * 1024},
      {1536 * 1024, 2 * 1024 * 1024, 2 * 1024 * 1024},
  }};
  return ladder;
}

std::uint64_t envelope_size(std::uint64_t document_bytes) {
  constexpr std::uint64_t signature_base64 = 88;  // 64 bytes
  constexpr std::uint64_t framing = sizeof(R"({"signed":"","signature":""})") - 1;
  return (document_bytes + 2) / 3 * 4 + signature_base64 + framing;
}

Result<ReleaseShape> plan_release_shape(const PlannedRelease& plan, const PublishOptions& options) {
  const std::uint64_t cap = options.envelope_cap;
  const int level = options.compression_level;
  const unsigned threads =
      options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  if (options.chunking_policy == ChunkingPolicy::as_given) {
    const ExactSizes none;
    const Bound guess = bound(plan, options.chunking, level, none);
    if (guess.compact <= cap) return shape_of(options.chunking, guess, cap);
    VENDREL_TRY_ASSIGN(exact, exact_sizes(plan, std::span(&options.chunking, 1), threads));
    const Bound read = bound(plan, options.chunking, level, exact[0]);
    if (read.compact <= cap) return shape_of(options.chunking, read, cap);
    return fail(too_large(read, cap));
  }

  auto ladder = chunking_ladder();
  VENDREL_TRY_ASSIGN(step, current_step(plan, ladder));
  ladder = ladder.subspan(step);
  const std::uint64_t budget = roomy_budget(plan, cap);
  // A guess from the file sizes alone first: a small game never has its files read twice. Only
  // the smallest chunks may be taken on a guess: that a larger step's guess fits says nothing
  // about the exact cuts of the smaller ones.
  const Bound guess = bound(plan, ladder[0], level, ExactSizes());
  if (guess.compact <= budget) return shape_of(ladder[0], guess, cap);
  VENDREL_TRY_ASSIGN(exact, exact_sizes(plan, ladder, threads));
  std::vector<Bound> bounds;
  for (std::size_t step = 0; step < ladder.size(); ++step) {
    bounds.push_back(bound(plan, ladder[step], level, exact[step]));
    if (bounds.back().compact <= budget) return shape_of(ladder[step], bounds.back(), cap);
  }
  for (std::size_t step = 0; step < ladder.size(); ++step)
    if (bounds[step].compact <= cap) return shape_of(ladder[step], bounds[step], cap);
  return fail(too_large(bounds.back(), cap));
}

}  // namespace vendrel
