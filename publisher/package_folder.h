// The files of a folder to publish as one package, as the launcher will see them: relative
// '/'-separated UTF-8 paths in byte order, sizes, and the executable flag.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vendrel {

struct SourceFile {
  std::filesystem::path source;  // where the bytes are read from
  std::string path;              // the item path inside the package
  std::uint64_t size = 0;        // as listed; the encoder insists it stays so
  bool executable = false;
};

enum class ExecutableRule : unsigned char {
  entry_only,               // Windows: execution follows the file name
  entry_and_owner_execute,  // POSIX: plus every file whose owner execute bit is set
};

// Lists every regular file under `folder`. Refuses symbolic links anywhere in the input
// ("Symbolic link in the input: PATH"), anything that is neither a file nor a folder ("Not a
// regular file: PATH"), and names that are not valid UTF-8. Empty folders are not part of a
// package. Reads no file content.
[[nodiscard]] Result<std::vector<SourceFile>> list_package_folder(
    const std::filesystem::path& folder, std::string_view entry, ExecutableRule rule);

}  // namespace vendrel
