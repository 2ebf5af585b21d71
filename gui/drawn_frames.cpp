/*
 * Writes the parts of a frame's draw data that decide its picture into one flat byte string and
 * compares it with the string kept for the last accepted frame. changed() fills next_ from scratch
 * on each call, using the two append helpers, and swaps it with shown_ when the two differ or
 * shown_ no longer counts. A frame found unchanged leaves shown_ as it was.
 */
#include "gui/drawn_frames.h"

namespace vendrel::gui {
namespace {

template <class T>
void append(std::vector<std::byte>& out, const T& value) {
  const auto* bytes = reinterpret_cast<const std::byte*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

void append_bytes(std::vector<std::byte>& out, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::byte*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

}  // namespace

bool DrawnFrames::changed(const ImDrawData& data) {
  // Field by field, so padding inside the toolkit's records never counts as a change. Exact
  // bytes rather than a hash: a frame that differs is never taken for the one on screen.
  next_.clear();
  append(next_, data.Valid);
  append(next_, data.DisplayPos.x);
  append(next_, data.DisplayPos.y);
  append(next_, data.DisplaySize.x);
  append(next_, data.DisplaySize.y);
  append(next_, data.FramebufferScale.x);
  append(next_, data.FramebufferScale.y);
  append(next_, data.CmdListsCount);
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList& list = *data.CmdLists[n];
    // Each buffer's length goes in before its contents, so data cannot shift from one buffer or
    // list into the next and still give the same bytes.
    append(next_, list.CmdBuffer.Size);
    for (const ImDrawCmd& command : list.CmdBuffer) {
      append(next_, command.ClipRect.x);
      append(next_, command.ClipRect.y);
      append(next_, command.ClipRect.z);
      append(next_, command.ClipRect.w);
      append(next_, command.TextureId);
      append(next_, command.VtxOffset);
      append(next_, command.IdxOffset);
      append(next_, command.ElemCount);
      append(next_, command.UserCallback);
      append(next_, command.UserCallbackData);
    }
    append(next_, list.VtxBuffer.Size);
    for (const ImDrawVert& vertex : list.VtxBuffer) {
      append(next_, vertex.pos.x);
      append(next_, vertex.pos.y);
      append(next_, vertex.uv.x);
      append(next_, vertex.uv.y);
      append(next_, vertex.col);
    }
    append(next_, list.IdxBuffer.Size);
    append_bytes(next_, list.IdxBuffer.Data,
                 static_cast<std::size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
  }
  // Vectors of unequal length differ at once, without a look at their bytes.
  if (shown_valid_ && next_ == shown_) return false;
  // The swap hands the old buffer to next_, whose capacity the next call reuses after clear().
  shown_.swap(next_);
  shown_valid_ = true;
  return true;
}

}  // namespace vendrel::gui
