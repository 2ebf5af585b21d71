#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/file.h"
#include "platform/long_path.h"
#include "platform/os_error.h"
#include "platform/path_text.h"

namespace vendrel::platform {
namespace {

struct OpenSpec {
  DWORD access;
  DWORD disposition;
  DWORD attributes;
};

OpenSpec open_spec(OpenMode mode) {
  switch (mode) {
    case OpenMode::read:
      return {GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL};
    case OpenMode::write_truncate:
      return {GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL};
    case OpenMode::write_append:
      return {FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL};
    case OpenMode::create_new:
      return {GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL};
    case OpenMode::create_temporary:
      return {GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, CREATE_NEW,
              FILE_ATTRIBUTE_TEMPORARY};
  }
  return {GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL};
}

HANDLE open_handle(const std::filesystem::path& path, OpenMode mode) {
  const OpenSpec spec = open_spec(mode);
  // Others may read, and may rename or delete the file (a replace over it) while it is open; a
  // reader also lets others write, so checking a file never fails on the game holding it open.
  // A null security descriptor keeps the handle out of child processes.
  const DWORD share =
      FILE_SHARE_READ | FILE_SHARE_DELETE | (mode == OpenMode::read ? FILE_SHARE_WRITE : 0);
  return CreateFileW(long_path(path).c_str(), spec.access, share, nullptr, spec.disposition,
                     spec.attributes, nullptr);
}

}  // namespace

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

Result<File> File::open(const std::filesystem::path& path, OpenMode mode) {
  HANDLE handle = open_handle(path, mode);
  if (handle == INVALID_HANDLE_VALUE)
    return fail(os_error("Could not open " + path_text(path), last_os_error()));
  File file;
  file.handle_ = handle;
  file.path_ = path;
  return file;
}

Result<File> File::open_regular(const std::filesystem::path& path, OpenMode mode) {
  OpenSpec spec = open_spec(mode);
  // Emptied only after the handle has passed: CREATE_ALWAYS would truncate whatever it met.
  if (mode == OpenMode::write_truncate) spec.disposition = OPEN_ALWAYS;
  const DWORD share =
      FILE_SHARE_READ | FILE_SHARE_DELETE | (mode == OpenMode::read ? FILE_SHARE_WRITE : 0);
  // The reparse point itself is opened, never what it points to; FILE_READ_ATTRIBUTES lets the
  // handle be judged.
  HANDLE handle =
      CreateFileW(long_path(path).c_str(), spec.access | FILE_READ_ATTRIBUTES, share, nullptr,
                  spec.disposition, spec.attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A pipe whose instances are all taken.
    if (code == ERROR_PIPE_BUSY) return fail("Expected a file");
    return fail(os_error("Could not open " + path_text(path), code));
  }
  File file;
  file.handle_ = handle;
  file.path_ = path;
  // Pipes and character devices first: they have no attributes to ask for.
  if (GetFileType(handle) != FILE_TYPE_DISK) return fail("Expected a file");
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
    return fail(os_error("Could not read the attributes of " + path_text(path), last_os_error()));
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    constexpr DWORD name_surrogate_bit = 0x20000000;
    if (tag.ReparseTag & name_surrogate_bit) return fail("Linked path: " + path_text(path));
    return fail("Reparse point: " + path_text(path));
  }
  if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail("Expected a file");
  if (mode == OpenMode::write_truncate) {
    FILE_END_OF_FILE_INFO end{};
    if (!SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end))
      return fail(os_error("Could not write " + path_text(path), last_os_error()));
  }
  return file;
}

Result<std::optional<File>> File::create_unless_exists(const std::filesystem::path& path,
                                                       OpenMode mode) {
  if (mode != OpenMode::create_new && mode != OpenMode::create_temporary)
    return fail("Exclusive creation needs a creating open mode");
  HANDLE handle = open_handle(path, mode);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return std::optional<File>();
    return fail(os_error("Could not create " + path_text(path), code));
  }
  File file;
  file.handle_ = handle;
  file.path_ = path;
  return std::optional<File>(std::move(file));
}

bool File::is_open() const { return handle_ != nullptr; }

Result<std::size_t> File::read(std::span<std::byte> buffer) {
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  DWORD got = 0;
  if (!ReadFile(handle_, buffer.data(), want, &got, nullptr)) {
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return std::size_t{0};
    return fail(os_error("Could not read " + path_text(path_), code));
  }
  return static_cast<std::size_t>(got);
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<std::byte> buffer) {
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  // A synchronous handle reads at the offset given (and moves its file pointer there).
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!ReadFile(handle_, buffer.data(), want, &got, &at)) {
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF) return std::size_t{0};
    return fail(os_error("Could not read " + path_text(path_), code));
  }
  return static_cast<std::size_t>(got);
}

Status File::write_all(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD put = 0;
    if (!WriteFile(handle_, bytes.data(), want, &put, nullptr))
      return fail(os_error("Could not write " + path_text(path_), last_os_error()));
    bytes = bytes.subspan(put);
  }
  return {};
}

Status File::write_all(std::string_view bytes) {
  return write_all(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

// Windows has no request to begin writing back a file without waiting for it.
void File::start_write_back() {}

Status File::flush_to_disk() {
  if (FlushFileBuffers(handle_)) return {};
  DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED) {
    // Windows flushes only through a handle that may write, where fsync takes any: a second
    // handle to the same open file, for writing, flushes it without touching its content.
    HANDLE writer = ReOpenFile(handle_, GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (writer == INVALID_HANDLE_VALUE) {
      code = GetLastError();
    } else {
      const BOOL flushed = FlushFileBuffers(writer);
      code = GetLastError();
      CloseHandle(writer);
      if (flushed) return {};
    }
  }
  return fail(os_error("Could not flush " + path_text(path_), code));
}

Result<std::uint64_t> File::size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_, &size))
    return fail(os_error("Could not read the size of " + path_text(path_), last_os_error()));
  return static_cast<std::uint64_t>(size.QuadPart);
}

Status File::clear_temporary() {
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(handle_, FileBasicInfo, &info, sizeof info))
    return fail(os_error("Could not read the attributes of " + path_text(path_), last_os_error()));
  DWORD attributes = info.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_TEMPORARY);
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  // Zero times mean "leave unchanged".
  FILE_BASIC_INFO update{};
  update.FileAttributes = attributes;
  if (!SetFileInformationByHandle(handle_, FileBasicInfo, &update, sizeof update))
    return fail(os_error("Could not set the attributes of " + path_text(path_), last_os_error()));
  return {};
}

Status File::close() {
  if (handle_ == nullptr) return {};
  if (!CloseHandle(std::exchange(handle_, nullptr)))
    return fail(os_error("Could not write " + path_text(path_), last_os_error()));
  return {};
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to,
                    Durability durability) {
  const DWORD flags =
      MOVEFILE_REPLACE_EXISTING | (durability == Durability::synced ? MOVEFILE_WRITE_THROUGH : 0);
  // A reader that opened the target without delete sharing (a virus scanner, an indexer, a
  // backup tool) makes the replace fail for as long as it holds the file, usually milliseconds:
  // wait for it a little instead of failing the save.
  DWORD wait_ms = 5;
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(long_path(from).c_str(), long_path(to).c_str(), flags)) return {};
    const DWORD error = GetLastError();
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                      error == ERROR_LOCK_VIOLATION;
    if (!held || attempt == 12) {
      SetLastError(error);
      return fail(os_error("Could not replace " + path_text(to), last_os_error()));
    }
    Sleep(wait_ms);
    wait_ms = std::min<DWORD>(wait_ms * 2, 250);
  }
}

Status sync_folder(const std::filesystem::path&) { return {}; }

Status set_executable(const std::filesystem::path&) { return {}; }

}  // namespace vendrel::platform
