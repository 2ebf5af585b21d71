/*
 * Runs the decoders on the built-in cover and icon and on small damaged inputs, and checks how the
 * embedded fonts begin. The expected sizes are those of the built-in files, so replacing a picture
 * means changing the numbers here too.
 */
#include "art/image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "art/blobs.h"

namespace vendrel::art {
namespace {

TEST(ArtImage, cover_decodes_large_enough_for_double_density) {
  auto cover = decode_png(cover_png());
  ASSERT_TRUE(cover) << cover.error().text();
  EXPECT_EQ(cover->width, 2048);
  EXPECT_EQ(cover->height, 1280);
  EXPECT_EQ(cover->rgba.size(), 2048u * 1280u * 4u);
}

TEST(ArtImage, icon_holds_ten_png_sizes_and_decodes_the_largest) {
  auto sizes = icon_sizes(icon_ico());
  ASSERT_TRUE(sizes) << sizes.error().text();
  EXPECT_EQ(*sizes, (std::vector<int>{16, 20, 24, 32, 40, 48, 64, 96, 128, 256}));
  auto icon = decode_icon(icon_ico());
  ASSERT_TRUE(icon) << icon.error().text();
  EXPECT_EQ(icon->width, 256);
  EXPECT_EQ(icon->height, 256);
  auto small = icon_entry_png(icon_ico(), 16);
  ASSERT_TRUE(small);
  auto decoded = decode_png(*small);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 16);
  // No image has 17 pixels: a size must match exactly, and the nearest one is not taken instead.
  EXPECT_FALSE(icon_entry_png(icon_ico(), 17));
}

TEST(ArtImage, damaged_inputs_fail_with_their_messages) {
  // Every byte is 7, so the PNG signature does not match and the icon's first field reads 0x0707
  // instead of 0.
  const std::vector<std::byte> junk(64, std::byte{7});
  auto png = decode_png(junk);
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error().message(), "Invalid PNG image");
  auto ico = decode_icon(junk);
  ASSERT_FALSE(ico);
  EXPECT_EQ(ico.error().message(), "Invalid icon file");

  // A directory whose only entry points past the end of the file.
  std::vector<std::byte> truncated(22, std::byte{0});
  truncated[2] = std::byte{1};
  truncated[4] = std::byte{1};
  // Byte 14 is the low byte of the entry's length (6 + 8). The entry claims 255 bytes from offset
  // 0, but the file has 22.
  truncated[14] = std::byte{0xff};
  EXPECT_FALSE(decode_icon(truncated));
}

TEST(ArtImage, fonts_are_embedded_as_sfnt_files) {
  for (auto font : {lato_regular_ttf(), lato_bold_ttf(), marcellus_font()}) {
    ASSERT_GT(font.size(), 1000u);
    const bool truetype = std::memcmp(font.data(), "\0\1\0\0", 4) == 0;
    const bool opentype = std::memcmp(font.data(), "OTTO", 4) == 0;
    EXPECT_TRUE(truetype || opentype);
  }
}

}  // namespace
}  // namespace vendrel::art
