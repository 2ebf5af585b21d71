#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <utility>

#include "platform/os_error.h"
#include "platform/path_text.h"
#include "platform/volume_flush.h"

namespace vendrel::platform {
namespace {

// syncfs reports write-back errors reliably from Linux 5.8: before, an error that an earlier
// write-back met was lost to a later syncfs.
bool syncfs_reports_write_back_errors() {
#ifdef __linux__
  utsname name{};
  if (::uname(&name) != 0) return false;
  const std::string_view release(name.release);
  int major = 0;
  int minor = 0;
  const auto [after_major, major_error] =
      std::from_chars(release.data(), release.data() + release.size(), major);
  if (major_error != std::errc() || after_major == release.data() + release.size() ||
      *after_major != '.')
    return false;
  const auto [after_minor, minor_error] =
      std::from_chars(after_major + 1, release.data() + release.size(), minor);
  if (minor_error != std::errc()) return false;
  return major > 5 || (major == 5 && minor >= 8);
#else
  return false;
#endif
}

}  // namespace

VolumeFlush::VolumeFlush(VolumeFlush&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), folder_(std::move(other.folder_)) {}

VolumeFlush& VolumeFlush::operator=(VolumeFlush&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(handle_);
    handle_ = std::exchange(other.handle_, -1);
    folder_ = std::move(other.folder_);
  }
  return *this;
}

VolumeFlush::~VolumeFlush() {
  if (handle_ >= 0) ::close(handle_);
}

Result<std::optional<VolumeFlush>> VolumeFlush::watch(const std::filesystem::path& folder) {
  if (!syncfs_reports_write_back_errors()) return std::optional<VolumeFlush>();
  VolumeFlush flush;
  // The kernel notes the file system's write-back errors as of this open; syncfs on this
  // descriptor then reports any that came after it.
  do {
    flush.handle_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (flush.handle_ < 0 && errno == EINTR);
  if (flush.handle_ < 0) return fail(os_error("Could not open " + path_text(folder), errno));
  flush.folder_ = folder;
  return std::optional<VolumeFlush>(std::move(flush));
}

Status VolumeFlush::flush() {
#ifdef __linux__
  if (::syncfs(handle_) != 0) return fail(os_error("Could not flush " + path_text(folder_), errno));
  return {};
#else
  return fail("Could not flush " + path_text(folder_));
#endif
}

}  // namespace vendrel::platform
