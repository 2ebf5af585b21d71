// The file paths a release may name inside a package: relative, '/'-separated, and safe to
// create on Windows and POSIX alike, so no document can place a file outside its build folder,
// name a device, or collide with another file on a case-insensitive volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vendrel {

inline constexpr std::size_t max_package_path_bytes = 1024;

// 1 to 1,024 bytes of well-formed UTF-8, split at '/' into components that are each non-empty,
// do not end with '.' or ' ', hold no control character (below U+0020, U+007F to U+009F) and
// none of \ * : ? " < > |, and are no Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9,
// also with superscript digits ¹²³) before their first '.', in any ASCII case, with trailing
// spaces ignored.
bool is_safe_package_path(std::string_view path);

// The first of `paths` that cannot stand beside those before it, as inserting them one by one
// into one PackagePathSet finds, or paths.size(). Shared among up to `workers` threads
// (base/worker_pool.h): two paths can only clash when one has no '/' or both fold to the same
// text up to their second '/', so each thread takes the paths of some of those beginnings and
// every path without a '/'. Fails only when a thread ends abnormally.
[[nodiscard]] Result<std::size_t> first_path_not_beside_others(
    std::span<const std::string_view> paths, std::size_t workers);

// The paths of one package as one volume must hold them side by side, compared by their folded
// case (case_fold.h). Holds its own copies; costs no allocation per path beyond amortised
// growth.
class PackagePathSet {
 public:
  explicit PackagePathSet(std::size_t expected_paths);
  // False, leaving the set as it was, when the path cannot be created beside those added
  // before: it folds to the same text as one of them; it names a file where another path needs
  // a folder ("a" beside "a/b"); or it needs a folder where another path is a file ("A/b" beside
  // "a").
  bool insert(std::string_view path);

 private:
  enum class Kind : std::uint32_t { file, folder };
  struct Entry {
    std::uint64_t hash;
    std::uint32_t offset;
    std::uint32_t length;
    Kind kind;
  };
  // The entry holding `text`, or nullptr; `slot` is then where it would go.
  const Entry* find(std::string_view text, std::uint64_t hash, std::size_t& slot) const;
  void add(std::uint32_t offset, std::uint32_t length, std::uint64_t hash, Kind kind,
           std::size_t slot);
  void grow();
  static std::uint64_t slot_value(std::uint64_t hash, std::size_t index) {
    return (hash & 0xFFFFFFFF00000000ULL) | (index + 1);
  }
  std::string_view text(const Entry& entry) const {
    return {folded_.data() + entry.offset, entry.length};
  }

  std::string_view last_folder() const {
    return {folded_.data() + last_folder_offset_, last_folder_length_};
  }

  std::string folded_;  // every folded path, back to back; folders are prefixes of them
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> slots_;  // open addressing: hash's upper half | entry index + 1
  struct NewFolder {
    std::uint32_t length;
    std::uint64_t hash;
    std::size_t slot;
  };
  std::vector<NewFolder> new_folders_;    // of the path being added
  std::uint32_t last_folder_offset_ = 0;  // the folder of the path added last, in folded_
  std::uint32_t last_folder_length_ = 0;
};

}  // namespace vendrel
