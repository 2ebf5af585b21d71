// The window's faces and the characters they hold. The first atlas covers what is known at
// start; texts that bring characters the faces lack (release notes in another script, an error
// message of the system, a folder name) have a larger atlas built off the window thread, which
// the backend installs between two frames. Window thread only.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui/imgui.h>

#include "gui/background.h"
#include "gui/glyph_set.h"
#include "gui/theme.h"

namespace vendrel::gui {

class WindowFonts {
 public:
  // Adds the faces, holding the characters of `shown`, to the toolkit's atlas, which the
  // backend then builds.
  void install_first(std::span<const std::string_view> shown);

  const Fonts& fonts() const { return fonts_; }

  // The texts the window may show this frame, in the same order each frame: the characters of
  // those that changed since the last call are added, and a larger atlas is built when the
  // faces lack any of them.
  void note(std::span<const std::string_view> shown);

  // An atlas that holds every noted character is ready for install_ready().
  bool ready() const { return build_.ready(); }
  bool building() const { return build_.running(); }
  // Makes the ready atlas the toolkit's, between two frames, after the backend dropped its
  // font texture; the backend then uploads the new one.
  void install_ready();

 private:
  // Whether the faces lack any of the changed texts' characters.
  bool add(std::span<const std::string_view> shown);
  void rebuild_if_needed();

  Fonts fonts_;
  GlyphSet glyphs_;
  // The range list of the first atlas, which the backend builds, and the texts whose characters
  // are in glyphs_.
  std::unique_ptr<std::vector<ImWchar>> first_ranges_;
  std::vector<std::string> noted_;
  bool grew_ = false;  // since the atlas now installed or being built was asked for
  Background<BuiltFonts> build_;
};

}  // namespace vendrel::gui
