/*
 * Mounts a small filesystem on a folder by running the system's mount tools, and fills a volume
 * with zeros. Both mount calls record their outcome in mounted_, which tells the destructor
 * whether to unmount; image_ is set by the btrfs path alone and names the file to delete
 * afterwards.
 */
#include "tests/support/small_volume.h"

#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace vendrel::testing {

namespace fs = std::filesystem;

namespace {

bool run(std::vector<std::string> command) {
  if (!fs::exists(command[0])) return false;
  std::vector<std::string> arguments(command.begin() + 1, command.end());
  auto process = platform::start_process(command[0], arguments, "/");
  if (!process) return false;
  auto exit = process->wait();
  return exit && exit->succeeded();
}

}  // namespace

SmallVolume::SmallVolume(fs::path folder) : folder_(std::move(folder)) {}

SmallVolume::~SmallVolume() {
  // The unmount comes before the removal because the btrfs loop device is backed by the image
  // file.
  if (mounted_) run({"/usr/bin/umount", folder_.string()});
  std::error_code ignored;
  if (!image_.empty()) fs::remove(image_, ignored);
}

bool SmallVolume::mount_btrfs(std::uint64_t mib) {
  fs::create_directories(folder_);
  image_ = folder_.string() + ".img";
  {
    std::ofstream image(image_, std::ios::binary | std::ios::trunc);
    if (!image) return false;
  }
  std::error_code code;
  // The shift turns MiB into bytes: 128 << 20 is 134217728.
  fs::resize_file(image_, mib << 20, code);
  if (code || !run({"/usr/sbin/mkfs.btrfs", "-q", image_.string()})) return false;
  mounted_ = run({"/usr/bin/mount", "-o", "loop", image_.string(), folder_.string()});
  return mounted_;
}

bool SmallVolume::mount(std::uint64_t mib) {
  fs::create_directories(folder_);
  mounted_ = run({"/usr/bin/mount", "-t", "tmpfs", "-o", "size=" + std::to_string(mib) + "m",
                  "tmpfs", folder_.string()});
  return mounted_;
}

void fill_volume(const fs::path& path, std::uint64_t leave) {
  std::ofstream out(path, std::ios::binary);
  const std::string block(1024 * 1024, '\0');
  for (;;) {
    auto space = fs::space(path.parent_path());
    // A block is written only while more than `leave` plus 1 MiB is available.
    if (space.available <= leave + block.size()) break;
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    // Without the flush, buffered bytes would be missing from the next space reading.
    out.flush();
    if (!out) break;
  }
}

}  // namespace vendrel::testing
