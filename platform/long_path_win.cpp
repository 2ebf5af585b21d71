#include <windows.h>

#include "platform/long_path.h"

namespace vendrel::platform {
namespace {

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Win32's own resolution of the plain form; empty when it refuses the text.
std::wstring full_path(const std::wstring& plain) {
  std::wstring full;
  DWORD size = GetFullPathNameW(plain.c_str(), 0, nullptr, nullptr);
  while (size != 0) {
    full.resize(size);
    const DWORD length = GetFullPathNameW(plain.c_str(), size, full.data(), nullptr);
    if (length < size) {
      full.resize(length);
      return full;
    }
    // The current folder changed between the two calls: the answer needs more room.
    size = length;
  }
  return {};
}

}  // namespace

std::wstring long_path(const std::filesystem::path& path) {
  const std::wstring& plain = path.native();
  if (plain.empty() || plain.starts_with(LR"(\\?\)") || plain.starts_with(LR"(\\.\)") ||
      plain.starts_with(LR"(\??\)"))
    return plain;
  // The verbatim form is taken as it stands, so the resolution the plain form would get must
  // happen here first.
  const std::wstring full = full_path(plain);
  if (full.size() >= 3 && is_drive_letter(full[0]) && full[1] == L':' && full[2] == L'\\')
    return LR"(\\?\)" + full;
  if (full.size() > 2 && full.starts_with(LR"(\\)") && full[2] != L'?' && full[2] != L'.')
    return LR"(\\?\UNC\)" + full.substr(2);
  return full.empty() ? plain : full;
}

}  // namespace vendrel::platform
