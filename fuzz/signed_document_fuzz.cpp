// The signed document, once its signature holds: the input is signed with the fuzz key and
// verified whole, so the document reader and every package rule see it.
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_trust.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrel;
  const std::string envelope = fuzz::signed_envelope(fuzz::as_text(data, size));
  auto release = verify_release(envelope, fuzz::fuzz_trust());
  if (release) {
    fuzz::require(!release->artifacts.game.files.empty(), "a verified game has files");
    fuzz::require(release->raw == envelope, "a verified envelope is kept unchanged");
  }
  return 0;
}
