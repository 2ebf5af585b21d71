#include "install/seen_record.h"

#include <charconv>
#include <unordered_map>

#include "install/slots.h"
#include "platform/read_capped.h"
#include "platform/write_atomic.h"

namespace vendrel {

namespace {

constexpr std::string_view header = "vendrel-seen 1\n";
// The longest line the record can hold for an item, but for its hash and path: five numbers of
// at most 20 characters (a sign and 19 digits, or 20 digits), the spaces before them and the
// path, and the line end.
constexpr std::size_t line_bytes_but_hash_and_path = 5 * (1 + 20) + 1 + 1;

// What a record written for `package` can weigh at most: a line for each of its items. A
// record beyond it was not written for this package and is not read at all, so a file in the
// store folder costs what the package allows, never what its own size does.
std::size_t seen_record_cap(const Package& package) {
  std::size_t cap = header.size();
  for (const Item& item : package.files)
    cap += line_bytes_but_hash_and_path + item.hash.size() + item.path.size();
  return cap;
}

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
  auto text = read_capped(store / seen_record_name(slot), seen_record_cap(package));
  if (!text || !std::string_view(*text).starts_with(header)) return seen;

  // Only the package's own paths are kept; a line for another path is passed over, and a
  // record with more lines than the package has items vouches for nothing.
  std::unordered_map<std::string_view, std::size_t> items;
  items.reserve(package.files.size());
  for (std::size_t i = 0; i < package.files.size(); ++i) items.emplace(package.files[i].path, i);
  SeenFiles found(package.files.size());
  std::size_t lines = 0;
  std::string_view rest = std::string_view(*text).substr(header.size());
  while (!rest.empty()) {
    if (++lines > package.files.size()) return seen;
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) return seen;  // cut off: trust none of it
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return seen;
    const std::string_view hash = line.substr(0, space);
    line.remove_prefix(space + 1);
    platform::FileIdentity id;
    if (!take_number(line, id.size) || !take_number(line, id.modified_ns) ||
        !take_number(line, id.changed_ns) || !take_number(line, id.volume) ||
        !take_number(line, id.file) || line.empty())
      return seen;
    auto item = items.find(line);
    if (item == items.end()) continue;
    // A later line for the same path stands, as it did when the record was a map of paths.
    if (hash == package.files[item->second].hash)
      found[item->second] = id;
    else
      found[item->second].reset();
  }
  return found;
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
