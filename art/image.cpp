/*
 * Turns PNG bytes into RGBA pixels and finds the PNG streams inside a Windows icon file. The three
 * public icon functions all start from icon_entries, which checks the header and the byte range of
 * every entry, so their later subspan calls need no checks of their own. decode_icon passes the
 * chosen range on to decode_png, the one place that calls stb_image.
 */
#include "art/image.h"

#include <cstring>
#include <string>

// The decoder is compiled here, PNG only: the built-in images are the only input.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace vendrel::art {
namespace {

struct IconEntry {
  int size = 0;
  std::uint32_t length = 0;
  std::uint32_t offset = 0;
};

// Works from the highest byte down: the bytes 00 01 read with width 2 give 0x0100, or 256. Nothing
// is checked here, so the caller must know that at + width lies within `bytes`.
std::uint32_t read_le(std::span<const std::byte> bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | std::to_integer<std::uint32_t>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

Result<std::vector<IconEntry>> icon_entries(std::span<const std::byte> ico) {
  if (ico.size() < 6 || read_le(ico, 0, 2) != 0 || read_le(ico, 2, 2) != 1)
    return fail("Invalid icon file");
  const std::uint32_t count = read_le(ico, 4, 2);
  // One entry needs 6 + 16 = 22 bytes. Refusing a count of 0 also means a successful result is
  // never empty, which decode_icon relies on when it calls front().
  if (count == 0 || ico.size() < 6 + 16 * static_cast<std::size_t>(count))
    return fail("Invalid icon file");
  std::vector<IconEntry> entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 16 * static_cast<std::size_t>(i);
    IconEntry entry;
    const std::uint32_t width = read_le(ico, at, 1);
    entry.size = width == 0 ? 256 : static_cast<int>(width);
    entry.length = read_le(ico, at + 8, 4);
    entry.offset = read_le(ico, at + 12, 4);
    // Added in 64 bits, because an offset of 0xFFFFFFFF and a length of 2 would wrap to 1 in 32
    // bits and pass.
    if (static_cast<std::uint64_t>(entry.offset) + entry.length > ico.size())
      return fail("Invalid icon file");
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace

Result<Image> decode_png(std::span<const std::byte> png) {
  static constexpr unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < sizeof signature || std::memcmp(png.data(), signature, sizeof signature) != 0)
    return fail(Error("Invalid PNG image").with_cause("not a PNG stream"));
  // stb_image takes the length as an int, so the cast below must not overflow.
  if (png.size() > static_cast<std::size_t>(INT32_MAX))
    return fail(Error("Invalid PNG image").with_cause("too large"));
  int width = 0, height = 0, channels = 0;
  unsigned char* pixels =
      stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                            static_cast<int>(png.size()), &width, &height, &channels, 4);
  if (pixels == nullptr) {
    const char* reason = stbi_failure_reason();
    return fail(Error("Invalid PNG image").with_cause(reason ? reason : "unknown reason"));
  }
  Image image;
  image.width = width;
  image.height = height;
  // The decoder was asked for 4 channels, so the buffer has 4 bytes per pixel whatever `channels`
  // reports.
  image.rgba.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
  stbi_image_free(pixels);
  return image;
}

Result<std::vector<int>> icon_sizes(std::span<const std::byte> ico) {
  VENDREL_TRY_ASSIGN(entries, icon_entries(ico));
  std::vector<int> sizes;
  for (const IconEntry& entry : entries) sizes.push_back(entry.size);
  return sizes;
}

Result<std::span<const std::byte>> icon_entry_png(std::span<const std::byte> ico, int size) {
  VENDREL_TRY_ASSIGN(entries, icon_entries(ico));
  // When two entries have the same size, the first one wins.
  for (const IconEntry& entry : entries)
    if (entry.size == size) return ico.subspan(entry.offset, entry.length);
  return fail("Invalid icon file");
}

Result<Image> decode_icon(std::span<const std::byte> ico) {
  VENDREL_TRY_ASSIGN(entries, icon_entries(ico));
  const IconEntry* largest = &entries.front();
  for (const IconEntry& entry : entries)
    if (entry.size > largest->size) largest = &entry;
  auto image = decode_png(ico.subspan(largest->offset, largest->length));
  if (!image) return fail(std::move(image).error().context("Invalid icon file"));
  return image;
}

}  // namespace vendrel::art
