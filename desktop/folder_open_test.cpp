#include "desktop/folder_open.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/files.h"
#include "testing/scoped_environment.h"
#include "testing/test_folder.h"

namespace vendrel::platform {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
// The file manager is started for a real folder only: a file or a link handed over here could
// start a program or open a document.
TEST(FolderOpen, hands_only_a_real_folder_to_the_desktop) {
  testing::TestFolder folder;
  const fs::path record = folder.path() / "opened.txt";
  const fs::path opener = folder.write(
      "tools/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
  fs::permissions(opener, fs::perms::owner_all);
  testing::ScopedEnvironment environment;
  environment.set("PATH", (folder.path() / "tools").string() + ":/usr/bin:/bin");

  const fs::path logs = folder.make_folder("logs");
  const fs::path file = folder.write("notes.txt", "text");
  const fs::path link = folder.path() / "linked";
  fs::create_directory_symlink(logs, link);
  for (const fs::path& refused : {file, link, fs::path("logs"), folder.path() / "missing"}) {
    SCOPED_TRACE(refused.string());
    Status opened = open_folder(refused);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "Could not open the folder");
  }
  EXPECT_FALSE(fs::exists(record));

  Status opened = open_folder(logs);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(testing::read_file(record), logs.string() + "\n");
}
#endif

}  // namespace
}  // namespace vendrel::platform
