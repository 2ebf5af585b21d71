/*
 * Runs the folder operations against real temporary folders, mostly on paths longer than 260
 * characters, together with the file, link and tree-removal functions that meet the same paths.
 * The helpers report their own failures through EXPECT and then return a harmless value, so a test
 * goes on to its remaining checks. Error messages are compared with the path as the test passed
 * it.
 */
#include "platform/folder_entries.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/file.h"
#include "platform/file_link.h"
#include "platform/path_attributes.h"
#include "platform/path_text.h"
#include "platform/random.h"
#include "testing/test_folder.h"

namespace vendrel::platform {
namespace {

using testing::TestFolder;

// Folder names made here, five deep, so the deepest path passes the 260 characters the plain
// form of a Win32 path stops at.
std::filesystem::path deep_folder(const std::filesystem::path& base) {
  // With 50 random characters each name is 57 long, 58 with its separator, so five levels add 290
  // characters to the base, whatever its length.
  std::filesystem::path folder = base;
  for (int level = 1; level <= 5; ++level)
    folder /= "level" + std::to_string(level) + "-" + random_alphanumeric(50);
  return folder;
}

// Sorted because the system lists entries in no promised order. A failed listing is recorded here
// and comes back as an empty list.
std::vector<std::string> sorted_names(const std::filesystem::path& folder) {
  auto names = list_folder(folder);
  EXPECT_TRUE(names) << names.error().text();
  std::vector<std::string> out;
  if (names)
    for (const auto& name : *names) out.push_back(path_text(name));
  std::sort(out.begin(), out.end());
  return out;
}

// The result of close is returned, so an error that shows only on closing still fails the calling
// test.
Status write_new(const std::filesystem::path& path, std::string_view bytes) {
  VENDREL_TRY_ASSIGN(file, File::open(path, OpenMode::create_new));
  VENDREL_TRY(file.write_all(bytes));
  return file.close();
}

// A failed read yields `other`, which matches neither the `file` nor the `missing` the tests
// expect.
PathKind kind_of(const std::filesystem::path& path) {
  auto attributes = read_own_attributes(path);
  EXPECT_TRUE(attributes) << attributes.error().text();
  return attributes ? attributes->kind : PathKind::other;
}

// The steps build on each other: later checks need the files and folders that earlier ones left
// behind.
TEST(FolderEntries, a_folder_deeper_than_260_characters_is_made_listed_filled_and_removed) {
  TestFolder root;
  const auto deep = deep_folder(root.path());
  ASSERT_GT(path_text(deep).size(), 260u);
  ASSERT_TRUE(create_folders(deep));
  ASSERT_TRUE(create_folders(deep));  // already there
  auto created = create_folder(deep / "chunks");
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(*created, Created::yes);
  // The fallback is the value not expected, so an error cannot pass for `existed`. The
  // remove_entry checks below do the same.
  EXPECT_EQ(create_folder(deep / "chunks").value_or(Created::yes), Created::existed);

  const auto file = deep / "chunks" / std::string(64, 'a');
  ASSERT_TRUE(write_new(file, "0123456789"));
  ASSERT_TRUE(write_new(deep / "notes.txt", "notes"));
  EXPECT_EQ(sorted_names(deep), (std::vector<std::string>{"chunks", "notes.txt"}));
  EXPECT_EQ(sorted_names(deep / "chunks"), std::vector<std::string>{std::string(64, 'a')});

  // Cuts the ten bytes written above down to four.
  ASSERT_TRUE(platform::resize_file(file, 4));
  EXPECT_EQ(read_own_attributes(file)->size, 4u);
  // This also takes the only file out of "chunks", which must be empty for remove_entry to succeed
  // below.
  ASSERT_TRUE(replace_file(file, deep / "kept", Durability::cache));
  EXPECT_EQ(kind_of(deep / "kept"), PathKind::file);
  auto linked = link_file(deep / "kept", deep / "second");
  ASSERT_TRUE(linked) << linked.error().text();

  // A folder that still holds an entry stays; an empty one goes.
  EXPECT_FALSE(remove_entry(deep));
  EXPECT_EQ(remove_entry(deep / "chunks").value_or(Removed::absent), Removed::yes);
  EXPECT_EQ(remove_entry(deep / "chunks").value_or(Removed::yes), Removed::absent);

  // The first component of the relative path is the "level1-" folder directly under the root, so
  // removing it takes all five levels along.
  const auto top = root.path() / *deep.lexically_relative(root.path()).begin();
  ASSERT_TRUE(remove_tree(top));
  EXPECT_EQ(kind_of(top), PathKind::missing);
  EXPECT_TRUE(remove_tree(top));  // nothing left to remove
  EXPECT_TRUE(sorted_names(root.path()).empty());
}

TEST(FolderEntries, failures_name_the_path_as_it_was_given) {
  TestFolder root;
  const auto deep = deep_folder(root.path());
  // deep_folder only builds a path and makes nothing on disk, so the listing must fail as not
  // found.
  auto listed = list_folder(deep);
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().is(ErrorKind::not_found));
  EXPECT_EQ(listed.error().message(), "Could not list " + path_text(deep));

  // A file where a folder should be.
  ASSERT_TRUE(write_new(root.path() / "taken", ""));
  // The message must name the whole path asked for, although the obstacle is its parent "taken".
  auto created = create_folders(root.path() / "taken" / "below");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(),
            "Could not create " + path_text(root.path() / "taken" / "below"));
  // create_folder makes one level only, so a missing parent is an error here, where create_folders
  // would have made it.
  auto made = create_folder(root.path() / "missing" / "below");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(),
            "Could not create " + path_text(root.path() / "missing" / "below"));
  // The long form is the OS layer's own: no message shows it.
  EXPECT_EQ(listed.error().text().find(R"(\\?\)"), std::string::npos);
  EXPECT_EQ(created.error().text().find(R"(\\?\)"), std::string::npos);
}

#ifndef _WIN32
// The link sits one level down, so the removal has to meet it while walking the tree and not as
// the path it was given.
TEST(FolderEntries, a_tree_loses_its_links_and_keeps_what_they_lead_to) {
  TestFolder root;
  ASSERT_TRUE(create_folders(root.path() / "outside"));
  ASSERT_TRUE(write_new(root.path() / "outside" / "save.dat", "save"));
  ASSERT_TRUE(create_folders(root.path() / "tree" / "inner"));
  std::filesystem::create_directory_symlink(root.path() / "outside",
                                            root.path() / "tree" / "inner" / "link");
  ASSERT_TRUE(remove_tree(root.path() / "tree"));
  EXPECT_EQ(kind_of(root.path() / "tree"), PathKind::missing);
  // The file would be gone if the removal had gone through the link.
  EXPECT_EQ(kind_of(root.path() / "outside" / "save.dat"), PathKind::file);
}
#endif

}  // namespace
}  // namespace vendrel::platform
