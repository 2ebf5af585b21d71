// The font atlas's texture between two frames. Window thread only.
#pragma once

#include "desktop/toolkit_window.h"

namespace vendrel::gui {

class App;

// Once the texture holds the faces, drops the atlas's copies of the font files and of the
// pixels (the faces are never built twice: new ones come as a new atlas). When the App has
// faces with characters that new texts brought, swaps them in and uploads their texture.
// Whether the texture changed, so that the next frame must be painted.
bool refresh_font_texture(App& app, platform::ToolkitWindow& window);

}  // namespace vendrel::gui
