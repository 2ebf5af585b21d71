// A small tmpfs of a test's own, so the test fills that and nothing else: real full disks for
// the store and the transfer tests; or a small btrfs in an image file beside the folder, for
// tests of a volume that clones files. Mounting needs root (as CI runs); a test that cannot
// mount skips itself. Linux edition only.
#pragma once

#include <cstdint>
#include <filesystem>

namespace vendrel::testing {

class SmallVolume {
 public:
  explicit SmallVolume(std::filesystem::path folder);
  ~SmallVolume();
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  // Mounts a tmpfs of `mib` MiB on the folder (created first); false when it cannot.
  bool mount(std::uint64_t mib);
  // Mounts a btrfs of `mib` MiB (at least 128), made in FOLDER.img, on the folder (created
  // first); false when it cannot (no mkfs.btrfs, no loop device, no right to mount).
  bool mount_btrfs(std::uint64_t mib);

 private:
  std::filesystem::path folder_;
  std::filesystem::path image_;
  bool mounted_ = false;
};

// Writes zeros to `path` until its volume has about `leave` bytes left.
void fill_volume(const std::filesystem::path& path, std::uint64_t leave);

}  // namespace vendrel::testing
