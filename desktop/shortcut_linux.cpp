#include <unistd.h>

#include <string>
#include <vector>

#include "desktop/shortcut.h"
#include "platform/file.h"
#include "platform/known_folders.h"
#include "platform/program_output.h"
#include "platform/write_atomic.h"

namespace vendrel::platform {
namespace {

constexpr std::string_view message = "Could not create desktop shortcut";
// Not the Debian package's own ID (vendrel-launcher.desktop) nor its icon's name: an entry of
// the player's under that ID would hide the packaged one, and outlive its removal.
constexpr std::string_view entry_name = "vendrel-launcher-shortcut.desktop";

Error shortcut_error(std::string cause) {
  return Error(std::string(message)).with_cause(std::move(cause));
}

// A string value of a desktop entry: backslash and the control characters escaped.
std::string entry_string(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::filesystem::path desktop_folder(const std::filesystem::path& home) {
  if (auto lookup = find_program("xdg-user-dir")) {
    const std::vector<std::string> arguments{"DESKTOP"};
    if (auto ran = run_for_output(*lookup, arguments); ran && ran->exit_code == 0) {
      std::string text = ran->out;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      const std::filesystem::path folder(text);
      // xdg-user-dir answers with the home folder itself when no desktop is configured.
      if (folder.is_absolute() && folder != home && folder != home / "") return folder;
    }
  }
  return home / "Desktop";
}

}  // namespace

Status create_desktop_shortcut(const ShortcutRequest& request) {
  std::error_code code;
  const std::filesystem::path executable =
      request.target.empty() ? std::filesystem::read_symlink("/proc/self/exe", code)
                             : request.target;
  if (code)
    return fail(shortcut_error("cannot find the launcher's own executable: " + code.message()));
  const auto home = home_folder();
  const auto data = local_app_data_folder();
  if (!home || !data) return fail(shortcut_error("HOME is not set"));

  const std::filesystem::path applications = *data / "applications";
  const std::filesystem::path icons = *data / "icons" / "hicolor" / "256x256" / "apps";
  const std::filesystem::path desktop = desktop_folder(*home);
  for (const auto& folder : {applications, icons, desktop}) {
    std::filesystem::create_directories(folder, code);
    if (code) return fail(shortcut_error(folder.string() + ": " + code.message()));
  }

  std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  entry += "Name=" + entry_string(request.name) + "\n";
  if (!request.comment.empty()) entry += "Comment=" + entry_string(request.comment) + "\n";
  entry += "Exec=" + desktop_exec_argument(executable.string()) + "\n";
  entry += "Path=" + entry_string(executable.parent_path().string()) + "\n";
  if (!request.icon_png.empty()) {
    const std::filesystem::path icon = icons / "vendrel-launcher-shortcut.png";
    const std::string_view bytes(reinterpret_cast<const char*>(request.icon_png.data()),
                                 request.icon_png.size());
    if (auto wrote = write_atomic(icon, bytes); !wrote)
      return fail(std::move(wrote).error().context(std::string(message)));
    entry += "Icon=" + entry_string(icon.string()) + "\n";
  }
  entry += "Terminal=false\nCategories=Game;\nStartupWMClass=VendrelLauncher\n";

  for (const auto& folder : {applications, desktop}) {
    const std::filesystem::path path = folder / entry_name;
    if (auto wrote = write_atomic(path, entry); !wrote)
      return fail(std::move(wrote).error().context(std::string(message)));
    // Desktops start only entries marked executable on the desktop folder.
    if (auto marked = set_executable(path); !marked)
      return fail(std::move(marked).error().context(std::string(message)));
  }
  return {};
}

}  // namespace vendrel::platform
