// The file paths a release may name inside a package: relative, '/'-separated, and safe to
// create on Windows and POSIX alike, so no document can place a file outside its build folder,
// name a device, or collide with another file on a case-insensitive volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vendrel {

inline constexpr std::size_t max_package_path_bytes = 1024;

// 1 to 1,024 bytes of well-formed UTF-8, split at '/' into components that are each non-empty,
// do not end with '.' or ' ', hold no control character (below U+0020, U+007F to U+009F) and
// none of \ * : ? " < > |, and are no Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9,
// also with superscript digits ¹²³) before their first '.', in any ASCII case, with trailing
// spaces ignored.
bool is_safe_package_path(std::string_view path);

// The paths of one package, compared by their Unicode lower-case form. Holds its own copies;
// costs no allocation per path beyond amortised growth.
class PackagePathSet {
 public:
  explicit PackagePathSet(std::size_t expected_paths);
  // False when a path with the same lower-case form was added before.
  bool insert(std::string_view path);

 private:
  struct Entry {
    std::uint64_t hash;
    std::uint32_t offset;
    std::uint32_t length;
  };
  void grow();
  static std::uint64_t slot_value(std::uint64_t hash, std::size_t index) {
    return (hash & 0xFFFFFFFF00000000ULL) | (index + 1);
  }
  std::string_view text(const Entry& entry) const {
    return {folded_.data() + entry.offset, entry.length};
  }

  std::string folded_;  // every lower-case form, back to back
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> slots_;  // open addressing: hash's upper half | entry index + 1
};

}  // namespace vendrel
