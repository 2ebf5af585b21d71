#include "desktop/shortcut.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#ifdef _WIN32
// clang-format off
#include <windows.h>
// clang-format on
#include <knownfolders.h>
#include <shlobj.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/known_folders.h"
#include "testing/scoped_environment.h"
#include "testing/test_folder.h"

namespace vendrel::platform {
namespace {

TEST(DesktopShortcut, exec_arguments_are_quoted_for_desktop_entries) {
  struct Case {
    std::string argument;
    std::string exec;
  } cases[] = {
      {"/opt/vendrel/VendrelLauncher", "/opt/vendrel/VendrelLauncher"},
      {"/home/ana/My Games/VendrelLauncher", "\"/home/ana/My Games/VendrelLauncher\""},
      {"/srv/100%/VendrelLauncher", "/srv/100%%/VendrelLauncher"},
      {"/a$b/c", "\"/a\\\\$b/c\""},
      {"/a\"b", "\"/a\\\\\"b\""},
      {"/back\\slash", "\"/back\\\\\\\\slash\""},
      {"/tick`x", "\"/tick\\\\`x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(desktop_exec_argument(c.argument), c.exec);
  }
}

#ifndef _WIN32
TEST(DesktopShortcut, writes_desktop_and_menu_entries_under_home) {
  const testing::TestFolder temp;
  const std::filesystem::path home = temp.path();
  testing::ScopedEnvironment environment;
  environment.set("HOME", home.string());
  environment.unset("XDG_DATA_HOME");
  environment.set("XDG_CONFIG_HOME", (home / ".config").string());
  const std::byte png[] = {std::byte{0x89}, std::byte{'P'}};
  // The launcher's own file, as a first session after a self-update names it.
  const std::filesystem::path target = home / "app" / "VendrelLauncher";
  auto made = create_desktop_shortcut(
      {.name = "Vendrel", .comment = "Play", .icon_png = png, .target = target});
  ASSERT_TRUE(made) << made.error().text();
  // The Debian package's own entry and icon keep their IDs to themselves.
  EXPECT_FALSE(
      std::filesystem::exists(home / ".local/share/applications/vendrel-launcher.desktop"));
  EXPECT_FALSE(std::filesystem::exists(
      home / ".local/share/icons/hicolor/256x256/apps/vendrel-launcher.png"));
  for (const auto& path : {home / "Desktop" / "vendrel-launcher-shortcut.desktop",
                           home / ".local/share/applications/vendrel-launcher-shortcut.desktop"}) {
    SCOPED_TRACE(path.string());
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.str().find("Name=Vendrel\n"), std::string::npos);
    EXPECT_NE(text.str().find("Exec=" + target.string() + "\n"), std::string::npos);
    EXPECT_NE(text.str().find("Icon=" + (home / ".local/share/icons/hicolor/256x256/apps/"
                                                "vendrel-launcher-shortcut.png")
                                            .string()),
              std::string::npos);
    EXPECT_TRUE((std::filesystem::status(path).permissions() &
                 std::filesystem::perms::owner_exec) != std::filesystem::perms::none);
  }
}

// The menu entry and its icon go where the launcher keeps its data (known_folders.h), by the
// same reading of XDG_DATA_HOME, and each is written whole with nothing left beside it.
TEST(DesktopShortcut, menu_entry_follows_the_data_home_the_launcher_uses) {
  const testing::TestFolder temp;
  const std::filesystem::path home = temp.path() / "home";
  const struct {
    std::optional<std::string> xdg_data_home;
    std::filesystem::path data;
  } cases[] = {
      {std::nullopt, home / ".local/share"},
      {"", home / ".local/share"},
      {"relative/data", home / ".local/share"},  // invalid by the XDG rules
      {(temp.path() / "data").string(), temp.path() / "data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg_data_home.value_or("(unset)"));
    std::filesystem::remove_all(temp.path());
    std::filesystem::create_directories(home);
    testing::ScopedEnvironment environment;
    environment.set("HOME", home.string());
    if (c.xdg_data_home)
      environment.set("XDG_DATA_HOME", *c.xdg_data_home);
    else
      environment.unset("XDG_DATA_HOME");
    environment.set("XDG_CONFIG_HOME", (home / ".config").string());
    ASSERT_EQ(local_app_data_folder(), c.data);
    const std::byte png[] = {std::byte{0x89}, std::byte{'P'}};
    auto made = create_desktop_shortcut({.name = "Vendrel",
                                         .comment = "",
                                         .icon_png = png,
                                         .target = home / "app" / "VendrelLauncher"});
    ASSERT_TRUE(made) << made.error().text();
    const struct {
      std::filesystem::path folder;
      std::string name;
    } written[] = {
        {c.data / "applications", "vendrel-launcher-shortcut.desktop"},
        {c.data / "icons/hicolor/256x256/apps", "vendrel-launcher-shortcut.png"},
    };
    for (const auto& w : written) {
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(w.folder))
        names.push_back(entry.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{w.name}) << w.folder;
    }
  }
}
#endif

#ifdef _WIN32
TEST(DesktopShortcut, is_reported_made_only_when_its_file_is_there) {
  // Wine's powershell.exe is a stand-in that ends with 0 and writes nothing; a real one writes
  // the shortcut. Either way success means the file is on the Desktop.
  const std::string name = "Vendrel shortcut test";
  auto made =
      create_desktop_shortcut({.name = name, .comment = "Play", .icon_png = {}, .target = {}});
  PWSTR folder = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &folder)));
  const std::filesystem::path link = std::filesystem::path(folder) / (name + ".lnk");
  CoTaskMemFree(folder);
  std::error_code code;
  const bool there = std::filesystem::is_regular_file(link, code);
  EXPECT_EQ(static_cast<bool>(made), there) << (made ? "made" : made.error().text());
  if (!made) {
    EXPECT_NE(made.error().text().find("wrote no shortcut"), std::string::npos)
        << made.error().text();
  }
  std::filesystem::remove(link, code);
}
#endif

}  // namespace
}  // namespace vendrel::platform
