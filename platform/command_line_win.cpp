// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/command_line.h"
#include "platform/wide.h"

namespace vendrel::platform {
namespace {

bool usable(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

std::vector<std::string> command_line_arguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(utf8_from_wide(wide[i]));
  LocalFree(wide);
  return arguments;
}

void prepare_standard_streams() {
  const bool has_out = usable(STD_OUTPUT_HANDLE);
  const bool has_err = usable(STD_ERROR_HANDLE);
  // Streams redirected by the parent (a pipe, a file) are already wired into the C runtime.
  if ((!has_out || !has_err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    if (!has_out && std::freopen("CONOUT$", "w", stdout) != nullptr)
      std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (!has_err && std::freopen("CONOUT$", "w", stderr) != nullptr)
      std::setvbuf(stderr, nullptr, _IONBF, 0);
  }
  // A stream without a handle (started from Explorer) stays as it is: the C runtime drops
  // what is written to it.
  if (usable(STD_OUTPUT_HANDLE) && _fileno(stdout) >= 0) _setmode(_fileno(stdout), _O_BINARY);
  if (usable(STD_ERROR_HANDLE) && _fileno(stderr) >= 0) _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace vendrel::platform
