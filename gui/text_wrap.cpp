/*
 * Breaks text into lines by a width that the caller's function measures. wrap_text splits at the
 * text's own line breaks and hands each piece to wrap_paragraph, which appends its lines to the
 * shared output. Cuts are byte positions kept on UTF-8 character boundaries.
 */
#include "gui/text_wrap.h"

namespace vendrel::gui {
namespace {

bool continues_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The end of the character that starts at `pos`.
std::size_t next_character(std::string_view text, std::size_t pos) {
  // Steps over the first byte unconditionally, so each cut makes progress even when nothing fits.
  ++pos;
  while (pos < text.size() && continues_character(text[pos])) ++pos;
  return pos;
}

void wrap_paragraph(std::string_view paragraph, float width,
                    const std::function<float(std::string_view)>& measure, std::string& out) {
  std::size_t start = 0;
  while (start < paragraph.size()) {
    const std::string_view rest = paragraph.substr(start);
    if (measure(rest) <= width) {
      out += rest;
      return;
    }
    // The last space before which the line still fits.
    std::size_t cut = std::string_view::npos;
    // The search starts at 1, so a leading space never yields an empty line. Stopping at the first
    // misfit relies on longer text not measuring narrower.
    for (std::size_t space = rest.find(' ', 1); space != std::string_view::npos;
         space = rest.find(' ', space + 1)) {
      if (measure(rest.substr(0, space)) > width) break;
      cut = space;
    }
    if (cut != std::string_view::npos) {
      out += rest.substr(0, cut);
      out += '\n';
      start += cut + 1;
      continue;
    }
    // A word wider than the line: as many characters as fit, and at least one.
    std::size_t end = next_character(rest, 0);
    while (end < rest.size()) {
      const std::size_t longer = next_character(rest, end);
      if (measure(rest.substr(0, longer)) > width) break;
      end = longer;
    }
    out += rest.substr(0, end);
    start += end;
    if (start < paragraph.size()) out += '\n';
  }
}

}  // namespace

std::string wrap_text(std::string_view text, float width,
                      const std::function<float(std::string_view)>& measure) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    // Without a further break, the huge count is clamped by substr to the rest.
    wrap_paragraph(text.substr(start, end - start), width, measure, out);
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace vendrel::gui
