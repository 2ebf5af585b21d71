#include "install/verify_build.h"

#include <chrono>
#include <memory>
#include <numeric>
#include <vector>

#include "install/item_path.h"
#include "install/parallel_items.h"
#include "platform/file.h"
#include "platform/file_link.h"
#include "platform/path_attributes.h"
#include "platform/reparse.h"
#include "release/sha256.h"

namespace vendrel {

namespace {

constexpr std::size_t verify_block_bytes = 262144;
// Hashing is the whole cost. Four hash faster than the disk reads on most machines, and each
// holds only its 256 KiB block.
constexpr unsigned max_verify_threads = 4;

// A file whose change time is this close to the moment it was looked at may still be written
// within the same tick of the volume's clock without its times moving: such a record is not
// kept, and the file is read again next time.
bool settled(const platform::FileIdentity& identity, std::chrono::nanoseconds settle_time) {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::int64_t newest = std::max(identity.modified_ns, identity.changed_ns);
  return now - newest >= settle_time.count();
}

// The identity to keep for a file that just hashed right: the same before and after the read,
// and old enough to be told apart from a later write.
std::optional<platform::FileIdentity> identity_to_keep(const Result<platform::FileIdentity>& before,
                                                       const std::filesystem::path& path,
                                                       std::chrono::nanoseconds settle_time) {
  if (!before) return std::nullopt;
  auto after = platform::identify_file(path);
  if (!after || !(*after == *before) || !settled(*after, settle_time)) return std::nullopt;
  return *after;
}

Status verify_item(const std::filesystem::path& path, const Item& item, JobProgress& progress,
                   const ItemTurn& turn) {
  VENDREL_TRY_ASSIGN(attributes, platform::read_own_attributes(path));
  if (attributes.kind == platform::PathKind::missing) {
    // Let the OS say what is wrong in its own words.
    VENDREL_TRY(platform::File::open(path, platform::OpenMode::read));
    return fail("File not found", ErrorKind::not_found);
  }
  if (attributes.kind != platform::PathKind::file || attributes.reparse != platform::Reparse::none)
    return fail("Size mismatch");
  VENDREL_TRY_ASSIGN(file, platform::File::open(path, platform::OpenMode::read));
  VENDREL_TRY_ASSIGN(size, file.size());
  if (size != item.size) return fail("Size mismatch");

  auto buffer = std::make_unique_for_overwrite<std::byte[]>(verify_block_bytes);
  Sha256 sha;
  std::uint64_t total = 0;
  for (;;) {
    if (turn.abandoned()) return stopped();
    VENDREL_TRY(progress.wait_while_paused());
    std::size_t filled = 0;
    while (filled < verify_block_bytes) {
      VENDREL_TRY_ASSIGN(got, file.read({buffer.get() + filled, verify_block_bytes - filled}));
      if (got == 0) break;
      filled += got;
    }
    if (filled == 0) break;
    total += filled;
    // The file grew while it was read.
    if (total > item.size) return fail("Size mismatch");
    sha.update(std::span<const std::byte>(buffer.get(), filled));
    progress.add_progress(filled);
    if (filled < verify_block_bytes) break;
  }
  if (total != item.size) return fail("Size mismatch");
  if (sha.final_hex() != item.hash) return fail("File checksum mismatch");
  return {};
}

}  // namespace

Status verify_build(const std::filesystem::path& build_folder, const Package& package,
                    JobProgress& progress) {
  VerifyLog log;
  return verify_build(build_folder, package, progress, log, Rehash::every_file);
}

Status verify_build(const std::filesystem::path& build_folder, const Package& package,
                    JobProgress& progress, VerifyLog& log, Rehash rehash) {
  VENDREL_TRY(refuse_reparse(build_folder));
  std::vector<std::uint64_t> sizes;
  sizes.reserve(package.files.size());
  for (const Item& item : package.files) sizes.push_back(item.size);
  progress.reset_progress(TransferPhase::verifying,
                          std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0}));
  log.good.resize(package.files.size(), 0);
  log.seen.resize(package.files.size());

  return run_items_in_order_of_failure(
      sizes, item_threads(max_verify_threads), [&](const ItemTurn& turn) -> Status {
        const std::size_t index = turn.index();
        const Item& item = package.files[index];
        if (log.good[index]) {
          progress.add_progress(item.size);
          return {};
        }
        auto path = join_item_path(build_folder, item.path);
        if (!path) return fail(std::move(path).error().context("Damaged file: " + item.path));
        std::optional<platform::FileIdentity> recorded = std::move(log.seen[index]);
        log.seen[index].reset();
        auto before = platform::identify_file(*path);
        if (rehash == Rehash::changed_files && recorded && before && *before == *recorded &&
            before->size == item.size) {
          log.good[index] = 1;
          log.seen[index] = *before;
          progress.add_progress(item.size);
          return {};
        }
        Status status = verify_item(*path, item, progress, turn);
        if (!status) return fail(std::move(status).error().context("Damaged file: " + item.path));
        log.good[index] = 1;
        log.seen[index] = identity_to_keep(before, *path, log.settle_time);
        return {};
      });
}

}  // namespace vendrel
