// The OpenGL side that both toolkit windows (toolkit_window_win.cpp, toolkit_window_linux.cpp)
// share: the images they upload and the frame they paint through the toolkit's OpenGL 3
// backend. The GL context must be current on the calling thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vendrel::platform {

// The textures uploaded for the toolkit's images, deleted together.
class ToolkitTextures {
 public:
  ToolkitTextures() = default;
  ToolkitTextures(const ToolkitTextures&) = delete;
  ToolkitTextures& operator=(const ToolkitTextures&) = delete;
  ~ToolkitTextures();

  // An RGBA image as a texture with linear filtering and clamped edges; the GL texture name.
  std::uintptr_t upload(int width, int height, std::span<const std::uint8_t> rgba);

 private:
  std::vector<unsigned> names_;
};

// Clears a `width` x `height` drawable to `background` (red, green, blue) and paints the
// toolkit's rendered frame over it; the caller then presents it.
void paint_toolkit_frame(int width, int height, const float (&background)[3]);

// Makes the font atlas's texture again from the toolkit's current atlas.
void reload_toolkit_font_texture();

}  // namespace vendrel::platform
