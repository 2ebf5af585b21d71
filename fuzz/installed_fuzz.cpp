// installed.json in the store folder. What it reads, written again, reads back the same.
#include "fuzz/fuzz_input.h"
#include "install/slots.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrel;
  auto slots = parse_slots(fuzz::as_text(data, size));
  if (!slots) return 0;
  const std::string written = format_slots(*slots);
  auto again = parse_slots(written);
  fuzz::require(again.has_value(), "written slots read back");
  fuzz::require(format_slots(*again) == written, "slots survive a round trip");
  return 0;
}
