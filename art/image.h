// Decoding of the built-in images to 8-bit RGBA, rows top to bottom, no padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace vendrel::art {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

// One PNG stream. Fails with "Invalid PNG image" and the decoder's reason as the cause.
[[nodiscard]] Result<Image> decode_png(std::span<const std::byte> png);

// The sizes of a Windows icon file's images, in file order (256 for a stored 0).
[[nodiscard]] Result<std::vector<int>> icon_sizes(std::span<const std::byte> ico);

// The PNG stream of the icon file's image of `size` pixels, inside `ico`. Fails with
// "Invalid icon file" when the directory is damaged or holds no such size.
[[nodiscard]] Result<std::span<const std::byte>> icon_entry_png(std::span<const std::byte> ico,
                                                                int size);

// The largest image of a Windows icon file whose images are PNG-compressed. Fails with
// "Invalid icon file" when the directory is damaged or an entry is not PNG.
[[nodiscard]] Result<Image> decode_icon(std::span<const std::byte> ico);

}  // namespace vendrel::art
