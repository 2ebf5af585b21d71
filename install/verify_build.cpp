#include "install/verify_build.h"

#include <memory>
#include <numeric>
#include <vector>

#include "install/item_path.h"
#include "install/parallel_items.h"
#include "platform/file.h"
#include "platform/path_attributes.h"
#include "platform/reparse.h"
#include "release/sha256.h"

namespace vendrel {

namespace {

constexpr std::size_t verify_block_bytes = 262144;
// Hashing is the whole cost. Four hash faster than the disk reads on most machines, and each
// holds only its 256 KiB block.
constexpr unsigned max_verify_threads = 4;

Status verify_item(const std::filesystem::path& build_folder, const Item& item,
                   JobProgress& progress, const ItemTurn& turn) {
  VENDREL_TRY_ASSIGN(path, join_item_path(build_folder, item.path));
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
  VENDREL_TRY(refuse_reparse(build_folder));
  std::vector<std::uint64_t> sizes;
  sizes.reserve(package.files.size());
  for (const Item& item : package.files) sizes.push_back(item.size);
  progress.reset_progress(TransferPhase::verifying,
                          std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0}));

  return run_items_in_order_of_failure(
      sizes, item_threads(max_verify_threads), [&](const ItemTurn& turn) -> Status {
        const Item& item = package.files[turn.index()];
        Status status = verify_item(build_folder, item, progress, turn);
        if (!status) return fail(std::move(status).error().context("Damaged file: " + item.path));
        return {};
      });
}

}  // namespace vendrel
