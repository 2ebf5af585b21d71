#include "platform/file.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include "platform/path_text.h"
#include "testing/test_folder.h"

namespace vendrel::platform {
namespace {

using testing::TestFolder;

// Reads from the current position until read() gives 0, which means the end; 13 bytes arrive as 7,
// then 6, then 0. A failed read is recorded and ends the loop with what came so far. It uses
// EXPECT because ASSERT needs a function that returns void.
std::string read_all(File& file) {
  std::string out;
  std::array<std::byte, 7> block;  // small, so reads take several turns
  for (;;) {
    auto got = file.read(block);
    EXPECT_TRUE(got) << got.error().text();
    if (!got || *got == 0) return out;
    out.append(reinterpret_cast<const char*>(block.data()), *got);
  }
}

TEST(File, written_bytes_read_back_whole) {
  TestFolder folder;
  const auto path = folder.path() / "data.bin";
  {
    auto file = File::open(path, OpenMode::write_truncate);
    ASSERT_TRUE(file) << file.error().text();
    ASSERT_TRUE(file->write_all(std::string_view("hello, ")));
    ASSERT_TRUE(file->write_all(std::string_view("world")));
    ASSERT_TRUE(file->flush_to_disk());
    ASSERT_TRUE(file->close());
  }
  {
    // Append must keep the 12 bytes already there. This handle is closed by the destructor, before
    // the file is opened for reading.
    auto file = File::open(path, OpenMode::write_append);
    ASSERT_TRUE(file) << file.error().text();
    ASSERT_TRUE(file->write_all(std::string_view("!")));
  }
  auto file = File::open(path, OpenMode::read);
  ASSERT_TRUE(file) << file.error().text();
  // 7 + 5 + 1 bytes; a failed size() becomes 0 and so fails the comparison too.
  EXPECT_EQ(file->size().value_or(0), 13u);
  EXPECT_EQ(read_all(*file), "hello, world!");
}

TEST(File, a_file_opened_for_reading_can_be_flushed) {
  TestFolder folder;
  const auto path = folder.path() / "written-earlier.bin";
  {
    auto file = File::open(path, OpenMode::write_truncate);
    ASSERT_TRUE(file) << file.error().text();
    ASSERT_TRUE(file->write_all(std::string_view("chunk")));
    ASSERT_TRUE(file->close());
  }
  auto file = File::open(path, OpenMode::read);
  ASSERT_TRUE(file) << file.error().text();
  // On Windows this takes the longer way through flush_to_disk: the read handle is refused, and a
  // second, writable one does the flush. The read after it shows that the position stayed at the
  // start.
  auto flushed = file->flush_to_disk();
  EXPECT_TRUE(flushed) << flushed.error().text();
  EXPECT_EQ(read_all(*file), "chunk");
}

TEST(File, missing_file_is_not_found_with_the_systems_text) {
  TestFolder folder;
  // A missing file and a missing parent folder have different error codes on Windows, but both
  // must come out as not_found.
  for (const auto& relative :
       {std::filesystem::path("absent.txt"), std::filesystem::path("absent") / "deeper.txt"}) {
    SCOPED_TRACE(relative.string());
    auto file = File::open(folder.path() / relative, OpenMode::read);
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().is(ErrorKind::not_found)) << file.error().text();
    EXPECT_TRUE(file.error().message().starts_with("Could not open "));
    ASSERT_EQ(file.error().causes().size(), 1u);
    EXPECT_FALSE(file.error().causes()[0].empty());
  }
}

TEST(File, exclusive_creation_reports_a_taken_name_as_nothing) {
  TestFolder folder;
  const auto path = folder.path() / ".tmpabc123";
  for (OpenMode mode : {OpenMode::create_new, OpenMode::create_temporary}) {
    // Frees the name the previous round took; in the first round there is nothing to remove, which
    // is no error.
    std::filesystem::remove(path);
    auto first = File::create_unless_exists(path, mode);
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(first->has_value());
    ASSERT_TRUE((*first)->close());
    auto second = File::create_unless_exists(path, mode);
    // Two layers: the call succeeds, and the optional inside is empty. Plain open treats the same
    // taken name as an error.
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_FALSE(second->has_value());
    EXPECT_FALSE(File::open(path, mode));
  }
  // Refused for its mode, before the path is looked at.
  EXPECT_FALSE(File::create_unless_exists(path, OpenMode::write_truncate));
}

TEST(File, replace_puts_the_new_content_under_the_old_name) {
  TestFolder folder;
  const auto from = folder.write("new.tmp", "new");
  const auto to = folder.write("settings.json", "old");
  ASSERT_TRUE(replace_file(from, to));
  EXPECT_EQ(folder.read("settings.json"), "new");
  EXPECT_FALSE(std::filesystem::exists(from));
  EXPECT_TRUE(sync_folder(folder.path()));
}

#ifdef _WIN32

TEST(File, temporary_attribute_lasts_until_cleared) {
  TestFolder folder;
  const auto path = folder.path() / ".tmpTEMP01";
  auto file = File::open(path, OpenMode::create_temporary);
  ASSERT_TRUE(file) << file.error().text();
  const DWORD marked = GetFileAttributesW(path.c_str());
  if (!(marked & FILE_ATTRIBUTE_TEMPORARY)) {
    ASSERT_TRUE(file->close());
    GTEST_SKIP() << "this file system does not keep FILE_ATTRIBUTE_TEMPORARY (Wine keeps only "
                    "some DOS attributes)";
  }
  // Must come before close(), since the attribute is changed through the open handle.
  ASSERT_TRUE(file->clear_temporary());
  ASSERT_TRUE(file->close());
  EXPECT_FALSE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_TEMPORARY);
}

#else

TEST(File, full_volume_is_disk_full) {
  // Every write to this device fails for lack of space. It needs open, as open_regular refuses
  // anything but a regular file.
  auto file = File::open("/dev/full", OpenMode::write_truncate);
  if (!file) GTEST_SKIP() << "/dev/full is not available: " << file.error().text();
  Status written = file->write_all(std::string_view("x"));
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is(ErrorKind::disk_full)) << written.error().text();
}

TEST(File, set_executable_follows_the_read_permissions) {
  TestFolder folder;
  // Each read bit brings the execute bit of the same class: 0640 has read bits 0440, shifted right
  // by two 0110, giving 0750. 0200 has none and stays as it is.
  const struct {
    mode_t before;
    mode_t after;
  } cases[] = {{0644, 0755}, {0640, 0750}, {0600, 0700}, {0755, 0755}, {0200, 0200}};
  const auto path = folder.write("Vendrel", "#!/bin/sh\n");
  for (const auto& c : cases) {
    // The trace prints the mode in decimal, so 0644 shows as 420.
    SCOPED_TRACE(c.before);
    ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
    ASSERT_TRUE(set_executable(path));
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.after);
  }
  EXPECT_FALSE(set_executable(folder.path() / "absent"));
}

TEST(File, descriptors_are_not_inherited) {
  TestFolder folder;
  const auto path = folder.write("a.txt", "a");
  // F_GETFD fails on a number that is not open, so probing the numbers finds the open ones.
  const auto open_descriptors = [] {
    std::set<int> fds;
    for (int fd = 0; fd < 4096; ++fd)
      if (::fcntl(fd, F_GETFD) >= 0) fds.insert(fd);
    return fds;
  };
  // Descriptors the process already holds must not count. Each round's file closes at the end of
  // its round, so this one snapshot serves them all.
  const std::set<int> before = open_descriptors();
  for (OpenMode mode : {OpenMode::read, OpenMode::write_append, OpenMode::create_temporary}) {
    SCOPED_TRACE(static_cast<int>(mode));
    auto file =
        File::open(mode == OpenMode::create_temporary ? folder.path() / ".tmpCLOEXE" : path, mode);
    ASSERT_TRUE(file) << file.error().text();
    std::set<int> added;
    for (int fd : open_descriptors())
      if (!before.contains(fd)) added.insert(fd);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(::fcntl(*added.begin(), F_GETFD) & FD_CLOEXEC);
  }
}

#endif

// open_regular judges what it opened: whatever stands at the path, nothing is followed, nothing
// waits, and nothing outside the path is created or changed.
TEST(File, open_regular_opens_only_a_file_of_its_own) {
  TestFolder folder;
  const auto outside = folder.write("outside.txt", "keep me");
  const OpenMode modes[] = {OpenMode::read, OpenMode::write_append, OpenMode::write_truncate};
  for (const OpenMode mode : modes) {
    SCOPED_TRACE(static_cast<int>(mode));
    const auto plain = folder.write("plain.bin", "12345");
    auto opened = File::open_regular(plain, mode);
    ASSERT_TRUE(opened) << opened.error().text();
    ASSERT_TRUE(opened->close());
    EXPECT_EQ(std::filesystem::file_size(plain), mode == OpenMode::write_truncate ? 0u : 5u);

    auto missing = File::open_regular(folder.path() / "absent.bin", mode);
    if (mode == OpenMode::read) {
      ASSERT_FALSE(missing);
      EXPECT_TRUE(missing.error().is(ErrorKind::not_found)) << missing.error().text();
    } else {
      EXPECT_TRUE(missing) << missing.error().text();  // created, as open does
    }
    // Without this the truncating round would find the file the appending round made, and no
    // longer test creation.
    std::filesystem::remove(folder.path() / "absent.bin");

#ifdef _WIN32
    // A device answers to its name in every folder; it is no file to read or write.
    auto device = File::open_regular("NUL", mode);
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().text(), "Expected a file");
#else
    const auto link = folder.path() / "link.bin";
    const auto dangling = folder.path() / "dangling.bin";
    const auto pipe = folder.path() / "pipe.bin";
    std::filesystem::create_symlink(outside, link);
    std::filesystem::create_symlink(folder.path() / "made-through-the-link", dangling);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // An empty message means that only failure is checked: a folder opened for writing is refused
    // by the system in its own words, while one opened for reading is opened and then judged.
    const struct {
      std::filesystem::path path;
      std::string message;
    } refused[] = {
        {link, "Linked path: " + path_text(link)},
        {dangling, "Linked path: " + path_text(dangling)},
        {pipe, "Expected a file"},  // opened at once, no writer or reader waited for
        {folder.path(), mode == OpenMode::read ? "Expected a file" : ""},
    };
    for (const auto& r : refused) {
      SCOPED_TRACE(r.path.string());
      auto result = File::open_regular(r.path, mode);
      ASSERT_FALSE(result);
      if (!r.message.empty()) {
        EXPECT_EQ(result.error().text(), r.message);
      }
    }
    EXPECT_EQ(folder.read("outside.txt"), "keep me");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "made-through-the-link"));
    // The next round makes these names again, which fails while they exist.
    std::filesystem::remove(link);
    std::filesystem::remove(dangling);
    std::filesystem::remove(pipe);
#endif
  }
}

}  // namespace
}  // namespace vendrel::platform
