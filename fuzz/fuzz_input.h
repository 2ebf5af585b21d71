// Shared by the fuzz targets: the libFuzzer entry point's signature, and helpers that turn one
// input into the few parts a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace vendrel::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input up to the first `separator` and the rest after it (all of it and nothing when the
// separator is absent).
inline std::pair<std::string_view, std::string_view> split_once(std::string_view input,
                                                                std::string_view separator) {
  const std::size_t at = input.find(separator);
  if (at == std::string_view::npos) return {input, {}};
  return {input.substr(0, at), input.substr(at + separator.size())};
}

// A folder of this process's own under the temporary folder, made on first use and reused by
// every input (targets that read files write each input there first).
const std::filesystem::path& scratch_folder();

// The folder `name` inside scratch_folder(), made when it is asked for.
std::filesystem::path scratch_subfolder(std::string_view name);

// Writes `bytes` to `path` whole, replacing what was there.
void write_whole(const std::filesystem::path& path, std::string_view bytes);

// Stops the program (a finding) when a property that must hold does not.
void require(bool holds, const char* what);

}  // namespace vendrel::fuzz
