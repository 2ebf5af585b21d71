#include <cstdio>

#include "build_config.h"

int main() {
  std::printf("Vendrel Launcher %.*s\n", static_cast<int>(vendrel::build::launcher_version.size()),
              vendrel::build::launcher_version.data());
  return 0;
}
