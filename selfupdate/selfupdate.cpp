#include "selfupdate/selfupdate.h"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

#include "build_config.h"

namespace vendrel {

namespace {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string_view> pre;  // pre-release identifiers; empty for a release
};

bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::optional<Version> parse_version(std::string_view text) {
  // Build metadata does not take part in precedence.
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  Version version;
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    if (!parse_number(text.substr(0, dot), *parts[i])) return std::nullopt;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  while (!pre.empty()) {
    auto dot = pre.find('.');
    auto id = pre.substr(0, dot);
    if (id.empty()) return std::nullopt;
    version.pre.push_back(id);
    if (dot == std::string_view::npos) break;
    pre = pre.substr(dot + 1);
    if (pre.empty()) return std::nullopt;
  }
  return version;
}

bool is_numeric(std::string_view id) {
  return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
}

// Negative, zero or positive like a three-way comparison, by semantic-version precedence.
int compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() == b.pre.empty()) return 0;
    return a.pre.empty() ? 1 : -1;
  }
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    std::string_view x = a.pre[i], y = b.pre[i];
    bool xn = is_numeric(x), yn = is_numeric(y);
    if (xn && yn) {
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

}  // namespace

bool is_newer_launcher(const Package& launcher) {
  auto offered = parse_version(launcher.version);
  auto running = parse_version(build::launcher_version);
  return offered && running && compare(*offered, *running) > 0;
}

LauncherUpdate decide_launcher_update(const Package&, LauncherUpdateRequest) {
  // TODO: stage newer launchers once the launcher package has an apply step that swaps the
  // executable; until then a newer launcher is announced by the release notes only.
  return LauncherUpdate::decline;
}

Status apply_release(const std::filesystem::path&) {
  // Nothing of this launcher's own is ever staged. Anything a later version staged in the data
  // folder stays where it is: that version knows its layout and applies it itself.
  return {};
}

Status startup_step(const std::filesystem::path&) {
  // No earlier swap of this launcher to finish or clean up; see apply_release.
  return {};
}

std::optional<std::string> launcher_updated_notice(const std::filesystem::path&) {
  return std::nullopt;
}

}  // namespace vendrel
