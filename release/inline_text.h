// Texts the release records hold by the tens of thousands: the SHA-256 digests of files and
// chunks, and the paths of files. Kept in place up to a size that holds nearly all of them (a
// digest's 64 hex digits, a usual path), rather than each in an allocation of its own; a longer
// text, a digest as a document may give it before it is checked, say, is kept whole on the heap,
// so that the checks see exactly what was written.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace vendrel {

template <std::size_t InPlace>
class InlineText {
 public:
  // Leaves the room unset: no byte past the size is ever read, and a record holding texts is
  // then made without clearing it, as each of a document's many items is.
  InlineText() noexcept {}  // NOLINT(modernize-use-equals-default): = default would clear it
  InlineText(std::string_view text) { assign(text); }    // NOLINT: a text stands for it
  InlineText(const std::string& text) { assign(text); }  // NOLINT
  InlineText(const char* text) { assign(text); }         // NOLINT
  InlineText(const InlineText& other) { assign(other.view()); }
  InlineText(InlineText&& other) noexcept { take(other); }
  InlineText& operator=(const InlineText& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  InlineText& operator=(InlineText&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  InlineText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  InlineText& operator=(const std::string& text) { return *this = std::string_view(text); }
  InlineText& operator=(const char* text) { return *this = std::string_view(text); }
  ~InlineText() { release(); }

  std::string_view view() const { return {heap_ ? heap_ : text_, size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: read as text everywhere
  operator std::string() const { return str(); }        // NOLINT
  std::string str() const { return std::string(view()); }
  const char* data() const { return heap_ ? heap_ : text_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  friend bool operator==(const InlineText& a, const InlineText& b) { return a.view() == b.view(); }
  friend bool operator==(const InlineText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const InlineText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const InlineText& a, const char* b) { return a.view() == b; }
  friend auto operator<=>(const InlineText& a, const InlineText& b) {
    return a.view() <=> b.view();
  }
  friend auto operator<=>(const InlineText& a, std::string_view b) { return a.view() <=> b; }
  friend auto operator<=>(const InlineText& a, const std::string& b) {
    return a.view() <=> std::string_view(b);
  }
  friend std::string operator+(const InlineText& a, std::string_view b) {
    return a.str().append(b);
  }
  friend std::string operator+(std::string_view a, const InlineText& b) {
    return std::string(a).append(b.view());
  }
  friend std::string operator+(const InlineText& a, const char* b) {
    return a + std::string_view(b);
  }
  friend std::string operator+(const char* a, const InlineText& b) {
    return std::string_view(a) + b;
  }
  friend std::string operator+(const InlineText& a, const std::string& b) {
    return a + std::string_view(b);
  }
  friend std::string operator+(const std::string& a, const InlineText& b) {
    return std::string_view(a) + b;
  }
  friend std::filesystem::path operator/(const std::filesystem::path& folder,
                                         const InlineText& name) {
    return folder / name.view();
  }
  friend std::ostream& operator<<(std::ostream& out, const InlineText& text) {
    return out << text.view();
  }

 private:
  static constexpr std::size_t in_place = InPlace;

  // `text` may lie within this one's own.
  void assign(std::string_view text) {
    if (text.size() > in_place) {
      char* grown = new char[text.size()];
      std::memcpy(grown, text.data(), text.size());
      release();
      heap_ = grown;
    } else {
      if (!text.empty()) std::memmove(text_, text.data(), text.size());
      release();
    }
    size_ = static_cast<std::uint32_t>(text.size());
  }
  void take(InlineText& other) {
    heap_ = std::exchange(other.heap_, nullptr);
    size_ = std::exchange(other.size_, 0);
    if (!heap_) std::memcpy(text_, other.text_, size_);
  }
  void release() {
    delete[] heap_;
    heap_ = nullptr;
  }

  char text_[in_place];
  std::uint32_t size_ = 0;
  char* heap_ = nullptr;  // a text longer than fits in place
};

using DigestText = InlineText<64>;
using PathText = InlineText<48>;  // 64 bytes in all

}  // namespace vendrel
