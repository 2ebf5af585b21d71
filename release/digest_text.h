// The text of a SHA-256 digest as the release records hold it. A document holds tens of
// thousands of them, so the usual 64 hex digits are kept in place rather than each in an
// allocation of its own; any other text, as a document may give before it is checked, is
// kept whole too (on the heap when longer), so that the checks see exactly what was written.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace vendrel {

class DigestText {
 public:
  DigestText() = default;
  DigestText(std::string_view text) { assign(text); }    // NOLINT: a text stands for it
  DigestText(const std::string& text) { assign(text); }  // NOLINT
  DigestText(const char* text) { assign(text); }         // NOLINT
  DigestText(const DigestText& other) { assign(other.view()); }
  DigestText(DigestText&& other) noexcept { take(other); }
  DigestText& operator=(const DigestText& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  DigestText& operator=(DigestText&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  DigestText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  DigestText& operator=(const std::string& text) { return *this = std::string_view(text); }
  DigestText& operator=(const char* text) { return *this = std::string_view(text); }
  ~DigestText() { release(); }

  std::string_view view() const { return {heap_ ? heap_ : text_, size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: read as text everywhere
  operator std::string() const { return str(); }        // NOLINT
  std::string str() const { return std::string(view()); }
  const char* data() const { return heap_ ? heap_ : text_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  friend bool operator==(const DigestText& a, const DigestText& b) { return a.view() == b.view(); }
  friend bool operator==(const DigestText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const DigestText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const DigestText& a, const char* b) { return a.view() == b; }
  friend auto operator<=>(const DigestText& a, const DigestText& b) {
    return a.view() <=> b.view();
  }
  friend auto operator<=>(const DigestText& a, std::string_view b) { return a.view() <=> b; }
  friend auto operator<=>(const DigestText& a, const std::string& b) {
    return a.view() <=> std::string_view(b);
  }
  friend std::string operator+(const DigestText& a, std::string_view b) {
    return a.str().append(b);
  }
  friend std::string operator+(std::string_view a, const DigestText& b) {
    return std::string(a).append(b.view());
  }
  friend std::string operator+(const DigestText& a, const char* b) {
    return a + std::string_view(b);
  }
  friend std::string operator+(const char* a, const DigestText& b) {
    return std::string_view(a) + b;
  }
  friend std::string operator+(const DigestText& a, const std::string& b) {
    return a + std::string_view(b);
  }
  friend std::string operator+(const std::string& a, const DigestText& b) {
    return std::string_view(a) + b;
  }
  friend std::filesystem::path operator/(const std::filesystem::path& folder,
                                         const DigestText& name) {
    return folder / name.view();
  }
  friend std::ostream& operator<<(std::ostream& out, const DigestText& text) {
    return out << text.view();
  }

 private:
  static constexpr std::size_t in_place = 64;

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
  void take(DigestText& other) {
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

}  // namespace vendrel
