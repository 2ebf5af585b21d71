/*
 * Puts the error on standard error and flushes it before opening the message box, which blocks.
 */
#include "shell/fatal_box.h"

#include <cstdio>

#include "desktop/message_box.h"

namespace vendrel {

void show_fatal(const Error& error) {
  const std::string text = error.text();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  platform::show_error_box("Vendrel", text);
}

}  // namespace vendrel
