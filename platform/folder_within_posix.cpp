/*
 * Decides whether a path is a folder or lies inside it by comparing device and inode numbers. It
 * resolves the nearest existing ancestor, then climbs from there to the root until one matches.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/folder_within.h"
#include "platform/os_error.h"
#include "platform/path_text.h"

namespace vendrel::platform {
namespace {

namespace fs = std::filesystem;

bool is_missing(int code) { return code == ENOENT || code == ENOTDIR; }

}  // namespace

Result<Within> folder_within(const fs::path& path, const fs::path& folder) {
  struct stat target;
  if (::stat(folder.c_str(), &target) != 0) {
    if (is_missing(errno)) return Within::outside;
    return fail(os_error("Could not read the attributes of " + path_text(folder), errno));
  }
  // realpath() resolves "..", "." and every link the way the kernel walks them.
  fs::path existing = path;
  // Given a null buffer, realpath allocates the result with malloc, so it must be freed.
  std::unique_ptr<char, decltype(&std::free)> real(nullptr, &std::free);
  for (;;) {
    real.reset(::realpath(existing.c_str(), nullptr));
    if (real) break;
    if (!is_missing(errno))
      return fail(os_error("Could not resolve " + path_text(existing), errno));
    // Stops at a root, or at the empty path a relative one shrinks to: "a/b", "a", "".
    if (!existing.has_relative_path()) return Within::outside;
    existing = existing.parent_path();
  }
  for (fs::path up(real.get());; up = up.parent_path()) {
    struct stat info;
    if (::stat(up.c_str(), &info) != 0)
      return fail(os_error("Could not read the attributes of " + path_text(up), errno));
    // Inode numbers repeat across file systems, so the device must match too. The first round
    // compares the resolved path itself, so a folder counts as inside itself.
    if (info.st_dev == target.st_dev && info.st_ino == target.st_ino) return Within::inside;
    if (!up.has_relative_path()) return Within::outside;
  }
}

}  // namespace vendrel::platform
