/*
 * Sums the sizes of a small release built by hand, which needs no signature because
 * summarize_release does not check one.
 */
#include "engine/summaries.h"

#include <gtest/gtest.h>

namespace vendrel {
namespace {

Chunk chunk(char name, std::uint64_t size, std::uint64_t bytes) {
  // Equal letters give equal digests, which makes two chunks count as one.
  return Chunk{std::string(64, name), size, std::string(64, name), bytes};
}

TEST(EngineSummaries, sizes_say_what_an_install_writes_and_what_it_fetches) {
  VerifiedRelease release;
  release.artifacts.game.version = "1.0.0";
  // The second file repeats the first one's chunk: written twice, fetched once.
  release.artifacts.game.files = {
      Item{"a.pak", 300, std::string(64, '1'), false, {chunk('a', 100, 40), chunk('b', 200, 90)}},
      Item{"b.pak", 100, std::string(64, '2'), false, {chunk('a', 100, 40)}},
  };
  const ReleaseSummary summary = summarize_release(release);
  // Written: 300 + 100 = 400. Fetched: 40 + 90 = 130; counting the repeated chunk twice would give
  // 170.
  EXPECT_EQ(summary.total_size, 400u);
  EXPECT_EQ(summary.download_size, 130u);
}

}  // namespace
}  // namespace vendrel
