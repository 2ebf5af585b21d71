// The release envelope as the service sends it: cap, envelope record, Base64, signature. Only
// inputs signed with the fuzz key get past the signature; the signed_document target covers
// what follows.
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_trust.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrel;
  const std::string_view input = fuzz::as_text(data, size);
  auto release = verify_release(std::string(input), fuzz::fuzz_trust());
  if (release) fuzz::require(release->raw == input, "a verified envelope is kept unchanged");
  return 0;
}
