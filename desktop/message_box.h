// The fatal message box: no owner window, error icon, one OK button. Windows: MessageBoxW.
// Linux: a desktop dialog when a display is present (zenity, kdialog or xmessage, whichever is
// installed); silently nothing otherwise. Blocks until the player dismisses it.
#pragma once

#include <string_view>

namespace vendrel::platform {

void show_error_box(std::string_view title, std::string_view text);

}  // namespace vendrel::platform
