#include "publisher/release_size.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>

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

// The chunker's cuts over the file's bytes.
Result<std::vector<std::uint64_t>> exact_chunks(const SourceFile& file,
                                                const ChunkingOptions& options) {
  VENDREL_TRY_ASSIGN(input, platform::File::open(file.source, platform::OpenMode::read));
  std::vector<std::byte> buffer(2 * options.max_size);
  std::vector<std::uint64_t> sizes;
  std::size_t start = 0;
  std::size_t filled = 0;
  bool end = false;
  while (true) {
    if (!end && filled - start < options.max_size) {
      std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(start),
                buffer.begin() + static_cast<std::ptrdiff_t>(filled), buffer.begin());
      filled -= start;
      start = 0;
      while (!end && filled < buffer.size()) {
        VENDREL_TRY_ASSIGN(got, input.read(std::span(buffer).subspan(filled)));
        if (got == 0) end = true;
        filled += got;
      }
    }
    if (start == filled) break;
    const std::size_t cut =
        next_cut(std::span<const std::byte>(buffer).subspan(start, filled - start), options);
    sizes.push_back(cut);
    start += cut;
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

Result<Bound> bound(const PlannedRelease& plan, const PublishOptions& options, bool read_files) {
  const Placeholders placeholders(options.compression_level);
  Document document = plan.document;
  Artifacts& artifacts = document.platforms[plan.platform];
  artifacts.game = plan.game;
  artifacts.launcher = plan.launcher;
  for (auto [files, package] : {std::pair{plan.game_files, &artifacts.game},
                                std::pair{plan.launcher_files, &artifacts.launcher}}) {
    package->files.clear();
    for (const SourceFile& file : *files) {
      if (read_files && guessed(file, options.chunking)) {
        auto sizes = exact_chunks(file, options.chunking);
        if (!sizes)
          return fail(std::move(sizes).error().context("Could not read " + path_text(file.source)));
        package->files.push_back(placeholders.item(file, *sizes));
      } else {
        package->files.push_back(placeholders.item(file, most_chunks(file.size, options.chunking)));
      }
    }
  }
  return Bound{envelope_size(document_json(document, RecordForm::object).size()),
               envelope_size(document_json(document, RecordForm::compact).size())};
}

}  // namespace

std::uint64_t envelope_size(std::uint64_t document_bytes) {
  constexpr std::uint64_t signature_base64 = 88;  // 64 bytes
  constexpr std::uint64_t framing = sizeof(R"({"signed":"","signature":""})") - 1;
  return (document_bytes + 2) / 3 * 4 + signature_base64 + framing;
}

Result<RecordForm> choose_record_form(const PlannedRelease& plan, const PublishOptions& options) {
  VENDREL_TRY_ASSIGN(guess, bound(plan, options, false));
  if (guess.object <= max_envelope_bytes) return RecordForm::object;
  if (guess.compact <= max_envelope_bytes) return RecordForm::compact;
  bool any_guessed = false;
  for (const auto* files : {plan.game_files, plan.launcher_files})
    for (const SourceFile& file : *files)
      any_guessed = any_guessed || guessed(file, options.chunking);
  Bound exact = guess;
  if (any_guessed) {
    VENDREL_TRY_ASSIGN(read, bound(plan, options, true));
    exact = read;
  }
  if (exact.object <= max_envelope_bytes) return RecordForm::object;
  if (exact.compact <= max_envelope_bytes) return RecordForm::compact;
  return fail(Error("Metadata too large")
                  .with_cause("the envelope would take up to " + std::to_string(exact.compact) +
                              " bytes even with compact records, above the launcher's cap of " +
                              std::to_string(max_envelope_bytes)));
}

}  // namespace vendrel
