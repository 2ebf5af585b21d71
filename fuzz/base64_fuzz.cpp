// Base64, canonical form only: whatever decodes encodes back to the very same text, the
// streaming decoder agrees with the plain one, and any bytes survive a round trip.
#include "fuzz/fuzz_input.h"
#include "release/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrel;
  const std::string_view input = fuzz::as_text(data, size);
  auto decoded = base64_decode(input);
  std::string streamed;
  std::size_t handed = 0;
  auto streaming = base64_decode(input, streamed, [&](std::string_view so_far) {
    fuzz::require(so_far.size() >= handed, "blocks handed on only grow");
    handed = so_far.size();
  });
  fuzz::require(decoded.has_value() == streaming.has_value(), "both decoders agree");
  if (decoded) {
    fuzz::require(base64_encode(*decoded) == input, "decoded text encodes back to itself");
    fuzz::require(streamed == *decoded, "both decoders give the same bytes");
  }
  auto round_trip = base64_decode(base64_encode(input));
  fuzz::require(round_trip && *round_trip == input, "any bytes survive encoding");
  return 0;
}
