#include "install/seen_record.h"

#include <charconv>
#include <unordered_map>

#include "install/slots.h"
#include "platform/read_capped.h"
#include "platform/write_atomic.h"

namespace vendrel {

namespace {

constexpr std::string_view header = "vendrel-seen 1\n";
// Far above a line for each file of the largest game; a record beyond it is not read.
constexpr std::size_t max_seen_record_bytes = 256 * 1024 * 1024;

template <class T>
bool take_number(std::string_view& line, T& out) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view field = line.substr(0, space);
  auto [end, code] = std::from_chars(field.data(), field.data() + field.size(), out);
  if (code != std::errc{} || end != field.data() + field.size()) return false;
  line.remove_prefix(space + 1);
  return true;
}

struct Entry {
  std::string_view hash;
  platform::FileIdentity identity;
};

}  // namespace

std::string seen_record_name(std::string_view slot) {
  return std::string(slot) + std::string(seen_record_suffix);
}

std::string_view slot_of_seen_record(std::string_view name) {
  if (!name.ends_with(seen_record_suffix)) return {};
  name.remove_suffix(seen_record_suffix.size());
  return is_build_slot_name(name) ? name : std::string_view{};
}

SeenFiles load_seen_record(const std::filesystem::path& store, std::string_view slot,
                           const Package& package) {
  SeenFiles seen(package.files.size());
  auto text = read_capped(store / seen_record_name(slot), max_seen_record_bytes);
  if (!text || !std::string_view(*text).starts_with(header)) return seen;

  std::unordered_map<std::string_view, Entry> entries;
  std::string_view rest = std::string_view(*text).substr(header.size());
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) return seen;  // cut off: trust none of it
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    Entry entry;
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return seen;
    entry.hash = line.substr(0, space);
    line.remove_prefix(space + 1);
    platform::FileIdentity& id = entry.identity;
    if (!take_number(line, id.size) || !take_number(line, id.modified_ns) ||
        !take_number(line, id.changed_ns) || !take_number(line, id.volume) ||
        !take_number(line, id.file) || line.empty())
      return seen;
    entries[line] = entry;
  }
  for (std::size_t i = 0; i < package.files.size(); ++i) {
    const Item& item = package.files[i];
    auto found = entries.find(item.path);
    if (found == entries.end() || found->second.hash != item.hash) continue;
    seen[i] = found->second.identity;
  }
  return seen;
}

Status save_seen_record(const std::filesystem::path& store, std::string_view slot,
                        const Package& package, const SeenFiles& seen) {
  std::string text(header);
  for (std::size_t i = 0; i < package.files.size() && i < seen.size(); ++i) {
    if (!seen[i]) continue;
    const Item& item = package.files[i];
    const platform::FileIdentity& id = *seen[i];
    text += item.hash;
    for (auto number : {static_cast<std::int64_t>(id.size), id.modified_ns, id.changed_ns}) {
      text += ' ';
      text += std::to_string(number);
    }
    for (std::uint64_t number : {id.volume, id.file}) {
      text += ' ';
      text += std::to_string(number);
    }
    text += ' ';
    text += item.path;
    text += '\n';
  }
  return write_atomic(store / seen_record_name(slot), text);
}

}  // namespace vendrel
