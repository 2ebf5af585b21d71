// One flush for every file written on a volume, where the system can be trusted to report a
// failed write-back through it: syncfs on Linux from 5.8 on, which reports any write-back error
// of the file system since the watch began. Older kernels lose such errors in syncfs, and on
// Windows flushing a volume needs administrator rights, so there the caller flushes each file.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace vendrel::platform {

class VolumeFlush {
 public:
  VolumeFlush(VolumeFlush&& other) noexcept;
  VolumeFlush& operator=(VolumeFlush&& other) noexcept;
  VolumeFlush(const VolumeFlush&) = delete;
  VolumeFlush& operator=(const VolumeFlush&) = delete;
  ~VolumeFlush();

  // Starts watching the volume holding `folder` (which must exist): from now on, flush() makes
  // every file written on it durable and fails if any write-back on it failed. Nothing where the
  // system cannot do that reliably: the caller then flushes each file itself.
  [[nodiscard]] static Result<std::optional<VolumeFlush>> watch(
      const std::filesystem::path& folder);

  // Writes back everything the volume holds in its cache, data and folders alike. "Could not
  // flush <folder>" with the OS's text when that, or any write-back since watch(), failed.
  [[nodiscard]] Status flush();

 private:
  VolumeFlush() = default;
  int handle_ = -1;
  std::filesystem::path folder_;
};

}  // namespace vendrel::platform
