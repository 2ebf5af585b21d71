// The files built into the launcher: the cover, the window icon, the three text faces and their
// fallbacks.
// Each is a read-only byte range that lives as long as the program.
#pragma once

#include <cstddef>
#include <span>

namespace vendrel::art {

std::span<const std::byte> cover_png();         // "Dorari Ravada", 2048 x 1280
std::span<const std::byte> icon_ico();          // ten PNG images, 16 to 256 pixels
std::span<const std::byte> lato_regular_ttf();  // body face "Lato"
std::span<const std::byte> lato_bold_ttf();     // face "Bold"
std::span<const std::byte> marcellus_font();    // display face "Marcellus"
// For the characters the faces above lack: Greek, Cyrillic, arrows, symbols (DejaVu Sans and
// its bold), and Chinese, Japanese and Korean (WenQuanYi Micro Hei, the first face of the
// collection).
std::span<const std::byte> fallback_regular_ttf();
std::span<const std::byte> fallback_bold_ttf();
std::span<const std::byte> fallback_cjk_ttc();

}  // namespace vendrel::art
