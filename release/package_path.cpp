#include "release/package_path.h"

#include <array>
#include <functional>

#include "base/utf8.h"
#include "release/lower_case.h"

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

bool PackagePathSet::insert(std::string_view path) {
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  std::size_t offset = folded_.size();
  append_lower_case(path, folded_);
  std::string_view folded(folded_.data() + offset, folded_.size() - offset);
  std::uint64_t hash = std::hash<std::string_view>{}(folded);
  std::size_t mask = slots_.size() - 1;
  std::size_t slot = hash & mask;
  // A slot holds the upper half of its entry's hash, so a probe reads the entry itself only
  // when the two very probably match.
  for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
    if ((slots_[slot] >> 32) != (hash >> 32)) continue;
    const Entry& other = entries_[(slots_[slot] & 0xFFFFFFFF) - 1];
    if (text(other) == folded) {
      folded_.resize(offset);
      return false;
    }
  }
  entries_.push_back(
      {hash, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(folded.size())});
  slots_[slot] = slot_value(hash, entries_.size() - 1);
  return true;
}

}  // namespace vendrel
