// The file paths a release may name inside a package: relative, '/'-separated, and safe to
// create on Windows and POSIX alike, so no document can place a file outside its build folder,
// name a device, or collide with another file on a case-insensitive volume.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vendrel {

inline constexpr std::size_t max_package_path_bytes = 1024;
// Folders the paths of one package may need, all told: far above what a game's tree holds
// (that of 50,000 files has some thousands), and what bounds the table of one package however
// deep its paths go.
inline constexpr std::size_t max_package_folders = 100000;

// 1 to 1,024 bytes of well-formed UTF-8, split at '/' into components that are each non-empty,
// do not end with '.' or ' ', hold no control character (below U+0020, U+007F to U+009F) and
// none of \ * : ? " < > |, and are no Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9,
// also with superscript digits ¹²³) before their first '.', in any ASCII case, with trailing
// spaces ignored.
bool is_safe_package_path(std::string_view path);

// The hash the path table places a folded path by. The table uses a seed of the process's
// own, drawn from the system's random source, so that no document can be made whose paths
// crowd into a few of its slots; given here with the seed as an argument so that a benchmark
// can make such a document for a seed it knows.
std::uint64_t package_path_hash(std::string_view text, std::uint64_t seed);

// The first of `paths` that cannot stand beside those before it, as inserting them one by one
// into one PackagePathSet finds, or paths.size(). Shared among up to `workers` threads
// (base/worker_pool.h) as PathsSideBySide does. Fails only when a thread ends abnormally.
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
  // a folder ("a" beside "a/b"); it needs a folder where another path is a file ("A/b" beside
  // "a"); or the folders it adds would make more than max_package_folders.
  bool insert(std::string_view path);

 private:
  friend class PathsSideBySide;
  // The same for a path already folded, with its hash_text().
  bool insert_folded(std::string_view folded, std::uint64_t hash);
  // Brings the slot a path of this hash is looked up in into cache.
  void prefetch(std::uint64_t hash) const;
  // Adds a folded top folder name, without '/', unless it is a folder already; false when it
  // is a file or would make more than max_package_folders.
  bool insert_top_folder(std::string_view name);
  // Of the folders the last insert added, those below a top folder, and whether the top
  // folder itself was among them.
  std::size_t deeper_folders_added() const;
  bool top_folder_added() const;
  // Adds the folded path at the end of folded_.
  bool add_path(std::size_t offset, std::uint64_t hash);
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
  std::vector<NewFolder> new_folders_;  // of the path being added, longest first
  std::vector<std::pair<std::uint32_t, std::uint64_t>> folder_hashes_;  // see hash_folders
  std::size_t folders_ = 0;                                             // entries of Kind::folder
  bool top_folder_added_ = false;                                       // by the last insert
  std::uint32_t last_folder_offset_ = 0;  // the folder of the path added last, in folded_
  std::uint32_t last_folder_length_ = 0;
};

// The side-by-side check of one list of paths shared among threads. Two paths can only clash
// when one has no '/' and both have the same top name, or both fold to the same text up to
// their second '/'. So each path is folded once, in ranges of the list, and then each of a few
// shares inserts its paths in order into a set of its own: the one share that takes the top
// name of every path, and the shares that take the paths of some of those beginnings. The
// first path any share refuses is the one found in order.
//
// The bound on the folders of a package is kept the same way: a folder below a top folder
// lives in the one share of its beginning, a top folder in the share of top names, so each
// share counts the folders it adds for each path, and first() sums the counts in order. The
// shares also keep one count together, and all stop once it passes the bound, so that they
// never hold more than the bound's folders between them; where the paths in order have not
// passed it by then, first() takes them in order in one table, which the bound keeps small.
//
// Tasks, each run once by any thread: fold(range) for every range, then check(share) for
// every share. A share waits for each range to be folded, so a thread may start on the shares
// only once every range is taken by a thread that folds it (as when all tasks are taken in
// order from one counter).
class PathsSideBySide {
 public:
  // `paths` must outlive the check; a range's paths need to be set only before it is folded.
  // With one share (`shares` 0 or 1) the paths are inserted as they are, in order, and
  // folding does nothing.
  PathsSideBySide(std::span<const std::string_view> paths, std::size_t shares);
  ~PathsSideBySide();

  std::size_t ranges() const { return ranges_; }
  // The paths of range r are those from range_begin(r) to range_begin(r + 1).
  std::size_t range_begin(std::size_t range) const {
    return range * range_paths < paths_.size() ? range * range_paths : paths_.size();
  }
  std::size_t shares() const { return shares_; }

  void fold(std::size_t range);
  void check(std::size_t share);

  // Once every share is checked: the first path that cannot stand beside those before it, or
  // the number of paths.
  std::size_t first() const;

 private:
  static constexpr std::size_t range_paths = 2048;
  static constexpr std::uint32_t no_top_folder = 0xFFFFFFFF;
  static constexpr std::size_t prefetch_distance = 16;
  struct Folded {
    std::uint64_t hash;    // hash_text() of the folded path
    std::uint32_t offset;  // in the range's text
    std::uint32_t length;
    std::uint32_t share;       // of the shares taking beginnings
    std::uint32_t top_length;  // of its top folder's name, or no_top_folder without a '/'
  };
  void refuse(std::size_t path);
  // Adds a path's folders to the shares' count; false, the shares stopping at `path`, once the
  // count passes the bound.
  bool count_folders(std::size_t path, std::size_t added);
  // The shares look at no path from here on.
  std::size_t stop_at() const {
    return std::min(first_.load(std::memory_order_relaxed),
                    stalled_.load(std::memory_order_relaxed));
  }
  void wait_folded(std::size_t range);
  void check_top_names();
  void check_beginnings(std::size_t share);

  std::span<const std::string_view> paths_;
  std::size_t ranges_;
  std::size_t shares_;
  // Each range's own, made by the thread that folds it: apart from the others' cache lines,
  // and from the heap of the thread that made the paths.
  struct FoldedRange {
    std::string text;  // the folded paths, back to back
    std::unique_ptr<Folded[]> paths;
  };
  std::unique_ptr<FoldedRange[]> folded_;
  std::mutex folding_;  // guards range_folded_
  std::condition_variable range_was_folded_;
  std::unique_ptr<bool[]> range_folded_;
  std::atomic<bool> broken_{false};  // a fold ended abnormally: the shares stop
  // With more than one share, for each path: whether it added its top folder (made by the
  // share of top names) and how many folders below it (by the share of its beginning).
  std::unique_ptr<std::uint8_t[]> top_folder_added_;
  std::unique_ptr<std::uint16_t[]> deeper_folders_added_;
  std::atomic<std::size_t> folders_added_{0};  // by all shares together
  std::atomic<std::size_t> stalled_;           // the first path a share stopped at on the bound
  std::atomic<std::size_t> first_;
};

}  // namespace vendrel
