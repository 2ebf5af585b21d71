#include "release/package_path.h"

#include <functional>

#include "release/lower_case.h"
#include "release/utf8.h"

namespace vendrel {

namespace {

bool is_forbidden_ascii(unsigned char c) {
  switch (c) {
    case '\\': case '*': case ':': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return c < 0x20 || c == 0x7F;
  }
}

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
  if (last == '.' || last == ' ') return false;
  for (std::size_t i = 0; i < component.size(); ++i) {
    auto c = static_cast<unsigned char>(component[i]);
    if (c < 0x80) {
      if (is_forbidden_ascii(c)) return false;
    } else if (c == 0xC2 && i + 1 < component.size()) {
      // U+0080 to U+009F are C2 80 to C2 9F.
      auto next = static_cast<unsigned char>(component[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return !is_device_name(component);
}

}  // namespace

bool is_safe_package_path(std::string_view path) {
  if (path.empty() || path.size() > max_package_path_bytes) return false;
  if (!is_ascii(path) && find_invalid_utf8(path) != utf8_valid) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view component =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!is_safe_component(component)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

PackagePathSet::PackagePathSet(std::size_t expected_paths) {
  entries_.reserve(expected_paths);
  folded_.reserve(expected_paths * 32);
  std::size_t slots = 16;
  while (slots < expected_paths * 2) slots *= 2;
  slots_.assign(slots, 0);
}

void PackagePathSet::grow() {
  std::vector<std::uint32_t> bigger(slots_.size() * 2, 0);
  std::size_t mask = bigger.size() - 1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t slot = entries_[i].hash & mask;
    while (bigger[slot] != 0) slot = (slot + 1) & mask;
    bigger[slot] = static_cast<std::uint32_t>(i + 1);
  }
  slots_ = std::move(bigger);
}

bool PackagePathSet::insert(std::string_view path) {
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  std::size_t offset = folded_.size();
  append_lower_case(path, folded_);
  std::string_view folded(folded_.data() + offset, folded_.size() - offset);
  std::uint64_t hash = std::hash<std::string_view>{}(folded);
  std::size_t mask = slots_.size() - 1;
  std::size_t slot = hash & mask;
  while (slots_[slot] != 0) {
    const Entry& other = entries_[slots_[slot] - 1];
    if (other.hash == hash && text(other) == folded) {
      folded_.resize(offset);
      return false;
    }
    slot = (slot + 1) & mask;
  }
  entries_.push_back({hash, static_cast<std::uint32_t>(offset),
                      static_cast<std::uint32_t>(folded.size())});
  slots_[slot] = static_cast<std::uint32_t>(entries_.size());
  return true;
}

}  // namespace vendrel
