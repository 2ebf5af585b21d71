// Hexadecimal: any bytes survive a round trip, and what decodes encodes to the same digits
// (ignoring case).
#include <algorithm>
#include <cctype>

#include "fuzz/fuzz_input.h"
#include "release/hex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrel;
  const std::string_view input = fuzz::as_text(data, size);
  auto decoded = hex_decode(input);
  if (decoded) {
    const std::string encoded = hex_encode(*decoded);
    // Sizes are compared first because std::equal walks the encoded length and would run past a
    // shorter input.
    fuzz::require(encoded.size() == input.size() &&
                      std::equal(encoded.begin(), encoded.end(), input.begin(),
                                 [](char a, char b) {
                                   // Only the input's digit is lowered, so the encoder must give
                                   // lower case: "AB" has to come back as "ab". The cast keeps
                                   // negative chars out of std::tolower.
                                   return a == std::tolower(static_cast<unsigned char>(b));
                                 }),
                  "decoded digits encode back to themselves");
  }
  // Runs whether or not the input was hexadecimal.
  auto round_trip = hex_decode(hex_encode(input));
  fuzz::require(round_trip && *round_trip == input, "any bytes survive encoding");
  return 0;
}
