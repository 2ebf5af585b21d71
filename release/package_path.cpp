#include "release/package_path.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "base/utf8.h"
#include "base/worker_pool.h"
#include "platform/random.h"
#include "release/case_fold.h"

namespace vendrel {

namespace {

// What a path byte may mean, looked up once per byte.
enum ByteClass : unsigned char {
  plain = 0,
  refused = 1,    // control characters and \ * : ? " < > |
  separator = 2,  // '/'
  non_ascii = 3,
};

constexpr std::array<unsigned char, 256> byte_classes = [] {
  std::array<unsigned char, 256> classes{};
  for (int c = 0; c < 0x20; ++c) classes[c] = refused;
  for (unsigned char c : std::string_view("\\*:?\"<>|\x7f")) classes[c] = refused;
  classes['/'] = separator;
  for (int c = 0x80; c < 0x100; ++c) classes[c] = non_ascii;
  return classes;
}();

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool equals_upper(std::string_view name, std::string_view upper) {
  if (name.size() != upper.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (ascii_upper(name[i]) != upper[i]) return false;
  }
  return true;
}

// Windows opens these as devices whatever follows the first dot; it also drops trailing spaces
// of the name, and counts the superscript digits as digits for COM and LPT.
bool is_device_name(std::string_view component) {
  switch (ascii_upper(component[0])) {
    case 'A':
    case 'C':
    case 'L':
    case 'N':
    case 'P':
      break;
    default:
      return false;
  }
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  if (stem.size() == 3) {
    return equals_upper(stem, "CON") || equals_upper(stem, "PRN") || equals_upper(stem, "AUX") ||
           equals_upper(stem, "NUL");
  }
  std::string_view prefix = stem.substr(0, 3);
  if (!(equals_upper(prefix, "COM") || equals_upper(prefix, "LPT"))) return false;
  std::string_view digit = stem.substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

bool is_safe_component(std::string_view component) {
  if (component.empty()) return false;
  char last = component.back();
  return last != '.' && last != ' ' && !is_device_name(component);
}

}  // namespace

bool is_safe_package_path(std::string_view path) {
  if (path.empty() || path.size() > max_package_path_bytes) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(path.data());
  std::size_t start = 0;
  bool ascii = true;
  for (std::size_t i = 0; i < path.size(); ++i) {
    switch (byte_classes[bytes[i]]) {
      case plain:
        continue;
      case refused:
        return false;
      case separator:
        if (!is_safe_component(path.substr(start, i - start))) return false;
        start = i + 1;
        continue;
      case non_ascii:
        ascii = false;
        // U+0080 to U+009F are C2 80 to C2 9F.
        if (bytes[i] == 0xC2 && i + 1 < path.size() && bytes[i + 1] <= 0x9F) return false;
        continue;
    }
  }
  if (!is_safe_component(path.substr(start))) return false;
  return ascii || find_invalid_utf8(path) == utf8_valid;
}

namespace {

constexpr std::uint64_t hash_start = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t word_factor = 0xBF58476D1CE4E5B9ULL;
constexpr std::uint64_t tail_factor = 0x94D049BB133111EBULL;

std::uint64_t absorb_word(std::uint64_t h, const unsigned char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  h = (h ^ word) * word_factor;
  return h ^ (h >> 31);
}

// The hash of the first `n` bytes at `p`, from the state `h` after their whole words. The
// length comes in last, so that the state after some words serves every longer prefix.
std::uint64_t finish_hash(std::uint64_t h, const unsigned char* p, std::size_t n) {
  // The last bytes as one load where the text has eight (what a call to copy them costs is
  // much of the whole for a short path), else one by one.
  const std::size_t i = n & ~std::size_t{7};
  std::uint64_t tail = 0;
  const std::size_t left = n - i;
  if (left > 0 && n >= 8) {
    std::memcpy(&tail, p + n - 8, 8);
    tail >>= 8 * (8 - left);
  } else {
    for (std::size_t k = 0; k < left; ++k) tail |= std::uint64_t{p[i + k]} << (8 * k);
  }
  // The tail takes at most seven bytes, so the length's low byte has the eighth to itself:
  // texts of one number of words differ in length by less than eight.
  h = (h ^ tail ^ (std::uint64_t{n} << 56)) * tail_factor;
  return h ^ (h >> 29);
}

}  // namespace

// Multiplies and shifts eight bytes at a time; paths are mostly ASCII of a few dozen bytes.
std::uint64_t package_path_hash(std::string_view text, std::uint64_t seed) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::uint64_t h = hash_start ^ seed;
  for (std::size_t i = 0; i + 8 <= text.size(); i += 8) h = absorb_word(h, p + i);
  return finish_hash(h, p, text.size());
}

namespace {

// A seed of the process's own: a document cannot be made whose paths all land in a few
// slots of the table, as none can know where this process puts them.
std::uint64_t process_seed() {
  static const std::uint64_t seed = [] {
    std::uint64_t made;
    platform::random_bytes(std::as_writable_bytes(std::span(&made, 1)));
    return made;
  }();
  return seed;
}

std::uint64_t hash_text(std::string_view text) { return package_path_hash(text, process_seed()); }

// For each '/' in `text`, in order, its place and the hash_text() of the text before it, all
// in one pass: hashing each from the beginning would cost the square of a deep path's length.
void hash_folders(std::string_view text,
                  std::vector<std::pair<std::uint32_t, std::uint64_t>>& out) {
  out.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::uint64_t h = hash_start ^ process_seed();
  std::size_t absorbed = 0;
  for (std::size_t slash = text.find('/'); slash != std::string_view::npos;
       slash = text.find('/', slash + 1)) {
    for (; absorbed + 8 <= slash; absorbed += 8) h = absorb_word(h, p + absorbed);
    out.emplace_back(static_cast<std::uint32_t>(slash), finish_hash(h, p, slash));
  }
}

}  // namespace

PackagePathSet::PackagePathSet(std::size_t expected_paths) {
  entries_.reserve(expected_paths);
  folded_.reserve(expected_paths * 32);
  std::size_t slots = 16;
  while (slots < expected_paths * 2) slots *= 2;
  slots_.assign(slots, 0);
}

void PackagePathSet::grow() {
  std::vector<std::uint64_t> bigger(slots_.size() * 2, 0);
  std::size_t mask = bigger.size() - 1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t slot = entries_[i].hash & mask;
    while (bigger[slot] != 0) slot = (slot + 1) & mask;
    bigger[slot] = slot_value(entries_[i].hash, i);
  }
  slots_ = std::move(bigger);
}

const PackagePathSet::Entry* PackagePathSet::find(std::string_view text, std::uint64_t hash,
                                                  std::size_t& slot) const {
  const std::size_t mask = slots_.size() - 1;
  // A slot holds the upper half of its entry's hash, so a probe reads the entry itself only
  // when the two very probably match.
  for (slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    if ((slots_[slot] >> 32) != (hash >> 32)) continue;
    const Entry& other = entries_[(slots_[slot] & 0xFFFFFFFF) - 1];
    if (this->text(other) == text) return &other;
  }
  return nullptr;
}

void PackagePathSet::add(std::uint32_t offset, std::uint32_t length, std::uint64_t hash, Kind kind,
                         std::size_t slot) {
  // `slot` was free when looked up; entries added since may have taken it, and the next free
  // one along the same probe is then the place.
  const std::size_t mask = slots_.size() - 1;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  entries_.push_back({hash, offset, length, kind});
  slots_[slot] = slot_value(hash, entries_.size() - 1);
}

bool PackagePathSet::insert(std::string_view path) {
  const std::size_t offset = folded_.size();
  append_folded_case(path, folded_);
  return add_path(offset, hash_text({folded_.data() + offset, folded_.size() - offset}));
}

bool PackagePathSet::insert_folded(std::string_view folded, std::uint64_t hash) {
  const std::size_t offset = folded_.size();
  folded_.append(folded);
  return add_path(offset, hash);
}

void PackagePathSet::prefetch(std::uint64_t hash) const {
  __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
}

bool PackagePathSet::insert_top_folder(std::string_view name) {
  while ((entries_.size() + 1) * 2 > slots_.size()) grow();
  const std::uint64_t hash = hash_text(name);
  std::size_t slot;
  new_folders_.clear();
  top_folder_added_ = false;
  if (const Entry* known = find(name, hash, slot)) return known->kind == Kind::folder;
  if (folders_ + 1 > max_package_folders) return false;
  new_folders_.push_back({static_cast<std::uint32_t>(name.size()), hash, slot});
  ++folders_;
  top_folder_added_ = true;
  const auto offset = static_cast<std::uint32_t>(folded_.size());
  folded_.append(name);
  add(offset, static_cast<std::uint32_t>(name.size()), hash, Kind::folder, slot);
  return true;
}

bool PackagePathSet::add_path(std::size_t offset, std::uint64_t hash) {
  const std::string_view folded(folded_.data() + offset, folded_.size() - offset);
  auto refuse = [&] {
    folded_.resize(offset);
    return false;
  };
  new_folders_.clear();
  top_folder_added_ = false;
  // Room for the path and each of its folders first, so the free slots found below stay valid.
  const auto most_new = static_cast<std::size_t>(std::count(folded.begin(), folded.end(), '/'));
  while ((entries_.size() + most_new + 1) * 2 > slots_.size()) grow();
  std::size_t file_slot;
  // The same file, or a file where another path has its folder.
  if (find(folded, hash, file_slot)) return refuse();
  // Its folders, longest first, up to the first one known: that one's own folders were checked
  // and added when it was. Paths of one folder usually come together, so the folder of the
  // path added last, still in cache, is compared first.
  const std::size_t last_slash = folded.rfind('/');
  const std::string_view folder =
      folded.substr(0, last_slash == std::string_view::npos ? 0 : last_slash);
  const bool same_folder = !folder.empty() && folder == last_folder();
  enum class Seen : unsigned char { new_folder, folder, file };
  const auto look = [&](std::size_t end, std::uint64_t prefix_hash) {
    std::size_t slot;
    if (const Entry* known = find(folded.substr(0, end), prefix_hash, slot))
      return known->kind == Kind::file ? Seen::file : Seen::folder;
    new_folders_.push_back({static_cast<std::uint32_t>(end), prefix_hash, slot});
    return Seen::new_folder;
  };
  if (!same_folder && last_slash != std::string_view::npos && last_slash > 0) {
    const Seen parent = look(last_slash, hash_text(folder));
    if (parent == Seen::file) return refuse();
    if (parent == Seen::new_folder) {
      hash_folders(folder, folder_hashes_);
      for (auto at = folder_hashes_.rbegin(); at != folder_hashes_.rend() && at->first > 0; ++at) {
        const Seen seen = look(at->first, at->second);
        if (seen == Seen::file) return refuse();
        if (seen == Seen::folder) break;
      }
    }
  }
  if (folders_ + new_folders_.size() > max_package_folders) return refuse();
  folders_ += new_folders_.size();
  // Found longest first: the top folder, when new, is the last.
  top_folder_added_ = !new_folders_.empty() && new_folders_.back().length == folded.find('/');
  const auto at = static_cast<std::uint32_t>(offset);
  add(at, static_cast<std::uint32_t>(folded.size()), hash, Kind::file, file_slot);
  for (const NewFolder& added : new_folders_)
    add(at, added.length, added.hash, Kind::folder, added.slot);
  last_folder_offset_ = at;
  last_folder_length_ = static_cast<std::uint32_t>(folder.size());
  return true;
}

std::size_t PackagePathSet::deeper_folders_added() const {
  return new_folders_.size() - (top_folder_added() ? 1 : 0);
}

bool PackagePathSet::top_folder_added() const { return top_folder_added_; }

PathsSideBySide::PathsSideBySide(std::span<const std::string_view> paths, std::size_t shares)
    : paths_(paths),
      ranges_(std::max<std::size_t>(1, (paths.size() + range_paths - 1) / range_paths)),
      shares_(std::max<std::size_t>(1, shares)),
      range_folded_(new bool[ranges_]()),
      stalled_(paths.size()),
      first_(paths.size()) {
  if (shares_ > 1) {
    folded_.reset(new FoldedRange[ranges_]);
    top_folder_added_.reset(new std::uint8_t[paths.size()]());
    deeper_folders_added_.reset(new std::uint16_t[paths.size()]());
  }
}

PathsSideBySide::~PathsSideBySide() = default;

void PathsSideBySide::fold(std::size_t range) {
  // Marked folded also when folding fails, so that no share waits for it forever; the shares
  // stop then.
  auto done = [&] {
    {
      std::lock_guard lock(folding_);
      range_folded_[range] = true;
    }
    range_was_folded_.notify_all();
  };
  // Nothing of a range after the shares have stopped is looked at.
  if (shares_ == 1 || range_begin(range) >= stop_at()) return done();
  try {
    const std::size_t begin = range_begin(range), end = range_begin(range + 1);
    std::string text;
    std::unique_ptr<Folded[]> paths(new Folded[end - begin]);
    std::size_t bytes = 0;
    for (std::size_t i = begin; i < end; ++i) bytes += paths_[i].size();
    text.reserve(bytes + 16);
    const std::size_t beginning_shares = shares_ - 1;
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t offset = text.size();
      append_folded_case(paths_[i], text);
      const std::string_view folded(text.data() + offset, text.size() - offset);
      Folded& path = paths[i - begin];
      path.offset = static_cast<std::uint32_t>(offset);
      path.length = static_cast<std::uint32_t>(folded.size());
      path.hash = hash_text(folded);
      const std::size_t slash = folded.find('/');
      if (slash == std::string_view::npos) {
        path.share = 0;
        path.top_length = no_top_folder;
        continue;
      }
      path.top_length = static_cast<std::uint32_t>(slash);
      const std::string_view beginning = folded.substr(0, folded.find('/', slash + 1));
      path.share = static_cast<std::uint32_t>(1 + hash_text(beginning) % beginning_shares);
    }
    folded_[range] = {std::move(text), std::move(paths)};
  } catch (...) {
    broken_.store(true);
    done();
    throw;
  }
  done();
}

void PathsSideBySide::wait_folded(std::size_t range) {
  std::unique_lock lock(folding_);
  range_was_folded_.wait(lock, [&] { return range_folded_[range]; });
}

void PathsSideBySide::refuse(std::size_t path) {
  std::size_t known = first_.load();
  while (path < known && !first_.compare_exchange_weak(known, path)) {
  }
}

void PathsSideBySide::check(std::size_t share) {
  if (shares_ > 1) return share == 0 ? check_top_names() : check_beginnings(share);
  PackagePathSet seen(paths_.size());
  for (std::size_t range = 0; range < ranges_; ++range) {
    wait_folded(range);
    for (std::size_t i = range_begin(range); i < range_begin(range + 1); ++i) {
      if (!seen.insert(paths_[i])) return refuse(i);
    }
  }
}

void PathsSideBySide::check_top_names() {
  PackagePathSet seen(64);
  // Paths of one top folder usually come together: that of the path before is known then.
  std::string_view last_top;
  for (std::size_t range = 0; range < ranges_; ++range) {
    wait_folded(range);
    if (broken_.load()) return;
    const char* text = folded_[range].text.data();
    const std::size_t begin = range_begin(range);
    const Folded* paths = folded_[range].paths.get();
    for (std::size_t i = begin; i < range_begin(range + 1); ++i) {
      if (i >= stop_at()) return;
      const Folded& path = paths[i - begin];
      const std::string_view folded(text + path.offset, path.length);
      if (path.top_length == no_top_folder) {
        if (!seen.insert_folded(folded, path.hash)) return refuse(i);
        continue;
      }
      // A path that begins with '/' names no top folder, as PackagePathSet names no empty one.
      const std::string_view top = folded.substr(0, path.top_length);
      if (top.empty() || top == last_top) continue;
      if (!seen.insert_top_folder(top)) return refuse(i);
      top_folder_added_[i] = seen.top_folder_added();
      if (!count_folders(i, top_folder_added_[i])) return;
      last_top = top;
    }
  }
}

void PathsSideBySide::check_beginnings(std::size_t share) {
  PackagePathSet seen(paths_.size() / (shares_ - 1) + 16);
  for (std::size_t range = 0; range < ranges_; ++range) {
    wait_folded(range);
    if (broken_.load()) return;
    const char* text = folded_[range].text.data();
    const std::size_t begin = range_begin(range), end = range_begin(range + 1);
    const Folded* paths = folded_[range].paths.get();
    // A range folded after the shares stopped holds nothing: none of its paths is looked at.
    if (paths == nullptr) return;
    for (std::size_t i = begin; i < end; ++i) {
      // The slot of a path a little ahead is fetched meanwhile: the table is too large to
      // stay in cache, and where a path lands in it is random.
      const std::size_t ahead = i - begin + prefetch_distance;
      if (ahead < end - begin && paths[ahead].share == share) seen.prefetch(paths[ahead].hash);
      const Folded& path = paths[i - begin];
      if (path.share != share) continue;
      if (i >= stop_at()) return;
      if (!seen.insert_folded({text + path.offset, path.length}, path.hash)) return refuse(i);
      deeper_folders_added_[i] = static_cast<std::uint16_t>(seen.deeper_folders_added());
      if (!count_folders(i, deeper_folders_added_[i])) return;
    }
  }
}

bool PathsSideBySide::count_folders(std::size_t path, std::size_t added) {
  if (added == 0) return true;
  if (folders_added_.fetch_add(added) + added <= max_package_folders) return true;
  std::size_t known = stalled_.load();
  while (path < known && !stalled_.compare_exchange_weak(known, path)) {
  }
  return false;
}

std::size_t PathsSideBySide::first() const {
  const std::size_t refused = first_.load();
  if (shares_ == 1) return refused;
  // Every share has counted its paths up to the one any share stalled at.
  const std::size_t counted = std::min(refused, stalled_.load() + 1);
  std::size_t folders = 0;
  for (std::size_t i = 0; i < counted; ++i) {
    folders += top_folder_added_[i] + deeper_folders_added_[i];
    if (folders > max_package_folders) return i;
  }
  if (counted == refused) return refused;
  // The shares together passed the bound before the paths in order did: only the paths in
  // order tell where, within the bound of one table.
  PackagePathSet seen(paths_.size());
  for (std::size_t i = 0; i < refused; ++i) {
    if (!seen.insert(paths_[i])) return i;
  }
  return refused;
}

Result<std::size_t> first_path_not_beside_others(std::span<const std::string_view> paths,
                                                 std::size_t workers) {
  if (workers <= 1) {
    PackagePathSet seen(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (!seen.insert(paths[i])) return i;
    }
    return paths.size();
  }
  // The tasks are taken in order from a counter, so that fewer threads take them all when the
  // system gives fewer, and every range is taken before any share waits for it.
  PathsSideBySide side(paths, workers);
  const std::size_t tasks = side.ranges() + side.shares();
  std::atomic<std::size_t> next_task{0};
  const auto work = [&](std::size_t) -> Status {
    for (std::size_t task; (task = next_task.fetch_add(1)) < tasks;) {
      if (task < side.ranges())
        side.fold(task);
      else
        side.check(task - side.ranges());
    }
    return {};
  };
  VENDREL_TRY(first_failure(run_workers(workers, work, "The package path check ended abnormally")));
  return side.first();
}

}  // namespace vendrel
