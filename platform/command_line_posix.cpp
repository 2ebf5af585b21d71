/*
 * Copies argv past the program name; an argc of 0 or 1 gives an empty list.
 */
#include "platform/command_line.h"

namespace vendrel::platform {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

void prepare_standard_streams() {}

}  // namespace vendrel::platform
