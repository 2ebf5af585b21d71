#include <windows.h>

#include "desktop/message_box.h"
#include "platform/wide.h"

namespace vendrel::platform {

void show_error_box(std::string_view title, std::string_view text) {
  const std::wstring wide_title = wide_from_utf8(title);
  const std::wstring wide_text = wide_from_utf8(text);
  MessageBoxW(nullptr, wide_text.c_str(), wide_title.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace vendrel::platform
