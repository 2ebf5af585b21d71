#include "platform/path_attributes.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include <vector>
#endif

#include <cstring>
#include <optional>

#include "testing/test_folder.h"

namespace vendrel::platform {
namespace {

using testing::TestFolder;

TEST(PathAttributes, reads_the_kind_of_the_entry_itself) {
  TestFolder folder;
  folder.write("five.txt", "12345");
  std::filesystem::create_directory(folder.path() / "sub");
  const struct {
    std::filesystem::path relative;
    PathKind kind;
    std::uint64_t size;
  } cases[] = {
      {"five.txt", PathKind::file, 5},
      {"sub", PathKind::folder, 0},
      {"absent", PathKind::missing, 0},
      {std::filesystem::path("absent") / "deeper", PathKind::missing, 0},
      // A file where a folder is expected is as absent as a missing folder.
      {std::filesystem::path("five.txt") / "deeper", PathKind::missing, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative.string());
    auto attributes = read_own_attributes(folder.path() / c.relative);
    ASSERT_TRUE(attributes) << attributes.error().text();
    EXPECT_EQ(attributes->kind, c.kind);
    EXPECT_EQ(attributes->size, c.size);
    EXPECT_EQ(attributes->reparse, Reparse::none);
  }
}

#ifdef _WIN32
// Puts a reparse point with `tag` on the empty folder `folder`; for a junction
// (IO_REPARSE_TAG_MOUNT_POINT) the data names `target`. Returns the system's error when the file
// system refuses.
std::optional<std::string> set_reparse_point(const std::filesystem::path& folder, DWORD tag,
                                             const std::filesystem::path& target) {
  const std::wstring substitute = L"\\??\\" + target.native();
  const std::wstring print = target.native();
  const WORD substitute_bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  const WORD print_bytes = static_cast<WORD>(print.size() * sizeof(wchar_t));
  // The layout of REPARSE_DATA_BUFFER's mount-point form, which only the driver kit declares.
  std::vector<BYTE> buffer(8 + 8 + substitute_bytes + 2 + print_bytes + 2, 0);
  const auto put16 = [&](std::size_t at, WORD value) { std::memcpy(&buffer[at], &value, 2); };
  std::memcpy(&buffer[0], &tag, 4);
  put16(4, static_cast<WORD>(buffer.size() - 8));
  put16(8, 0);
  put16(10, substitute_bytes);
  put16(12, static_cast<WORD>(substitute_bytes + 2));
  put16(14, print_bytes);
  std::memcpy(&buffer[16], substitute.data(), substitute_bytes);
  std::memcpy(&buffer[16 + substitute_bytes + 2], print.data(), print_bytes);

  HANDLE handle = CreateFileW(folder.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return "could not open the folder: error " + std::to_string(GetLastError());
  DWORD returned = 0;
  const BOOL ok =
      DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (!ok) return "FSCTL_SET_REPARSE_POINT failed with error " + std::to_string(error);
  return std::nullopt;
}

TEST(PathAttributes, reparse_tags_tell_links_from_other_reparse_points) {
  TestFolder folder;
  std::filesystem::create_directory(folder.path() / "target");
  const struct {
    const char* name;
    DWORD tag;
    Reparse expected;
  } cases[] = {
      {"junction", IO_REPARSE_TAG_MOUNT_POINT, Reparse::name_surrogate},
      // App execution aliases carry no name-surrogate bit.
      {"alias", 0x8000001B, Reparse::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = folder.path() / c.name;
    std::filesystem::create_directory(path);
    if (auto why = set_reparse_point(path, c.tag, folder.path() / "target")) {
      GTEST_SKIP() << "this file system keeps no reparse points (Wine 8 does not): " << *why;
    }
    auto attributes = read_own_attributes(path);
    ASSERT_TRUE(attributes) << attributes.error().text();
    EXPECT_EQ(attributes->reparse, c.expected);
    EXPECT_EQ(attributes->kind, PathKind::folder);
  }
}
#else
TEST(PathAttributes, a_symbolic_link_is_a_name_surrogate_and_never_followed) {
  TestFolder folder;
  folder.write("target.txt", "x");
  std::filesystem::create_directory(folder.path() / "target");
  std::filesystem::create_symlink(folder.path() / "target.txt", folder.path() / "to-file");
  std::filesystem::create_directory_symlink(folder.path() / "target", folder.path() / "to-folder");
  std::filesystem::create_symlink(folder.path() / "gone", folder.path() / "dangling");
  for (const char* name : {"to-file", "to-folder", "dangling"}) {
    SCOPED_TRACE(name);
    auto attributes = read_own_attributes(folder.path() / name);
    ASSERT_TRUE(attributes) << attributes.error().text();
    EXPECT_EQ(attributes->reparse, Reparse::name_surrogate);
    EXPECT_EQ(attributes->kind, PathKind::other);
  }
}
#endif

}  // namespace
}  // namespace vendrel::platform
