// The form of a path that the Win32 file calls take at any length the file system allows:
// "\\?\C:\..." for a drive path, "\\?\UNC\server\share\..." for a share. In the plain form
// those calls stop at MAX_PATH (260 characters, 248 for a new folder). Only the Win32 files of
// this folder use it; every other folder, and every message, holds the plain path.
#pragma once

#include <filesystem>
#include <string>

namespace vendrel::platform {

// The path as Win32 would resolve it (separators turned to '\', "." and ".." taken out,
// trailing dots and spaces of a name dropped, a relative path joined to the current folder),
// then marked verbatim so no later call rewrites or shortens it. A path already verbatim or in
// the device namespace ("\\.\"), and one Win32 resolves to a device (CON), stays as it is.
std::wstring long_path(const std::filesystem::path& path);

}  // namespace vendrel::platform
