// Semantic versions: two per input (split at the first line break). Precedence is an order:
// each version is equivalent to itself, and swapping the two reverses the verdict.
#include "fuzz/fuzz_input.h"
#include "release/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vendrel;
  const auto [first_text, second_text] = fuzz::split_once(fuzz::as_text(data, size), "\n");
  auto first = parse_semantic_version(first_text);
  auto second = parse_semantic_version(second_text);
  if (first) {
    fuzz::require(compare_precedence(*first, *first) == std::weak_ordering::equivalent,
                  "a version is equivalent to itself");
  }
  if (first && second) {
    const std::weak_ordering forward = compare_precedence(*first, *second);
    const std::weak_ordering backward = compare_precedence(*second, *first);
    fuzz::require((forward < 0) == (backward > 0) && (forward == 0) == (backward == 0),
                  "swapping two versions reverses their order");
  }
  return 0;
}
