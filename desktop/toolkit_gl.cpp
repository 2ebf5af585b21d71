/*
 * Uploads images as OpenGL textures, remembering their names for deletion together, and paints the
 * toolkit's finished draw data over a cleared background.
 */
#include "desktop/toolkit_gl.h"

#ifdef _WIN32
#include <windows.h>  // before GL/gl.h, which needs its calling conventions
#endif
#include <GL/gl.h>

#include <imgui/backends/imgui_impl_opengl3.h>
#include <imgui/imgui.h>

// Windows' GL header stops at OpenGL 1.1.
#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace vendrel::platform {

ToolkitTextures::~ToolkitTextures() {
  // The GL context must still be current here, so the owner destroys this before the context.
  if (!names_.empty()) glDeleteTextures(static_cast<GLsizei>(names_.size()), names_.data());
}

std::uintptr_t ToolkitTextures::upload(int width, int height, std::span<const std::uint8_t> rgba) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Only level 0 is uploaded, and the default minifying filter expects mipmaps: without this the
  // texture would be incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // GL reads width * height * 4 bytes from the pointer and is not told the span's size.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  names_.push_back(texture);
  return texture;
}

void paint_toolkit_frame(int width, int height, const float (&background)[3]) {
  glViewport(0, 0, width, height);
  glClearColor(background[0], background[1], background[2], 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // ImGui::Render() must have run for this frame, since it prepares the draw data.
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void reload_toolkit_font_texture() {
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
}

}  // namespace vendrel::platform
