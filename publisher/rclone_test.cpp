/*
 * Checks the parts of the rclone wrapper that work on text alone, so no rclone has to be installed
 * to run them. The cases cover how a remote's text is split and tidied, how a file's name is
 * joined to it, and which log line is reported.
 */
#include "publisher/rclone.h"

#include <gtest/gtest.h>

namespace vendrel {
namespace {

TEST(RemoteFolderTest, reads_configured_remotes_and_refuses_what_could_change_what_rclone_does) {
  struct Case {
    const char* text;
    const char* name;  // nullptr: refused
    const char* path;
  };
  const Case cases[] = {
      {"site:srv/vendrel", "site", "srv/vendrel"},
      {"site:/srv/vendrel/", "site", "/srv/vendrel"},
      {"my_cdn-1.eu:bucket", "my_cdn-1.eu", "bucket"},
      {"site:", "site", ""},
      {"site:/", "site", ""},
      {"_x:a/b.c/d", "_x", "a/b.c/d"},
      {"srv/vendrel", nullptr, nullptr},                 // a local path
      {":s3,access_key_id=K:bucket", nullptr, nullptr},  // credentials on the command line
      {"site,user=x:path", nullptr, nullptr},            // options in the name
      {"-site:path", nullptr, nullptr},                  // would read as an option
      {".site:path", nullptr, nullptr},
      {"si te:path", nullptr, nullptr},
      {"site:../etc", nullptr, nullptr},
      {"site:a/../../b", nullptr, nullptr},
      {"site:a/./b", nullptr, nullptr},
      {"site:a//b", nullptr, nullptr},
      {"site:a\\b", nullptr, nullptr},
      {"site:a\nb", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Puts the row's text into each failure message, since all rows share the same checks.
    SCOPED_TRACE(c.text);
    auto remote = parse_remote_folder(c.text);
    if (c.name == nullptr) {
      EXPECT_FALSE(remote);
      continue;
    }
    // Must be an ASSERT: the lines after it dereference the result. A row refused by mistake
    // therefore ends the test before the later rows.
    ASSERT_TRUE(remote) << remote.error().text();
    EXPECT_EQ(remote->name, c.name);
    EXPECT_EQ(remote->path, c.path);
  }
}

TEST(RemoteFolderTest, names_files_below_the_folder) {
  EXPECT_EQ(parse_remote_folder("site:srv")->at("chunks/ab"), "site:srv/chunks/ab");
  EXPECT_EQ(parse_remote_folder("site:")->at("chunks/ab"), "site:chunks/ab");
  // The lone slash was dropped in parsing, so none appears after the colon.
  EXPECT_EQ(parse_remote_folder("site:/")->at("status"), "site:status");
  EXPECT_EQ(parse_remote_folder("bucket:b")->at(""), "bucket:b");
}

TEST(RcloneLogTest, last_complaint_is_the_last_line_with_words) {
  // The two trailing newlines are trimmed first, then the text after the remaining one is taken.
  EXPECT_EQ(last_complaint("a\nFailed to copy: 403 Forbidden\n\n"),
            "Failed to copy: 403 Forbidden");
  EXPECT_EQ(last_complaint(""), "no message");
}

}  // namespace
}  // namespace vendrel
