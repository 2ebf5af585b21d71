// SHA-256 through libgcrypt (SHA-NI where the processor has it).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vendrel {

class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void update(std::span<const std::byte> bytes);
  void update(std::string_view bytes);
  // 64 lower-case hexadecimal characters. The object is spent afterwards.
  std::string final_hex();

 private:
  void* handle_;
};

std::string sha256_hex(std::span<const std::byte> bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace vendrel
