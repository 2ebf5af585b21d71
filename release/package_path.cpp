#include "release/package_path.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "base/utf8.h"
#include "base/worker_pool.h"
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

// Multiplies and shifts eight bytes at a time; paths are mostly ASCII of a few dozen bytes.
std::uint64_t hash_text(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    h = (h ^ word) * 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 31;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, p + i, n - i);
  h = (h ^ tail) * 0x94D049BB133111EBULL;
  return h ^ (h >> 29);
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
  const std::string_view folded(folded_.data() + offset, folded_.size() - offset);
  auto refuse = [&] {
    folded_.resize(offset);
    return false;
  };
  // Room for the path and each of its folders first, so the free slots found below stay valid.
  const auto most_new = static_cast<std::size_t>(std::count(folded.begin(), folded.end(), '/'));
  while ((entries_.size() + most_new + 1) * 2 > slots_.size()) grow();
  const std::uint64_t hash = hash_text(folded);
  std::size_t file_slot;
  // The same file, or a file where another path has its folder.
  if (find(folded, hash, file_slot)) return refuse();
  // Its folders, longest first, up to the first one known: that one's own folders were checked
  // and added when it was. Paths of one folder usually come together, so the folder of the
  // path added last, still in cache, is compared first.
  new_folders_.clear();
  const std::size_t last_slash = folded.rfind('/');
  const std::string_view folder =
      folded.substr(0, last_slash == std::string_view::npos ? 0 : last_slash);
  const bool same_folder = !folder.empty() && folder == last_folder();
  for (std::size_t end = same_folder ? 0 : last_slash; end != std::string_view::npos && end > 0;
       end = folded.rfind('/', end - 1)) {
    const std::string_view prefix = folded.substr(0, end);
    const std::uint64_t prefix_hash = hash_text(prefix);
    std::size_t slot;
    if (const Entry* known = find(prefix, prefix_hash, slot)) {
      if (known->kind == Kind::file) return refuse();
      break;
    }
    new_folders_.push_back({static_cast<std::uint32_t>(end), prefix_hash, slot});
  }
  const auto at = static_cast<std::uint32_t>(offset);
  add(at, static_cast<std::uint32_t>(folded.size()), hash, Kind::file, file_slot);
  for (const NewFolder& added : new_folders_)
    add(at, added.length, added.hash, Kind::folder, added.slot);
  last_folder_offset_ = at;
  last_folder_length_ = static_cast<std::uint32_t>(folder.size());
  return true;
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
  // Each share is taken from a counter, so that fewer threads take them all when the system
  // gives fewer; a share stops at its first refused path, or where another share refused one.
  const std::size_t shares = workers;
  std::atomic<std::size_t> next_share{0};
  std::atomic<std::size_t> first{paths.size()};
  const auto work = [&](std::size_t) -> Status {
    std::string beginning;
    for (std::size_t share; (share = next_share.fetch_add(1)) < shares;) {
      PackagePathSet seen(paths.size() / shares + 16);
      for (std::size_t i = 0; i < first.load(std::memory_order_relaxed); ++i) {
        const std::string_view path = paths[i];
        const std::size_t slash = path.find('/');
        if (slash != std::string_view::npos) {
          beginning.clear();
          append_folded_case(path.substr(0, path.find('/', slash + 1)), beginning);
          if (hash_text(beginning) % shares != share) continue;
        }
        if (!seen.insert(path)) {
          std::size_t known = first.load();
          while (i < known && !first.compare_exchange_weak(known, i)) {
          }
          break;
        }
      }
    }
    return {};
  };
  VENDREL_TRY(first_failure(run_workers(workers, work, "The package path check ended abnormally")));
  return first.load();
}

}  // namespace vendrel
