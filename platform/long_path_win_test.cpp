#include "platform/long_path.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace vendrel::platform {
namespace {

std::wstring current_folder() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  if (!folder.ends_with(L'\\')) folder += L'\\';
  return folder;
}

TEST(LongPath, plain_paths_take_the_verbatim_form_win32_would_resolve_them_to) {
  const std::wstring deep_name(120, L'd');
  struct Case {
    std::wstring plain;
    std::wstring expected;
  };
  const Case cases[] = {
      {LR"(C:\Games\Vendrel)", LR"(\\?\C:\Games\Vendrel)"},
      {L"C:/Games/./Vendrel/../Vendrel/.vendrel", LR"(\\?\C:\Games\Vendrel\.vendrel)"},
      {LR"(C:\Games\\Vendrel\)", LR"(\\?\C:\Games\Vendrel\)"},
      // Win32 drops trailing dots and spaces of a name; the verbatim form would keep them.
      {LR"(C:\Games\Vendrel. )", LR"(\\?\C:\Games\Vendrel)"},
      {LR"(\\server\share\Games\Vendrel)", LR"(\\?\UNC\server\share\Games\Vendrel)"},
      {L"//server/share/Games", LR"(\\?\UNC\server\share\Games)"},
      {L"C:\\" + deep_name + L"\\" + deep_name + L"\\" + deep_name,
       L"\\\\?\\C:\\" + deep_name + L"\\" + deep_name + L"\\" + deep_name},
      // Already in a form Win32 takes as it stands.
      {LR"(\\?\C:\Games\Vendrel. )", LR"(\\?\C:\Games\Vendrel. )"},
      {LR"(\\?\UNC\server\share\x)", LR"(\\?\UNC\server\share\x)"},
      {LR"(\\.\pipe\vendrel)", LR"(\\.\pipe\vendrel)"},
      {L"", L""},
      {L"chunks", LR"(\\?\)" + current_folder() + L"chunks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::filesystem::path(c.plain).string());
    EXPECT_EQ(long_path(c.plain), c.expected);
  }
}

}  // namespace
}  // namespace vendrel::platform
