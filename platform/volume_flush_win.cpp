#include "platform/volume_flush.h"

namespace vendrel::platform {

VolumeFlush::VolumeFlush(VolumeFlush&&) noexcept = default;
VolumeFlush& VolumeFlush::operator=(VolumeFlush&&) noexcept = default;
VolumeFlush::~VolumeFlush() = default;

// FlushFileBuffers on a volume handle needs administrator rights; each file is flushed instead.
Result<std::optional<VolumeFlush>> VolumeFlush::watch(const std::filesystem::path&) {
  return std::optional<VolumeFlush>();
}

Status VolumeFlush::flush() { return fail("Could not flush a volume"); }

}  // namespace vendrel::platform
