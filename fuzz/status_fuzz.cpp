// The multiplayer status record.
#include "fuzz/fuzz_input.h"
#include "release/records_json.h"

// The reading's result is dropped: refused text is no finding, a crash is.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)vendrel::read_status(vendrel::fuzz::as_text(data, size));
  return 0;
}
