#include <windows.h>

#include <optional>
#include <string>

#include "platform/folder_within.h"
#include "platform/handle_win.h"
#include "platform/long_path.h"
#include "platform/os_error.h"
#include "platform/path_text.h"

namespace vendrel::platform {
namespace {

namespace fs = std::filesystem;

// A folder (or file) as the volume knows it, whatever name reached it.
struct Identity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  bool operator==(const Identity&) const = default;
};

bool is_missing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_DRIVE || code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME ||
         code == ERROR_INVALID_NAME;
}

// Opens what the path leads to, reparse points followed; attributes only, so a folder the game
// or another program holds open can still be looked at.
Handle open_followed(const fs::path& path) {
  return Handle(CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

Result<Identity> identity_of(const Handle& handle, const fs::path& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info))
    return fail(os_error("Could not read the attributes of " + path_text(path), GetLastError()));
  return Identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// The path the system resolved the handle to, in the plain drive or share form.
Result<fs::path> final_path(const Handle& handle, const fs::path& path) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle.get(), text.data(), static_cast<DWORD>(text.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return fail(os_error("Could not resolve " + path_text(path), GetLastError()));
    if (length < text.size()) {
      text.resize(length);
      break;
    }
    text.resize(length + 1);
  }
  constexpr std::wstring_view unc = L"\\\\?\\UNC\\";
  constexpr std::wstring_view verbatim = L"\\\\?\\";
  if (text.starts_with(unc)) return fs::path(L"\\\\" + text.substr(unc.size()));
  if (text.starts_with(verbatim)) return fs::path(text.substr(verbatim.size()));
  return fs::path(text);
}

}  // namespace

Result<Within> folder_within(const fs::path& path, const fs::path& folder) {
  const Handle target = open_followed(folder);
  if (!target.valid()) {
    const DWORD code = GetLastError();
    if (is_missing(code)) return Within::outside;
    return fail(os_error("Could not read the attributes of " + path_text(folder), code));
  }
  VENDREL_TRY_ASSIGN(target_identity, identity_of(target, folder));

  fs::path existing = path;
  std::optional<fs::path> resolved;
  for (;;) {
    const Handle handle = open_followed(existing);
    if (handle.valid()) {
      VENDREL_TRY_ASSIGN(real, final_path(handle, existing));
      resolved = std::move(real);
      break;
    }
    const DWORD code = GetLastError();
    if (!is_missing(code))
      return fail(os_error("Could not read the attributes of " + path_text(existing), code));
    if (!existing.has_relative_path()) return Within::outside;
    existing = existing.parent_path();
  }
  // The resolved path holds no reparse point any more: each of its folders is the one the
  // system walked through.
  for (fs::path up = *resolved;; up = up.parent_path()) {
    const Handle handle = open_followed(up);
    if (!handle.valid()) {
      // A share's server ("\\server") is no folder that could be the one looked for.
      const DWORD code = GetLastError();
      if (is_missing(code)) return Within::outside;
      return fail(os_error("Could not read the attributes of " + path_text(up), code));
    }
    VENDREL_TRY_ASSIGN(identity, identity_of(handle, up));
    if (identity == target_identity) return Within::inside;
    if (!up.has_relative_path()) return Within::outside;
  }
}

}  // namespace vendrel::platform
